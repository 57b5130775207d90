#pragma once
// The capture engine's plain logic: its state flags and their invariants, the statistics texts, the
// snapshot file header, the stop rules of a recording and the frame-drop count. No GStreamer, no Qt
// widgets: tests drive all of it directly.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

namespace tarsel {

// Which pipeline is built and which runs. Invariants (Valid): previewing implies previewGraphBuilt,
// recording implies recordGraphBuilt, never both built; a recording that is finalising its file is
// built but neither recording nor previewing.
struct EngineFlags {
  bool previewGraphBuilt = false;
  bool recordGraphBuilt = false;
  bool previewing = false;
  bool recording = false;
  bool finalising = false;

  bool graphBuilt() const { return previewGraphBuilt || recordGraphBuilt; }
  bool Valid() const {
    return !(previewGraphBuilt && recordGraphBuilt) && (!previewing || previewGraphBuilt) &&
           (!recording || recordGraphBuilt) && (!finalising || (recordGraphBuilt && !recording && !previewing));
  }
  // A preview may be assembled: nothing runs or finalises and a video source exists (with its
  // microphone when audio is wanted).
  static bool CanAssemble(const EngineFlags& f, bool haveVideo, bool wantAudio, bool haveAudio) {
    return !f.recording && !f.previewing && !f.finalising && haveVideo && (!wantAudio || haveAudio);
  }
  bool operator==(const EngineFlags&) const = default;
};

// How long a source may take to its first frame, and how long it may then stay silent, before the
// engine gives up on it. A slow writer never counts: only the source's own buffers do.
inline constexpr int kFirstFrameMs = 10000;
inline constexpr int kSourceSilenceMs = 5000;
enum class SourceWatch { Fine, NoFirstFrame, Silent };
// The watchdog's verdict at `nowMs` for a source playing since `playingSinceMs` whose latest buffer
// came at `lastBufferMs` (0: none yet).
SourceWatch WatchSource(int64_t nowMs, int64_t playingSinceMs, int64_t lastBufferMs);

// A pulled camera fails its microphone too, and the two failures reach the engine in either order,
// with the system's notice of the removal before, between or after them. So a failure the camera's
// loss would also explain (its microphone's) is not told as such until the camera has shown which it
// is: no longer listed makes it the loss; kAliveFrames new frames from the camera, or kCameraDoubtMs
// with the camera still listed, make it the failure it says.
inline constexpr int kCameraDoubtMs = 1500;
inline constexpr uint64_t kAliveFrames = 3;
enum class CameraDoubt { Undecided, Lost, Failure };
CameraDoubt JudgeCameraDoubt(bool cameraListed, uint64_t framesSince, int64_t msSince);

// A recording's file is finalised by end-of-stream; the wait for it gives up when nothing has reached
// the file for this long (a writer that stopped draining).
inline constexpr int kFinaliseIdleMs = 5000;
bool FinaliseTimedOut(int64_t nowMs, int64_t lastFileActivityMs);

// "Captured %d frames (%d dropped) %d.%dsec": the live statistics line.
QString LiveStatisticsText(int64_t frames, int64_t dropped, int64_t elapsedMs);
// The final statistics line; the Meg/sec fraction keeps its leading zeros (1 005 000 B/s: "1.005").
// `averageFrameBytes` is the mean size of a recorded video frame. Zero elapsed time gives 0 fps and
// 0 Meg/sec.
QString FinalStatisticsText(int64_t frames, int64_t dropped, int64_t elapsedMs, double averageFrameBytes);
inline const char* kNoCaptureInformation = "Filter cannot report capture information";

// Bytes of one row of a 24-bit DIB: width x 3 rounded up to a multiple of 4.
int BmpRowBytes(int width);
// The 54 bytes in front of a 24-bit bottom-up BMP of width x height (file header and info header;
// image size = padded row size x height).
QByteArray BmpHeader(int width, int height, int pixelsPerMetre = 2834);

// The time limit: whole seconds elapsed (as an unsigned number) reach the limit.
bool TimeLimitReached(int64_t elapsedMs, int limitSeconds);

// The disk margin: stop when the free space left is less than `marginSeconds` of the measured data
// rate (bytes per second). An unknown free space or rate never stops.
inline constexpr int kDiskMarginSeconds = 5;
bool DiskMarginReached(std::optional<uint64_t> freeBytes, double bytesPerSecond,
                       int marginSeconds = kDiskMarginSeconds);

// Counts frames and drops from the sequence numbers a capture driver stamps on its buffers. A gap
// between two consecutive numbers is that many dropped frames. Without a number on the first
// buffer the count is not available.
class SequenceCounter {
 public:
  static constexpr uint64_t kNone = ~uint64_t(0);
  void Add(uint64_t sequence);
  void Reset() { *this = SequenceCounter(); }
  int64_t frames() const { return frames_; }
  int64_t dropped() const { return dropped_; }
  // True once the first buffer carried a sequence number.
  bool countable() const { return countable_; }

 private:
  int64_t frames_ = 0;
  int64_t dropped_ = 0;
  uint64_t last_ = kNone;
  bool countable_ = false;
  bool seenFirst_ = false;
};

}  // namespace tarsel
