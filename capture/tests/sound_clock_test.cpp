#include "capture/sound_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace tarsel {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kBufferNs = 10 * kMs;

// A microphone delivering 10 ms buffers for `seconds`. Buffer k's last sample is captured at
// `captured(k)` (running time); it is stamped `stamp(k)` and arrives 5 ms after its capture plus
// `late(k)` (a busy reader). Returns the correction after each buffer.
struct Stream {
  double seconds = 10;
  std::function<int64_t(int64_t)> captured = [](int64_t k) { return (k + 1) * kBufferNs; };
  std::function<int64_t(int64_t)> stamp = [](int64_t k) { return k * kBufferNs; };
  std::function<int64_t(int64_t)> late = [](int64_t) { return int64_t{0}; };
};

std::vector<int64_t> Follow(const Stream& s) {
  SoundClockFollower follower;
  std::vector<int64_t> corrections;
  const int64_t n = int64_t(s.seconds * 100);
  for (int64_t k = 0; k < n; ++k)
    corrections.push_back(follower.Follow(s.stamp(k), kBufferNs, s.captured(k) + 5 * kMs + s.late(k)));
  return corrections;
}

int64_t WorstAfter(const std::vector<int64_t>& c, double seconds, int64_t target) {
  int64_t worst = 0;
  for (std::size_t k = std::size_t(seconds * 100); k < c.size(); ++k)
    if (std::llabs(c[k] - target) > std::llabs(worst)) worst = c[k] - target;
  return worst;
}

// True stamps stay as they are, whatever the reader does. Wrong implementations these fail on: a
// correction that follows each buffer's own delay (moves with every late buffer), or the mean delay
// of a window (moves under a steady load or a stall's burst).
TEST(SoundClockFollower, TrueStampsAreLeftAloneUnderLoad) {
  struct Case {
    const char* name;
    std::function<int64_t(int64_t)> late;
  };
  const std::vector<Case> cases = {
      {"every seventh buffer 80 ms late", [](int64_t k) { return k % 7 == 3 ? 80 * kMs : 0; }},
      {"a reader stalled for 1.5 s, then catching up",
       [](int64_t k) {
         // Buffers 400-549 are captured during the stall and all arrive at its end (buffer 550's time).
         return k >= 400 && k < 550 ? (550 - k) * kBufferNs : 0;
       }},
      {"every buffer 60 ms late for 1.5 s", [](int64_t k) { return k >= 300 && k < 450 ? 60 * kMs : 0; }},
      {"jitter of up to 30 ms on most buffers", [](int64_t k) { return (k * 7919 % 31) * kMs * (k % 5 != 0); }},
  };
  for (const Case& c : cases) {
    Stream s;
    s.seconds = 20;
    s.late = c.late;
    const std::vector<int64_t> corrections = Follow(s);
    EXPECT_EQ(WorstAfter(corrections, 0, 0), 0) << c.name;
  }
}

// Stamps that count samples: the correction follows the device. Wrong implementations these fail
// on: none at all (the sound 150 ms early after a loss, 60 ms off after a minute at 0.1 %), a
// correction of the wrong sign, one that never moves after its first judgement.
TEST(SoundClockFollower, CountedStampsFollowTheDevice) {
  struct Case {
    const char* name;
    double seconds;
    std::function<int64_t(int64_t)> captured;
    double settledAfter;  // seconds
    int64_t expected;     // the correction by then
  };
  const std::vector<Case> cases = {
      // The device loses 150 ms at 5 s: every later buffer is captured 150 ms after its count says.
      {"150 ms lost", 12, [](int64_t k) { return (k + 1) * kBufferNs + (k >= 500 ? 150 * kMs : 0); }, 7.6, 150 * kMs},
      // 0.1 % fast: 1,001 ms of samples every 1,000 ms; after 60 s the count is 60 ms ahead.
      {"clock 0.1 % fast", 62, [](int64_t k) { return (k + 1) * kBufferNs * 1000 / 1001; }, 61, -60 * kMs},
      {"clock 0.1 % slow", 62, [](int64_t k) { return (k + 1) * kBufferNs * 1000 / 999; }, 61, 60 * kMs},
  };
  for (const Case& c : cases) {
    Stream s;
    s.seconds = c.seconds;
    s.captured = c.captured;
    s.late = [](int64_t k) { return k % 9 == 4 ? 40 * kMs : 0; };
    const std::vector<int64_t> corrections = Follow(s);
    EXPECT_LE(std::llabs(WorstAfter(corrections, c.settledAfter, c.expected)), kSoundStepNs + 2 * kMs) << c.name;
    // Nothing moves before the reference is set, and never by less than a step.
    EXPECT_EQ(corrections[150], 0) << c.name;
    for (std::size_t k = 1; k < corrections.size(); ++k) {
      if (corrections[k] != corrections[k - 1]) {
        EXPECT_GE(std::llabs(corrections[k] - corrections[k - 1]), kSoundStepNs) << c.name << " at buffer " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tarsel
