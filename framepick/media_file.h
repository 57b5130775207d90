#pragma once
// The media detector: a video file opened once, the facts of its first decodable video stream and of
// its first audio stream, and the picture shown at a given time as a 24-bit DIB at the stream's size.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "framepick/dib.h"
#include "framepick/ffmpeg_handles.h"

namespace framepick {

struct VideoFacts {
  int width = 0;
  int height = 0;
  std::int64_t bytesPerSecond = 0;
  int frameCount = 0;
  int bitsPerPixel = 0;
  double lengthSeconds = -1.0;
  double frameRate = -1.0;
};

struct AudioFacts {
  bool present = false;     // the file has an audio stream
  bool waveFormat = false;  // ... and it has a WAVE format tag
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSecond = 0;
  std::uint32_t avgBytesPerSecond = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
};

// Largest picture the library decodes; larger streams do not qualify.
constexpr int kMaxSide = 16384;
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 26;

// The FFmpeg reader for a file name: "avi" for .avi, "asf" for .asf, .wmv and .wma, "mov" for .mp4,
// .mov, .m4v, .3gp and .3g2, "matroska" for .mkv and .webm, "mpeg" for .mpg, .mpeg and .vob,
// "mpegts" for .ts, .m2ts and .mts, "flv" for .flv, "ogg" for .ogg and .ogv (any case); empty for
// any other name, which is then probed among these readers alone (kContainerReaders).
std::string ContainerForPath(const std::string& path);
constexpr const char* kContainerReaders = "avi,asf,mov,matroska,mpeg,mpegts,flv,ogg";

class MediaFile {
 public:
  using Clock = std::chrono::steady_clock;

  // Work on the file (reading, decoding) is abandoned once the deadline has passed.
  explicit MediaFile(Clock::time_point deadline);
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;
  ~MediaFile();

  // Opens the file and chooses the first video stream FFmpeg can decode. False when the file cannot be
  // opened or has no such stream; AudioInfo() is still valid after an open that found only audio.
  // Only a regular file is opened, and only with the container reader its extension names
  // (ContainerForPath): a text file named like a clip is never read as a playlist of other files.
  bool Open(const std::string& path);

  const VideoFacts& Video() const { return video_; }
  const AudioFacts& Audio() const { return audio_; }

  // The picture shown at the given time in seconds (the last frame whose time is not after it, within
  // half a frame), or the last picture when the time lies beyond the end. False on failure.
  bool GrabAt(double seconds, Dib& picture);

  // Sequential decoding from the start: the next picture and its time in seconds. False at the end.
  bool Rewind();
  bool NextPicture(Dib& picture, double& seconds);

  bool Expired() const { return Clock::now() >= deadline_; }
  // The last grab gave the stream's last picture: every later time gives it too.
  bool PastLastPicture() const { return ended_ && haveCurrent_ && !haveNext_; }

 private:
  enum class Step { Frame, End, Error };

  bool OpenInput();
  bool OpenDecoder(int streamIndex);
  void ReadVideoFacts();
  void ReadAudioFacts();
  bool Seek(std::int64_t target);
  bool WorthSeeking(std::int64_t from, std::int64_t target);
  bool RestartFromBeginning();
  Step DecodeNext(AVFrame* frame);
  std::int64_t FrameTime(const AVFrame* frame) const;
  bool ToDib(const AVFrame* frame, Dib& picture);
  bool Usable(const AVFrame* frame) const;
  static int Interrupt(void* self);

  Clock::time_point deadline_;
  int fd_ = -1;  // the file, held open so that every reopening reads the same file
  std::string url_;
  std::string container_;
  InputPtr input_;
  CodecContextPtr decoder_;
  SwsPtr scaler_;
  PacketPtr packet_;
  AVStream* stream_ = nullptr;
  int streamIndex_ = -1;
  VideoFacts video_;
  AudioFacts audio_;

  // Decoding position: the last picture handed over (current_) and the one decoded after it (next_).
  FramePtr current_;
  FramePtr next_;
  std::int64_t currentTime_ = 0;
  std::int64_t nextTime_ = 0;
  bool haveCurrent_ = false;
  bool haveNext_ = false;
  bool draining_ = false;
  bool ended_ = false;
  bool waitForKey_ = true;
  bool trustKeyFlags_ = true;  // decoding starts at packets marked as key frames
  bool fresh_ = false;  // at the start of the file with nothing decoded yet
  int errors_ = 0;      // undecodable packets in a row
  std::vector<std::uint8_t> scratch_;
  std::int64_t startTime_ = 0;
  std::int64_t halfFrame_ = 0;  // half a frame's duration in stream time units
};

}  // namespace framepick
