#include "capture/sound_clock.h"

#include <algorithm>
#include <cstdlib>

namespace tarsel {

int64_t SoundClockFollower::Follow(int64_t ptsNs, int64_t durationNs, int64_t arrivalNs) {
  const int64_t delay = arrivalNs - (ptsNs + durationNs);
  if (!windowStart_) {
    windowStart_ = arrivalNs;
    windowMin_ = delay;
    return correction_;
  }
  if (arrivalNs - *windowStart_ < kSoundWindowNs) {
    windowMin_ = std::min(windowMin_, delay);
    return correction_;
  }
  // A window is complete: judge the last kSoundWindows of them. Windows with no arrival at all (a
  // stalled reader) simply do not exist, so a stall never fills a judgement with late buffers only:
  // the burst after it brings buffers that waited less and less.
  windows_.push_back(windowMin_);
  if (int(windows_.size()) > kSoundWindows) windows_.pop_front();
  windowStart_ = arrivalNs;
  windowMin_ = delay;
  if (int(windows_.size()) < kSoundWindows) return correction_;
  const int64_t bound = *std::min_element(windows_.begin(), windows_.end());
  if (!reference_) {
    reference_ = bound;
    return correction_;
  }
  const int64_t estimate = bound - *reference_;
  if (std::llabs(estimate - correction_) >= kSoundStepNs) correction_ = estimate;
  return correction_;
}

}  // namespace tarsel
