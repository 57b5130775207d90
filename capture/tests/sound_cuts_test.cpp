#include <gtest/gtest.h>

#include <cstdint>

#include "capture/logic/sound_cuts.h"

namespace tarsel {
namespace {

constexpr int kRate = 48000;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kNoEnd = UINT64_MAX;

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

struct KeptCase {
  const char* name;
  uint64_t endMs;  // kNoEnd: the recording runs on
  std::vector<TimeSpan> cutsMs;
  Ranges want;
};

// One 10 ms buffer (480 samples) stamped at 1000 ms. Wrong implementations these catch: cuts ignored
// (the sound keeps what the picture lost); a buffer dropped whole when a cut only touches it (the
// sound loses more than the picture); the end applied after the cuts have moved the samples, or not
// at all; a cut that lies past the end or before the buffer taking samples anyway.
TEST(SoundCuts, KeepWhatThePictureKept) {
  const KeptCase cases[] = {
      {"nothing cut", kNoEnd, {}, {{0, 480}}},
      {"ends inside", 1005, {}, {{0, 240}}},
      {"ended before the buffer", 900, {}, {}},
      {"a cut inside", kNoEnd, {{1002, 1004}}, {{0, 96}, {192, 480}}},
      {"a cut over its start", kNoEnd, {{990, 1003}}, {{144, 480}}},
      {"a cut over its end", kNoEnd, {{1007, 1040}}, {{0, 336}}},
      {"a cut over all of it", kNoEnd, {{990, 1020}}, {}},
      {"two cuts and the end", 1008, {{1001, 1002}, {1005, 1006}}, {{0, 48}, {96, 240}, {288, 384}}},
      {"a cut past the end", 1005, {{1006, 1008}}, {{0, 240}}},
      {"a cut before the buffer", kNoEnd, {{900, 950}}, {{0, 480}}},
  };
  const SoundSpan sound{1000 * kMs, 480};
  for (const KeptCase& c : cases) {
    std::vector<TimeSpan> cuts;
    for (const TimeSpan& s : c.cutsMs) cuts.push_back({s.startNs * kMs, s.endNs * kMs});
    const uint64_t end = c.endMs == kNoEnd ? kNoEnd : c.endMs * kMs;
    EXPECT_EQ(KeptSamples(sound, kRate, end, cuts), c.want) << c.name;
  }
}

// Frames let go one after the other make one cut; a frame kept between them makes two. Wrong: every
// frame a cut of its own (the list grows with every frame of a long overload), or gaps closed over.
TEST(SoundCuts, FramesLetGoInARowMakeOneCut) {
  std::vector<TimeSpan> cuts;
  AddCut(cuts, {0, 33});
  AddCut(cuts, {33, 66});
  AddCut(cuts, {66, 99});
  EXPECT_EQ(cuts, (std::vector<TimeSpan>{{0, 99}}));
  AddCut(cuts, {132, 165});
  AddCut(cuts, {150, 150});  // empty: nothing
  EXPECT_EQ(cuts, (std::vector<TimeSpan>{{0, 99}, {132, 165}}));
}

}  // namespace
}  // namespace tarsel
