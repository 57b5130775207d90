#include "capture/logic/sound_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace tarsel {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int kRate = 16000;
constexpr int64_t kSamples = 160;  // 10 ms buffers
constexpr int64_t kBufferNs = 10 * kMs;

// A microphone delivering 10 ms buffers for `seconds`. Buffer k's first sample is captured at
// `captured(k)` (running time), the source stamps it `stamp(k, captured)` and it arrives 5 ms after
// its last sample plus `late(k)` (a busy reader).
struct Stream {
  double seconds = 20;
  std::function<int64_t(int64_t)> captured = [](int64_t k) { return 1000 * kMs + k * kBufferNs; };
  std::function<int64_t(int64_t, int64_t)> stamp = [](int64_t, int64_t c) { return c; };
  std::function<int64_t(int64_t)> late = [](int64_t) { return int64_t{0}; };
};

struct Result {
  std::vector<int64_t> error;  // the stamp given minus the true capture time, per buffer
  std::vector<int64_t> jumps;  // where the stamps are not gap-free: the step, per buffer (0: none)
};

Result Follow(const Stream& s) {
  SoundClockFollower follower;
  Result r;
  int64_t expectedNext = 0;
  const int64_t n = int64_t(s.seconds * 100);
  for (int64_t k = 0; k < n; ++k) {
    const int64_t c = s.captured(k);
    const SoundClockFollower::Stamp st = follower.Follow(s.stamp(k, c), kSamples, kRate, c + kBufferNs + 5 * kMs + s.late(k));
    EXPECT_EQ(st.durationNs, kBufferNs);
    r.error.push_back(st.ptsNs - c);
    r.jumps.push_back(k == 0 ? 0 : st.ptsNs - expectedNext);
    expectedNext = st.ptsNs + st.durationNs;
  }
  return r;
}

int64_t WorstFrom(const std::vector<int64_t>& v, double seconds) {
  int64_t worst = 0;
  for (std::size_t k = std::size_t(seconds * 100); k < v.size(); ++k)
    if (std::llabs(v[k]) > std::llabs(worst)) worst = v[k];
  return worst;
}

// True stamps come out true and gap-free whatever the reader does; stamps that jitter around the
// truth come out gap-free and within a step of the truth. Wrong implementations these fail on: the source's stamps passed on (the jitter
// becomes gaps and overlaps), a correction that follows each buffer's own delay or a single window's
// lower bound (it moves with late buffers or a steady load), or the mean delay of a window (it moves
// after a stall's burst).
TEST(SoundClockFollower, TrueOrJitteryStampsComeOutTrueAndGapFree) {
  struct Case {
    const char* name;
    std::function<int64_t(int64_t, int64_t)> stamp;
    std::function<int64_t(int64_t)> late;
  };
  auto exact = [](int64_t, int64_t c) { return c; };
  const std::vector<Case> cases = {
      {"every seventh buffer 80 ms late", exact, [](int64_t k) { return k % 7 == 3 ? 80 * kMs : 0; }},
      // Buffers 400-549 are captured during the stall and all arrive at its end (buffer 550's time).
      {"a reader stalled for 1.5 s, then catching up", exact,
       [](int64_t k) { return k >= 400 && k < 550 ? (550 - k) * kBufferNs : 0; }},
      {"every buffer 60 ms late for 1.5 s", exact, [](int64_t k) { return k >= 300 && k < 450 ? 60 * kMs : 0; }},
      {"jitter of up to 30 ms on most buffers", exact, [](int64_t k) { return (k * 7919 % 31) * kMs * (k % 5 != 0); }},
      // Stamps from a host that completes transfers in bunches: up to 40 ms early or late.
      {"stamps jittering by 40 ms", [](int64_t k, int64_t c) { return c + ((k * 7919) % 81 - 40) * kMs; },
       [](int64_t k) { return k % 9 == 4 ? 30 * kMs : 0; }},
  };
  for (const Case& c : cases) {
    Stream s;
    s.stamp = c.stamp;
    s.late = c.late;
    const Result r = Follow(s);
    if (&c != &cases.back()) {
      EXPECT_EQ(WorstFrom(r.error, 0), 0) << c.name;
      EXPECT_EQ(WorstFrom(r.jumps, 0), 0) << c.name;
    } else {
      // The first stamp is 40 ms early; within a few buffers the sound moves to where the stamps'
      // median puts it, and stays within a step of the truth with hardly another move.
      EXPECT_LE(std::llabs(WorstFrom(r.error, 0.5)), kSoundStepNs) << c.name;
      EXPECT_LE(std::count_if(r.jumps.begin(), r.jumps.end(), [](int64_t j) { return j != 0; }), 3) << c.name;
    }
  }
}

// A device that loses 150 ms while its source stamps capture times: the gap in the stamps moves the
// sound within half a second, long before the arrival delays could show it. Wrong implementation
// this fails on: judging by arrivals alone (the sound 150 ms early for more than two seconds).
TEST(SoundClockFollower, AGapInTrueStampsMovesTheSoundWithinHalfASecond) {
  Stream s;
  s.seconds = 10;
  s.captured = [](int64_t k) { return 1000 * kMs + k * kBufferNs + (k >= 500 ? 150 * kMs : 0); };
  s.late = [](int64_t k) { return k % 9 == 4 ? 40 * kMs : 0; };
  const Result r = Follow(s);
  EXPECT_EQ(WorstFrom(std::vector<int64_t>(r.error.begin(), r.error.begin() + 500), 0), 0);
  EXPECT_EQ(WorstFrom(r.error, 5.5), 0);
  EXPECT_EQ(std::count_if(r.jumps.begin(), r.jumps.end(), [](int64_t j) { return j != 0; }), 1);
}

// Stamps that count samples: the correction brings the sound back to the truth and holds it there;
// the stamps move only in whole steps. Wrong implementations these fail on: no correction (the sound
// 150 ms early after a loss, 60 ms off after a minute at 0.1 %), a correction of the wrong sign, one
// that never moves after its first judgement, or one that nudges the stamps by small amounts.
TEST(SoundClockFollower, CountedStampsFollowTheDevice) {
  struct Case {
    const char* name;
    double seconds;
    std::function<int64_t(int64_t)> captured;
    double settledAfter;  // seconds
  };
  const std::vector<Case> cases = {
      // The device loses 150 ms at 5 s: every later buffer is captured 150 ms after its count says.
      {"150 ms lost", 12, [](int64_t k) { return k * kBufferNs + (k >= 500 ? 150 * kMs : 0); }, 7.6},
      // 0.1 % fast: 1,001 ms of samples every 1,000 ms; after 60 s the count is 60 ms ahead.
      {"clock 0.1 % fast", 62, [](int64_t k) { return k * kBufferNs * 1000 / 1001; }, 3},
      {"clock 0.1 % slow", 62, [](int64_t k) { return k * kBufferNs * 1000 / 999; }, 3},
  };
  for (const Case& c : cases) {
    Stream s;
    s.seconds = c.seconds;
    s.captured = c.captured;
    const int64_t first = c.captured(0);
    s.stamp = [first](int64_t k, int64_t) { return first + k * kBufferNs; };
    s.late = [](int64_t k) { return k % 9 == 4 ? 40 * kMs : 0; };
    const Result r = Follow(s);
    // Within a step, plus what a drifting clock moved before the reference was set (3 ms at 0.1 %).
    EXPECT_LE(std::llabs(WorstFrom(r.error, c.settledAfter)), kSoundStepNs + 5 * kMs) << c.name;
    int moves = 0;
    for (std::size_t k = 0; k < r.jumps.size(); ++k) {
      if (r.jumps[k] == 0) continue;
      ++moves;
      EXPECT_GE(std::llabs(r.jumps[k]), kSoundStepNs) << c.name << " at buffer " << k;
    }
    EXPECT_GE(moves, 1) << c.name;
  }
}

}  // namespace
}  // namespace tarsel
