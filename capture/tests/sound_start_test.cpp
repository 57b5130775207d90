#include <gtest/gtest.h>

#include "capture/logic/sound_start.h"

namespace tarsel {
namespace {

constexpr int kRate = 48000;
constexpr uint64_t kMs = 1'000'000;

// Ten-millisecond buffers (480 samples) back to back, the first at `fromMs`.
std::vector<SoundSpan> Spans(uint64_t fromMs, int count) {
  std::vector<SoundSpan> spans;
  for (int i = 0; i < count; ++i) spans.push_back({(fromMs + 10 * uint64_t(i)) * kMs, 480});
  return spans;
}

struct StartCase {
  const char* name;
  std::vector<SoundSpan> held;
  SoundSpan first;
  uint64_t startMs;
  SoundStart want;
};

// Wrong implementations these catch:
// - cutting only (the sound written from the first buffer past the valve): every case where the
//   first buffer starts after the frame gets no held sound and no silence, and the sound runs ahead;
// - padding with silence only: the held sound is there but unused;
// - taking held buffers without checking that they join: "a gap in the held sound" takes the
//   buffer from before the gap, which puts its sound 20 ms late;
// - rounding the cut down instead of to the nearest sample (0.999 samples become 0).
TEST(SoundStart, PlansTheFilesFirstSound) {
  const StartCase cases[] = {
      {"on the frame", Spans(0, 10), {100 * kMs, 480}, 100, {0, 0, 0, false}},
      // Sound from before the frame is cut off: 5 ms = 240 samples.
      {"before the frame", {}, {95 * kMs, 480}, 100, {0, 0, 240, false}},
      {"nearest sample", {}, {100 * kMs - 20'800, 480}, 100, {0, 0, 1, false}},
      {"ends before the frame", {}, {80 * kMs, 480}, 100, {0, 0, 0, true}},
      {"ends on the frame", {}, {90 * kMs, 480}, 100, {0, 0, 0, true}},
      // The first buffer past the valve is 35 ms newer than the frame: four held buffers (40 ms)
      // reach back, 5 ms of them cut.
      {"held sound fills the gap", Spans(0, 10), {100 * kMs, 480}, 65, {0, 4, 240, false}},
      {"held sound exactly", Spans(0, 10), {100 * kMs, 480}, 70, {0, 3, 0, false}},
      // Held sound reaches back to 60 ms only: 5 ms of silence before it.
      {"held sound too short", Spans(60, 4), {100 * kMs, 480}, 55, {240, 4, 0, false}},
      {"nothing held", {}, {100 * kMs, 480}, 55, {2160, 0, 0, false}},
      // Held sound with a gap (a buffer from 50 to 60 ms is missing): only what joins the first
      // buffer counts, silence stands in for the rest.
      {"a gap in the held sound", [] {
         auto h = Spans(0, 5);
         for (const SoundSpan& s : Spans(60, 4)) h.push_back(s);
         return h;
       }(),
       {100 * kMs, 480}, 40, {960, 4, 0, false}},
      // Stamps a few nanoseconds apart still join.
      {"rounded stamps join", {{80 * kMs + 3, 480}, {90 * kMs - 2, 480}}, {100 * kMs, 480}, 80, {0, 2, 0, false}},
  };
  for (const StartCase& c : cases) {
    const SoundStart got = PlanSoundStart(c.held, c.first, c.startMs * kMs, kRate);
    EXPECT_EQ(got, c.want) << c.name << ": silence " << got.silence << ", held " << got.fromHeld << ", cut "
                           << got.cut << ", drop " << got.drop;
  }
}

// A microphone that starts very late gets no more than the bound of silence; bad rates plan nothing.
TEST(SoundStart, BoundsAndBadInput) {
  const SoundStart late = PlanSoundStart({}, {200'000 * kMs, 480}, 0, kRate);
  EXPECT_EQ(late.silence, int64_t(kMaxLeadingSilenceNs / kMs) * kRate / 1000);
  EXPECT_EQ(PlanSoundStart(Spans(0, 10), {100 * kMs, 480}, 65 * kMs, 0), SoundStart{});
  EXPECT_EQ(PlanSoundStart(Spans(0, 10), {100 * kMs, 0}, 65 * kMs, kRate), SoundStart{});
}

// The held sound keeps at least the last second and not much more. Wrong implementations: keeping
// everything (memory grows while the start prompt is open), or dropping by count instead of time.
TEST(SoundStart, KeepsTheLastSecond) {
  EXPECT_EQ(HeldSoundToDrop(Spans(0, 50), kRate), 0u);    // 0.5 s
  EXPECT_EQ(HeldSoundToDrop(Spans(0, 100), kRate), 0u);   // exactly 1 s
  EXPECT_EQ(HeldSoundToDrop(Spans(0, 101), kRate), 1u);   // the first is no longer needed
  EXPECT_EQ(HeldSoundToDrop(Spans(0, 130), kRate), 30u);
  // 100 ms buffers up to 1.5 s: those from 0.5 s on still cover the last second.
  std::vector<SoundSpan> big;
  for (int i = 0; i < 15; ++i) big.push_back({uint64_t(i) * 100 * kMs, 4800});
  EXPECT_EQ(HeldSoundToDrop(big, kRate), 5u);
  EXPECT_EQ(HeldSoundToDrop({}, kRate), 0u);
}

}  // namespace
}  // namespace tarsel
