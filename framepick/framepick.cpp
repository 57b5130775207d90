// The exported entry points. Nothing but C types crosses this file's boundary: every C++ exception
// is caught here and becomes a null result.

#include "framepick/framepick.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "framepick/detail.h"
#include "framepick/dib.h"
#include "framepick/keyframe_search.h"
#include "framepick/media_file.h"

struct FramepickDibObject {
  framepick::Dib bytes;
};

namespace framepick {
namespace {

// Longest a single call may work on one file before it gives up.
constexpr std::chrono::seconds kCallBudget{30};
// The threshold of the half-second search for ".asf" files and its fallback.
constexpr int kAsfThreshold = 30;
constexpr double kAsfStepSeconds = 0.5;
// The sequential fallback gives up after this many pictures and uses the last one.
constexpr int kMaxSequentialPictures = 3000;

MediaFile::Clock::time_point Deadline() { return MediaFile::Clock::now() + kCallBudget; }

FramepickDib ToResult(Dib&& picture) {
  if (picture.size() <= kDibHeaderSize) return nullptr;
  return new (std::nothrow) FramepickDibObject{std::move(picture)};
}

void FillVideo(const VideoFacts& facts, VideoStreamInfo* record) {
  std::memset(record, 0, sizeof *record);
  record->valid = 1;
  record->width = facts.width;
  record->height = facts.height;
  record->bytesPerSecond = static_cast<std::int32_t>(std::min<std::int64_t>(facts.bytesPerSecond, INT32_MAX));
  record->frameCount = facts.frameCount;
  record->bitsPerPixel = facts.bitsPerPixel;
  record->lengthSeconds = facts.lengthSeconds;
  record->frameRate = facts.frameRate;
}

void FillAudio(const AudioFacts& facts, AudioStreamInfo* record) {
  std::memset(record, 0, sizeof *record);
  record->valid = 1;
  record->formatTag = facts.formatTag;
  record->channels = facts.channels;
  record->samplesPerSecond = facts.samplesPerSecond;
  record->avgBytesPerSecond = facts.avgBytesPerSecond;
  record->blockAlign = facts.blockAlign;
  record->bitsPerSample = facts.bitsPerSample;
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

 private:
  MediaFile& file_;
};

bool IsAsfPath(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (!dot) return false;
  std::string ext(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "asf";
}

// Pictures every half second from the start until one has detail or the length is passed.
bool AsfHalfSecondSearch(const char* path, VideoStreamInfo* video, AudioStreamInfo* audio, Dib& picture) {
  if (video) std::memset(video, 0, sizeof *video);
  if (audio) std::memset(audio, 0, sizeof *audio);
  MediaFile file(Deadline());
  const bool opened = file.Open(path);
  // The audio record is filled from whatever streams were found, even when there is no video to grab.
  if (audio && file.Audio().waveFormat) FillAudio(file.Audio(), audio);
  if (!opened) return false;
  double length = 0.0;
  if (video) {
    VideoFacts facts = file.Video();
    facts.frameCount = 0;
    FillVideo(facts, video);
    length = facts.lengthSeconds;
  }
  // Steps are counted, not summed, so that the times stay exact multiples of a half second.
  for (long long n = 0;; ++n) {
    const double t = static_cast<double>(n) * kAsfStepSeconds;
    if (!file.GrabAt(t, picture)) return false;
    if (HasDetail(picture.data(), picture.size(), kAsfThreshold)) return true;
    if (t + kAsfStepSeconds > length || file.PastLastPicture()) return true;
  }
}

// The fallback: decode from the start and take the first detailed picture, or the last one within the
// clip's length (or the picture budget).
bool AsfSequentialSearch(const char* path, VideoStreamInfo* video, Dib& picture) {
  MediaFile file(Deadline());
  if (!file.Open(path)) return false;
  const VideoFacts& facts = file.Video();
  if (video) {
    VideoFacts whole = facts;
    whole.frameCount = 0;
    whole.frameRate = 0.0;
    whole.lengthSeconds = facts.lengthSeconds >= 0 ? std::trunc(facts.lengthSeconds) : 0.0;
    FillVideo(whole, video);
  }
  bool any = false;
  Dib next;
  double seconds = 0.0;
  for (int n = 0; n < kMaxSequentialPictures && file.NextPicture(next, seconds); ++n) {
    if (any && facts.lengthSeconds >= 0 && seconds > facts.lengthSeconds) break;
    picture.swap(next);
    any = true;
    if (HasDetail(picture.data(), picture.size(), kAsfThreshold)) break;
  }
  return any;
}

FramepickDib GetVideoFrame(const char* path, int frameNumber, VideoStreamInfo* video, AudioStreamInfo* audio) {
  if (!path) return nullptr;
  MediaFile file(Deadline());
  if (!file.Open(path)) return nullptr;
  Dib picture;
  if (!GrabFrame(file, frameNumber, video, audio, picture)) return nullptr;
  return ToResult(std::move(picture));
}

FramepickDib GetVideoKeyFrame(const char* path, VideoStreamInfo* video, AudioStreamInfo* audio, int* frameNumberOut,
                               int threshold, int maxSteps) {
  if (!path) return nullptr;
  Dib picture;
  if (IsAsfPath(path)) {
    if (AsfHalfSecondSearch(path, video, audio, picture) || AsfSequentialSearch(path, video, picture))
      return ToResult(std::move(picture));
    return nullptr;
  }

  MediaFile file(Deadline());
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

FRAMEPICK_API void Framepick_FreeDib(FramepickDib dib) { delete dib; }

FRAMEPICK_API int Framepick_HasDetail(const unsigned char* packedDib, size_t bytes, int threshold) {
  return framepick::HasDetail(packedDib, bytes, threshold) ? 1 : 0;
}

}  // extern "C"
