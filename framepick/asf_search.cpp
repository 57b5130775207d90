#include "framepick/asf_search.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "framepick/detail.h"
#include "framepick/records.h"

namespace framepick {
namespace {

// The threshold of the half-second search and its fallback.
constexpr int kAsfThreshold = 30;
constexpr double kAsfStepSeconds = 0.5;
// The sequential fallback gives up after this many pictures and uses the last one.
constexpr int kMaxSequentialPictures = 3000;

}  // namespace

bool IsAsfPath(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (!dot) return false;
  std::string ext(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "asf";
}

// Pictures every half second from the start until one has detail or the length is passed.
static bool AsfHalfSecondSearch(const char* path, VideoStreamInfo* video, AudioStreamInfo* audio,
                                MediaFile::Clock::time_point deadline, Dib& picture) {
  if (video) std::memset(video, 0, sizeof *video);
  if (audio) std::memset(audio, 0, sizeof *audio);
  MediaFile file(deadline);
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
bool AsfSequentialSearch(const char* path, VideoStreamInfo* video, MediaFile::Clock::time_point deadline,
                         Dib& picture) {
  MediaFile file(deadline);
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

bool AsfKeyFrame(const char* path, VideoStreamInfo* video, AudioStreamInfo* audio,
                 MediaFile::Clock::time_point deadline, Dib& picture) {
  return AsfHalfSecondSearch(path, video, audio, deadline, picture) ||
         AsfSequentialSearch(path, video, deadline, picture);
}

}  // namespace framepick
