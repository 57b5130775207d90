/*
 * Turns counts, byte rates and millisecond clocks into the texts, the bitmap header and the stop
 * verdicts of a capture. Everything except the sequence counter is a pure function: the caller
 * passes in the current time and the measurements, so nothing here reads a clock or a disk. The
 * counter keeps state between buffers and must be fed them in arrival order.
 */
#include "capture/logic/capture_logic.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>
#include <algorithm>
#include <cmath>

namespace tarsel {

// Tenths are cut off, not rounded: 12399 ms gives 123 - 120 = 3, shown as 12.3sec.
QString LiveStatisticsText(int64_t frames, int64_t dropped, int64_t elapsedMs) {
  const int64_t t = elapsedMs < 0 ? 0 : elapsedMs;
  return QString::asprintf("Captured %lld frames (%lld dropped) %lld.%lldsec", static_cast<long long>(frames),
                           static_cast<long long>(dropped), static_cast<long long>(t / 1000),
                           static_cast<long long>(t / 100 - (t / 1000) * 10));
}

QString FinalStatisticsText(int64_t frames, int64_t dropped, int64_t elapsedMs, double averageFrameBytes) {
  const int64_t t = elapsedMs < 0 ? 0 : elapsedMs;
  double fps = 0;
  int64_t rate = 0;
  if (t > 0) {
    fps = double(frames) * 1000.0 / double(t);
    rate = static_cast<int64_t>(double(frames) / double(t) * averageFrameBytes * 1000.0);
  }
  // Truncates like the time does: 100 frames in 3000 ms are 33.33 fps, so whole is 33 and tenths
  // 333 - 330 = 3.
  const int64_t whole = static_cast<int64_t>(fps);
  const int64_t tenths = static_cast<int64_t>(fps * 10) - whole * 10;
  return QString::asprintf("Captured %lld frames in %lld.%lld sec (%lld dropped): %lld.%lld fps %lld.%03lld Meg/sec",
                           static_cast<long long>(frames), static_cast<long long>(t / 1000),
                           static_cast<long long>(t / 100 - (t / 1000) * 10), static_cast<long long>(dropped),
                           static_cast<long long>(whole), static_cast<long long>(tenths),
                           static_cast<long long>(rate / 1000000),
                           static_cast<long long>(rate / 1000 - (rate / 1000000) * 1000));
}

// Adding 3 and clearing the low two bits rounds up: width 5 gives 15, then 18, then 16.
int BmpRowBytes(int width) { return (width * 3 + 3) & ~3; }

QByteArray BmpHeader(int width, int height, int pixelsPerMetre) {
  QByteArray h(54, '\0');
  auto put32 = [&h](int at, uint32_t v) { qToLittleEndian<uint32_t>(v, h.data() + at); };
  auto put16 = [&h](int at, uint16_t v) { qToLittleEndian<uint16_t>(v, h.data() + at); };
  // The size needs the absolute height, while the height field below keeps its sign.
  const uint32_t image = uint32_t(BmpRowBytes(width)) * uint32_t(height < 0 ? -height : height);
  h[0] = 'B';
  h[1] = 'M';
  put32(2, 54 + image);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  put16(26, 1);
  put16(28, 24);
  put32(30, 0);
  put32(34, image);
  put32(38, uint32_t(pixelsPerMetre));
  put32(42, uint32_t(pixelsPerMetre));
  return h;
}

// A limit of 0 is reached at once; a negative one converts to a huge unsigned number.
bool TimeLimitReached(int64_t elapsedMs, int limitSeconds) {
  return static_cast<uint64_t>(elapsedMs / 1000) >= static_cast<uint64_t>(limitSeconds);
}

SourceWatch WatchSource(int64_t nowMs, int64_t playingSinceMs, int64_t lastBufferMs) {
  if (lastBufferMs <= 0) return nowMs - playingSinceMs >= kFirstFrameMs ? SourceWatch::NoFirstFrame : SourceWatch::Fine;
  // Counting from the later moment keeps a buffer from before the current play start from being
  // taken for silence.
  return nowMs - std::max(lastBufferMs, playingSinceMs) >= kSourceSilenceMs ? SourceWatch::Silent : SourceWatch::Fine;
}

CameraDoubt JudgeCameraDoubt(bool cameraListed, uint64_t framesSince, int64_t msSince) {
  if (!cameraListed) return CameraDoubt::Lost;
  // A frame already on its way when the camera went can still arrive: one or two prove nothing.
  if (framesSince >= kAliveFrames || msSince >= kCameraDoubtMs) return CameraDoubt::Failure;
  return CameraDoubt::Undecided;
}

bool FinaliseTimedOut(int64_t nowMs, int64_t lastFileActivityMs) { return nowMs - lastFileActivityMs >= kFinaliseIdleMs; }

bool DiskMarginReached(std::optional<uint64_t> freeBytes, double bytesPerSecond, int marginSeconds) {
  // Written as a negated comparison so that a NaN rate is refused along with zero and negative
  // ones.
  if (!freeBytes || !(bytesPerSecond > 0)) return false;
  return double(*freeBytes) < bytesPerSecond * marginSeconds;
}

void SequenceCounter::Add(uint64_t sequence) {
  if (!seenFirst_) {
    seenFirst_ = true;
    countable_ = sequence != kNone;
  }
  ++frames_;
  if (sequence == kNone) return;
  // Numbers 10, 11, 14 add 14 - 11 - 1 = 2 drops. A repeated or lower number adds none, which also
  // keeps the unsigned subtraction from wrapping, and becomes the new base.
  if (last_ != kNone && sequence > last_ + 1) dropped_ += static_cast<int64_t>(sequence - last_ - 1);
  last_ = sequence;
}

}  // namespace tarsel
