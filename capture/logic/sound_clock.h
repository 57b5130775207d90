#pragma once
// The time stamps of a recording's sound. The file has no stamps: a player puts sample m at m / rate,
// so what matters is that the sound's samples run without gaps or overlaps, and that the sound as a
// whole stays with the pipeline clock (the picture's clock). Sound sources get this wrong in two
// ways:
// - A source that counts its samples (a sound server's source, a sound card source slaved to the
//   pipeline clock) stamps by the device's own clock: a device clock 0.1 % fast puts the sound 3.6 s
//   ahead after an hour, and sound the device never delivered (a stalled bus) puts everything after
//   it early by that much, with no gap in the stamps to show it.
// - A source that reads the kernel's capture times (a sound card on the pipeline's own clock) can
//   have stamps that jitter by tens of milliseconds from one buffer to the next (a USB host that
//   completes transfers in bunches). Written as stamped, every jitter becomes a cut or a silence.
// So the sound gets stamps of its own: the first buffer's stamp, then the length of the samples
// before each buffer, plus a correction made of two parts:
// - Where the source's stamps put the sound: the median, over the last second, of how far each
//   buffer's own stamp lies from its gap-free one. Jitter averages out; a gap in the stamps (sound
//   the device lost, seen by a source that reads capture times) moves it within half a second.
// - What the source's stamps cannot show: when buffers arrive. A buffer reaches the engine some time
//   after its last sample was captured; while the stamps are true, the lower bound of that delay
//   stays put; when they drift or skip (a source that counts samples), it moves by the same amount.
//   Late arrivals (a busy processor) only raise single delays, never the lower bound of a whole
//   judgement, so they change nothing.
// The correction moves only in steps of at least kSoundStepNs, so jitter never becomes a stream of
// small cuts. No GStreamer here: the engine hands in times.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace tarsel {

// How long the source's stamps are looked back over.
inline constexpr int64_t kSoundStampSpanNs = 1'000'000'000;
// Windows of arrivals the lower bound is taken over, and how many make one judgement: an error the
// source's stamps do not show is corrected about kSoundWindows x kSoundWindowNs after it appears,
// and only a delay that lasted that long is taken for one.
inline constexpr int64_t kSoundWindowNs = 250'000'000;
inline constexpr int kSoundWindows = 8;
// The correction moves only in steps at least this large (smaller moves would only follow noise);
// the sound stays within it of the picture, well inside a frame at 30 fps.
inline constexpr int64_t kSoundStepNs = 10'000'000;

class SoundClockFollower {
 public:
  struct Stamp {
    int64_t ptsNs = 0;
    int64_t durationNs = 0;
  };
  // A buffer of `samples` samples at `rate` per second, stamped `sourcePtsNs` by its source, reached
  // the engine at running time `arrivalNs`. Returns its stamps: the first buffer keeps its own; each
  // later one starts where the samples before it end (at `rate`), moved by the current correction.
  // The correction follows the source's stamps (their median offset over the last
  // kSoundStampSpanNs, from half a span after the first buffer) and, once a span and then
  // kSoundWindows windows have set the reference, the change of the arrival delay's lower bound that
  // those stamps do not explain; it moves in steps of at least kSoundStepNs. A change of rate starts all over from the buffer's own stamp.
  Stamp Follow(int64_t sourcePtsNs, int64_t samples, int rate, int64_t arrivalNs);
  int64_t correction() const { return correction_; }

 private:
  int64_t StampOffset();
  void Judge(int64_t delay, int64_t arrivalNs);

  int rate_ = 0;
  int64_t originNs_ = 0;
  std::optional<int64_t> firstArrivalNs_;
  int64_t counted_ = 0;  // samples since the origin
  std::optional<int64_t> windowStart_;
  int64_t windowMin_ = 0;
  std::deque<int64_t> windows_;  // the lower bounds of the last completed windows, oldest first
  std::optional<int64_t> reference_;
  int64_t residual_ = 0;  // the change of the delay's lower bound since the reference
  // The source's stamps less the gap-free ones, with their arrival times, over kSoundStampSpanNs.
  std::deque<std::pair<int64_t, int64_t>> offsets_;
  std::vector<int64_t> scratch_;
  int64_t correction_ = 0;
};

}  // namespace tarsel
