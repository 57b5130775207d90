#include "capture/sound_clock.h"

#include <algorithm>
#include <cstdlib>

namespace tarsel {

namespace {
int64_t SamplesToNs(int64_t samples, int rate) {
  // Whole seconds first, so that hours of samples never overflow.
  return samples / rate * 1'000'000'000 + samples % rate * 1'000'000'000 / rate;
}
}  // namespace

SoundClockFollower::Stamp SoundClockFollower::Follow(int64_t sourcePtsNs, int64_t samples, int rate,
                                                     int64_t arrivalNs) {
  if (rate <= 0 || samples < 0) return {sourcePtsNs, 0};
  if (rate != rate_) *this = SoundClockFollower{};
  if (rate_ == 0) {
    rate_ = rate;
    originNs_ = sourcePtsNs;
  }
  const int64_t start = originNs_ + SamplesToNs(counted_, rate);
  if (!reference_) offsets_.push_back(sourcePtsNs - start);
  counted_ += samples;
  const int64_t end = originNs_ + SamplesToNs(counted_, rate);
  Judge(arrivalNs - end, arrivalNs);
  return {std::max<int64_t>(0, start + correction_), end - start};
}

void SoundClockFollower::Judge(int64_t delay, int64_t arrivalNs) {
  if (!windowStart_) {
    windowStart_ = arrivalNs;
    windowMin_ = delay;
    return;
  }
  if (arrivalNs - *windowStart_ < kSoundWindowNs) {
    windowMin_ = std::min(windowMin_, delay);
    return;
  }
  // A window is complete: judge the last kSoundWindows of them. Windows with no arrival at all (a
  // stalled reader) simply do not exist, so a stall never fills a judgement with late buffers only:
  // the burst after it brings buffers that waited less and less.
  windows_.push_back(windowMin_);
  if (int(windows_.size()) > kSoundWindows) windows_.pop_front();
  windowStart_ = arrivalNs;
  windowMin_ = delay;
  if (int(windows_.size()) < kSoundWindows) return;
  const int64_t bound = *std::min_element(windows_.begin(), windows_.end());
  if (!reference_) {
    // Where the source's own stamps put the sound, taken as the median over the reference period:
    // one jittery first stamp does not decide it.
    reference_ = bound;
    std::nth_element(offsets_.begin(), offsets_.begin() + offsets_.size() / 2, offsets_.end());
    initial_ = offsets_.empty() ? 0 : offsets_[offsets_.size() / 2];
    offsets_ = {};
    correction_ = initial_;
    return;
  }
  const int64_t estimate = initial_ + bound - *reference_;
  if (std::llabs(estimate - correction_) >= kSoundStepNs) correction_ = estimate;
}

}  // namespace tarsel
