// Feeds arbitrary bytes to the library as a video file and checks that any picture it returns is whole.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framepick/framepick.h"
#include "framepick/fuzz/fuzz_input.h"

namespace {

std::string TempPath(const char* extension) {
  return std::string(P_tmpdir) + "/fuzz_framepick_" + std::to_string(getpid()) + extension;
}

void CheckPicture(FramepickDib dib, const VideoStreamInfo& video) {
  if (!dib) return;
  std::size_t bytes = 0;
  const unsigned char* bits = Framepick_DibBits(dib, &bytes);
  const std::size_t stride = ((static_cast<std::size_t>(video.width) * 24 + 31) / 32) * 4;
  // A returned picture is 24-bit at the stream's size, header and every row present.
  if (!bits || bytes != 40 + stride * static_cast<std::size_t>(video.height)) std::abort();
  Framepick_HasDetail(bits, bytes, 30);
  Framepick_FreeDib(dib);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  const std::string path = TempPath(framepick_fuzz::kExtensions[control & 3]);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  VideoStreamInfo video{};
  AudioStreamInfo audio{};
  CheckPicture(Framepick_GetVideoFrame(path.c_str(), control >> 3, &video, &audio), video);
  if (control & 4) {
    int frame = 0;
    VideoStreamInfo keyVideo{};
    FramepickDib dib = Framepick_GetVideoKeyFrame(path.c_str(), &keyVideo, &audio, &frame, 30, 10);
    // The .asf search fills the record from the same stream; the other search copies frame 0's facts.
    if (dib && !keyVideo.valid) std::abort();
    CheckPicture(dib, keyVideo);
  }
  std::remove(path.c_str());
  return 0;
}
