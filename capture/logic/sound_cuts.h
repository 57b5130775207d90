#pragma once
// Which samples of a recording's sound go into the file. The AVI places frame n at n / rate and
// sample m at m / sample rate, with no time stamps: a span of time left out of one stream must be
// left out of the other, or everything after it parts. The recording branch lets frames go when the
// writer falls behind; the time they covered is cut from the sound as well, and once the recording
// ends no sound runs on past the last frame. No GStreamer here: the engine hands in times.

#include <cstdint>
#include <utility>
#include <vector>

#include "capture/logic/sound_start.h"

namespace tarsel {

// A span of running time [startNs, endNs).
struct TimeSpan {
  uint64_t startNs = 0;
  uint64_t endNs = 0;
  bool operator==(const TimeSpan&) const = default;
};

// Adds `span` to `cuts` (ascending, not overlapping), joining it to the last span when they touch
// or overlap (frames let go one after the other make one cut).
void AddCut(std::vector<TimeSpan>& cuts, TimeSpan span);

// The sample ranges [first, last) of `sound` (at `rate` samples a second) that stay: everything at
// or after `endNs` goes (UINT64_MAX: no end yet), and so does every sample whose time lies in one of
// `cuts`. A sample's time is the buffer's stamp plus its index / rate; a cut takes the samples from
// the one nearest its start up to the one nearest its end. In order; empty when nothing stays.
std::vector<std::pair<int64_t, int64_t>> KeptSamples(const SoundSpan& sound, int rate, uint64_t endNs,
                                                     const std::vector<TimeSpan>& cuts);

}  // namespace tarsel
