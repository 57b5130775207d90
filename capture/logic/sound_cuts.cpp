/*
 * Collects the time spans left out of a recording, which AddCut expects in time order, and works
 * out in one forward pass over them which samples of a sound buffer remain.
 */
#include "capture/logic/sound_cuts.h"

#include <algorithm>

namespace tarsel {
namespace {

// The index of the sample nearest `t` in a buffer starting at `pts`, clamped to [0, samples].
int64_t IndexAt(uint64_t t, const SoundSpan& sound, int rate) {
  // The times are unsigned: subtracting a later stamp would wrap to a huge offset.
  if (t <= sound.ptsNs) return 0;
  const long double offset = (long double)(t - sound.ptsNs) * rate / 1e9L;
  // Adding 0.5 rounds to nearest: at 48000 a second, 1 ms gives index 48.
  return std::min<int64_t>(sound.samples, int64_t(offset + 0.5L));
}

}  // namespace

void AddCut(std::vector<TimeSpan>& cuts, TimeSpan span) {
  if (span.endNs <= span.startNs) return;
  if (!cuts.empty() && span.startNs <= cuts.back().endNs) {
    cuts.back().endNs = std::max(cuts.back().endNs, span.endNs);
    return;
  }
  cuts.push_back(span);
}

std::vector<std::pair<int64_t, int64_t>> KeptSamples(const SoundSpan& sound, int rate, uint64_t endNs,
                                                     const std::vector<TimeSpan>& cuts) {
  std::vector<std::pair<int64_t, int64_t>> kept;
  if (sound.samples <= 0 || rate <= 0) return kept;
  const int64_t last = IndexAt(endNs, sound, rate);
  int64_t from = 0;
  for (const TimeSpan& cut : cuts) {
    const int64_t a = IndexAt(cut.startNs, sound, rate), b = IndexAt(cut.endNs, sound, rate);
    if (b <= from) continue;
    // Cuts ascend, so no later one can start before `last`.
    if (a >= last) break;
    if (a > from) kept.emplace_back(from, a);
    from = std::max(from, b);
  }
  if (last > from) kept.emplace_back(from, last);
  return kept;
}

}  // namespace tarsel
