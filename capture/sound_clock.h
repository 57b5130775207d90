#pragma once
// Keeping a microphone's time stamps on the pipeline clock. A sound source that counts its samples
// (a sound server's source, or a sound card source slaved to another clock) stamps each buffer with
// the number of samples it has delivered, so its stamps follow the device's own clock: a device
// clock 0.1 % fast puts the sound 3.6 s ahead after an hour, and samples the device never delivered
// (a stalled bus) put every later sound early by that much. Such errors never show in the stamps
// themselves, only in when the buffers arrive: a buffer reaches the engine some time after its last
// sample was captured, and while the stamps are true that delay's lower bound stays put; when the
// stamps drift or skip, it moves by the same amount. The follower watches that lower bound and moves
// the stamps with it. Late arrivals (a busy processor) only raise single delays and never the lower
// bound of a whole window, so they change nothing; a source whose stamps are true (the kernel's
// capture times) gets no correction. No GStreamer here: the engine hands in times.

#include <cstdint>
#include <deque>
#include <optional>

namespace tarsel {

// Windows of arrivals the lower bound is taken over, and how many make one judgement: a stamp error
// is corrected about kSoundWindows x kSoundWindowNs after it appears, and only a delay that lasted
// that long is taken for one.
inline constexpr int64_t kSoundWindowNs = 250'000'000;
inline constexpr int kSoundWindows = 8;
// The correction moves only in steps at least this large (smaller moves would only follow noise);
// the sound stays within it of the picture, well inside a frame at 30 fps.
inline constexpr int64_t kSoundStepNs = 10'000'000;

class SoundClockFollower {
 public:
  // A buffer whose stamps say it covers [ptsNs, ptsNs + durationNs) arrived at running time
  // `arrivalNs`. Returns the correction to add to its stamp (and every later one's until the next
  // change): zero until the first kSoundWindows windows have set the reference, then the change of
  // the lower bound of the delay since then, in steps of at least kSoundStepNs.
  int64_t Follow(int64_t ptsNs, int64_t durationNs, int64_t arrivalNs);
  int64_t correction() const { return correction_; }

 private:
  std::optional<int64_t> windowStart_;
  int64_t windowMin_ = 0;
  std::deque<int64_t> windows_;  // the lower bounds of the last completed windows, oldest first
  std::optional<int64_t> reference_;
  int64_t correction_ = 0;
};

}  // namespace tarsel
