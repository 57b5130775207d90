// The exported entry points. Nothing but C types crosses this file's boundary: every C++ exception
// is caught here and becomes a null result.

#include "framepick/framepick.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "framepick/asf_search.h"
#include "framepick/detail.h"
#include "framepick/dib.h"
#include "framepick/keyframe_search.h"
#include "framepick/media_file.h"
#include "framepick/records.h"

struct FramepickDibObject {
  framepick::Dib bytes;
};

namespace framepick {
namespace {

// Longest a single call may work on one file before it gives up.
constexpr std::chrono::seconds kCallBudget{30};

MediaFile::Clock::time_point Deadline() { return MediaFile::Clock::now() + kCallBudget; }

// FFmpeg's messages: errors are kept, the last kKeptErrors of them; nothing is printed.
constexpr std::size_t kKeptErrors = 16;

struct KeptErrors {
  std::mutex mutex;
  std::deque<std::string> lines;
};

KeptErrors& Kept() {
  static KeptErrors* kept = new KeptErrors;  // never destroyed: FFmpeg may log while the process ends
  return *kept;
}

void LogCallback(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int prefix = 1;
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(context, level, format, copy, line, sizeof line, &prefix);
  va_end(copy);
  std::size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  if (n == 0) return;
  try {  // called from C: nothing may leave it
    KeptErrors& kept = Kept();
    std::lock_guard lock(kept.mutex);
    kept.lines.emplace_back(line, n);
    if (kept.lines.size() > kKeptErrors) kept.lines.pop_front();
  } catch (...) {
  }
}

// Before any work on a file: the callback is set again at every call, since the program may have
// set FFmpeg's callback back to the printing one in the meantime.
void QuietFfmpeg() { av_log_set_callback(&LogCallback); }

FramepickDib ToResult(Dib&& picture) {
  if (picture.size() <= kDibHeaderSize) return nullptr;
  return new (std::nothrow) FramepickDibObject{std::move(picture)};
}

// The time of a frame number at the stream's rate; false when it has none (negative frames, no rate).
bool FrameTime(const VideoFacts& facts, int frame, double& seconds) {
  if (frame < 0) return false;
  if (frame == 0) {
    seconds = 0.0;
    return true;
  }
  if (!(facts.frameRate > 0)) return false;
  seconds = frame / facts.frameRate;
  return true;
}

// Grab by frame number on an opened file; the records are filled as the stream facts are known.
bool GrabFrame(MediaFile& file, int frame, VideoStreamInfo* video, AudioStreamInfo* audio, Dib& picture) {
  if (video) FillVideo(file.Video(), video);
  double seconds = 0.0;
  const bool grabbed = FrameTime(file.Video(), frame, seconds) && file.GrabAt(seconds, picture);
  if (audio) {
    const AudioFacts& facts = file.Audio();
    if (!facts.present) {
      std::memset(audio, 0, sizeof *audio);
    } else if (facts.waveFormat) {
      FillAudio(facts, audio);
    } else {
      return false;
    }
  }
  return grabbed;
}

class FileGrabber : public FrameGrabber {
 public:
  explicit FileGrabber(MediaFile& file) : file_(file) {}
  bool Grab(int frame, Dib& picture) override {
    double seconds = 0.0;
    return FrameTime(file_.Video(), frame, seconds) && file_.GrabAt(seconds, picture);
  }
  bool PastLastPicture() const override { return file_.PastLastPicture(); }

 private:
  MediaFile& file_;
};

FramepickDib GetVideoFrame(const char* path, int frameNumber, VideoStreamInfo* video, AudioStreamInfo* audio) {
  if (!path) return nullptr;
  QuietFfmpeg();
  MediaFile file(Deadline());
  if (!file.Open(path)) return nullptr;
  Dib picture;
  if (!GrabFrame(file, frameNumber, video, audio, picture)) return nullptr;
  return ToResult(std::move(picture));
}

FramepickDib GetVideoKeyFrame(const char* path, VideoStreamInfo* video, AudioStreamInfo* audio, int* frameNumberOut,
                               int threshold, int maxSteps) {
  if (!path) return nullptr;
  QuietFfmpeg();
  Dib picture;
  // One budget for the whole call, whichever searches it takes.
  const MediaFile::Clock::time_point deadline = Deadline();
  if (IsAsfPath(path)) {
    if (AsfKeyFrame(path, video, audio, deadline, picture)) return ToResult(std::move(picture));
    return nullptr;
  }

  MediaFile file(deadline);
  if (!file.Open(path)) return nullptr;
  VideoStreamInfo ownVideo{};
  AudioStreamInfo ownAudio{};
  Dib first;
  if (!GrabFrame(file, 0, &ownVideo, &ownAudio, first)) return nullptr;
  if (video) *video = ownVideo;
  if (audio) *audio = ownAudio;

  KeyFrameRequest request;
  request.frameCount = ownVideo.frameCount;
  request.frameRate = ownVideo.frameRate;
  request.threshold = threshold;
  request.maxSteps = maxSteps;
  FileGrabber grabber(file);
  if (!SearchKeyFrame(grabber, request, frameNumberOut, picture)) return nullptr;
  return ToResult(std::move(picture));
}

}  // namespace
}  // namespace framepick

extern "C" {

FRAMEPICK_API FramepickDib Framepick_GetVideoFrame(const char* path, int frameNumber, VideoStreamInfo* video,
                                                    AudioStreamInfo* audio) {
  try {
    return framepick::GetVideoFrame(path, frameNumber, video, audio);
  } catch (...) {
    return nullptr;
  }
}

FRAMEPICK_API FramepickDib Framepick_GetVideoKeyFrame(const char* path, VideoStreamInfo* video,
                                                       AudioStreamInfo* audio, int* frameNumberOut, int threshold,
                                                       int maxSteps) {
  try {
    return framepick::GetVideoKeyFrame(path, video, audio, frameNumberOut, threshold, maxSteps);
  } catch (...) {
    return nullptr;
  }
}

FRAMEPICK_API const unsigned char* Framepick_DibBits(FramepickDib dib, size_t* bytes) {
  if (bytes) *bytes = dib ? dib->bytes.size() : 0;
  return dib ? dib->bytes.data() : nullptr;
}

FRAMEPICK_API size_t Framepick_TakeErrors(char* text, size_t size) {
  std::string all;
  try {
    framepick::KeptErrors& kept = framepick::Kept();
    std::lock_guard lock(kept.mutex);
    for (const std::string& line : kept.lines) all += line + '\n';
    kept.lines.clear();
  } catch (...) {
    all.clear();
  }
  if (text && size > 0) {
    const size_t n = std::min(size - 1, all.size());
    std::memcpy(text, all.data(), n);
    text[n] = '\0';
  }
  return all.size();
}

FRAMEPICK_API void Framepick_FreeDib(FramepickDib dib) { delete dib; }

FRAMEPICK_API int Framepick_HasDetail(const unsigned char* packedDib, size_t bytes, int threshold) {
  return framepick::HasDetail(packedDib, bytes, threshold) ? 1 : 0;
}

}  // extern "C"
