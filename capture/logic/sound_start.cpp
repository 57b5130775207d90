#include "capture/logic/sound_start.h"

#include <algorithm>

namespace tarsel {
namespace {

constexpr uint64_t kSecondNs = 1'000'000'000;
// Two buffers follow each other when one starts within this of the other's end (stamps rounded to
// whole nanoseconds by each element on the way).
constexpr uint64_t kJoinToleranceNs = 1'000'000;

// Exact to the nanosecond (sample) and free of overflow for any length a recording can have.
uint64_t DurationNs(int64_t samples, int rate) {
  const uint64_t n = uint64_t(std::max<int64_t>(samples, 0)), r = uint64_t(rate);
  return n / r * kSecondNs + n % r * kSecondNs / r;
}

int64_t SamplesIn(uint64_t ns, int rate) {
  const uint64_t r = uint64_t(rate);
  return int64_t(ns / kSecondNs * r + (ns % kSecondNs * r + kSecondNs / 2) / kSecondNs);
}

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

SoundStart PlanSoundStart(const std::vector<SoundSpan>& held, SoundSpan first, uint64_t startNs, int rate) {
  SoundStart plan;
  if (rate <= 0 || first.samples <= 0) return plan;
  if (first.ptsNs < startNs) {
    // Sound from before the first frame: cut off.
    plan.cut = SamplesIn(startNs - first.ptsNs, rate);
    if (plan.cut >= first.samples) plan = SoundStart{0, 0, 0, true};
    return plan;
  }
  const int64_t need = SamplesIn(first.ptsNs - startNs, rate);
  int64_t got = 0;
  uint64_t expected = first.ptsNs;  // where the next older buffer must end
  for (std::size_t i = held.size(); i-- > 0 && got < need;) {
    const SoundSpan& h = held[i];
    if (h.samples <= 0 || Distance(h.ptsNs + DurationNs(h.samples, rate), expected) > kJoinToleranceNs) break;
    got += h.samples;
    ++plan.fromHeld;
    expected = h.ptsNs;
  }
  if (got >= need) {
    plan.cut = got - need;
  } else {
    plan.silence = std::min(need - got, SamplesIn(kMaxLeadingSilenceNs, rate));
  }
  return plan;
}

std::size_t HeldSoundToDrop(const std::vector<SoundSpan>& held, int rate) {
  if (rate <= 0 || held.size() < 2) return 0;
  const uint64_t end = held.back().ptsNs + DurationNs(held.back().samples, rate);
  std::size_t drop = 0;
  // The buffers from index drop + 1 on still cover kHeldSoundNs: the one at `drop` is not needed.
  while (drop + 1 < held.size() && end >= held[drop + 1].ptsNs && end - held[drop + 1].ptsNs >= kHeldSoundNs) ++drop;
  return drop;
}

}  // namespace tarsel
