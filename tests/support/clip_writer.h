#pragma once
// Synthetic video clips for tests, tools and benchmarks, written with libavformat/libavcodec.
// No Qt and nothing else of ours: usable from the shared-library tests, fuzz seed writers and tools.

#include <array>
#include <cstdint>
#include <string>

namespace tarsel::test {

enum class ClipCodec {
  Mjpeg,  // every frame a key frame
  Mpeg4,  // MPEG-4 part 2
  Wmv2,   // Windows Media Video 8
  H264,   // what phones and cameras record today (libx264), key frames every gopSize frames
};

struct ClipSpec {
  ClipCodec codec = ClipCodec::Mjpeg;
  int width = 160;
  int height = 120;
  int fps = 10;
  int frames = 30;
  // Seconds at the start showing the flat leader colour (rounded to whole frames).
  double leaderSeconds = 0.0;
  std::array<std::uint8_t, 3> leaderRgb{0, 0, 0};
  // When true every frame is the flat leader colour.
  bool allFlat = false;
  // Frames between key frames for the inter-frame codecs; 0 = one per second.
  int gopSize = 0;
  // An audio track: PCM s16 in AVI, WMA v2 in ASF, AAC in the others.
  bool audio = false;
  int audioRate = 22050;
  int audioChannels = 1;
  // Write no video stream at all (an audio-only file); needs audio.
  bool noVideo = false;
};

// Writes the clip; the container is chosen by the extension of path (.avi, .asf, .mp4, .m4v, .mov,
// .3gp, .mkv, .mts, .m2ts, any case).
// Returns false and fills error (when given) if FFmpeg refuses anything; a partial file may remain.
bool WriteClip(const std::string& path, const ClipSpec& spec, std::string* error = nullptr);

// The RGB value the detailed pattern has at (x, y) in frame number frame (before compression).
// Its three channels each sweep 0..255 across the picture, so any sampling shows a large variance.
std::array<std::uint8_t, 3> PatternPixel(int x, int y, int frame, int width, int height);

// Number of the first frame that shows the pattern (the leader's length in frames).
int FirstPatternFrame(const ClipSpec& spec);

}  // namespace tarsel::test
