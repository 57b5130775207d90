#include "capture/logic/sound_clock.h"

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
  counted_ += samples;
  const int64_t end = originNs_ + SamplesToNs(counted_, rate);
  offsets_.emplace_back(arrivalNs, sourcePtsNs - start);
  while (arrivalNs - offsets_.front().first > kSoundStampSpanNs) offsets_.pop_front();
  if (!firstArrivalNs_) firstArrivalNs_ = arrivalNs;
  // The stamps' median needs half a span of buffers to mean something, and the delays are judged
  // against a median over a whole one.
  const int64_t age = arrivalNs - *firstArrivalNs_;
  const int64_t stamped = StampOffset();
  if (age >= kSoundStampSpanNs) Judge(arrivalNs - end - stamped, arrivalNs);
  const int64_t target = stamped + residual_;
  if (age >= kSoundStampSpanNs / 2 && std::llabs(target - correction_) >= kSoundStepNs) correction_ = target;
  return {std::max<int64_t>(0, start + correction_), end - start};
}

int64_t SoundClockFollower::StampOffset() {
  scratch_.clear();
  for (const auto& o : offsets_) scratch_.push_back(o.second);
  const auto middle = scratch_.begin() + std::ptrdiff_t(scratch_.size() / 2);
  std::nth_element(scratch_.begin(), middle, scratch_.end());
  return *middle;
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
  if (!reference_) reference_ = bound;
  residual_ = bound - *reference_;
}

}  // namespace tarsel
