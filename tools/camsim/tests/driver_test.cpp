/*
 * Tests a bounded ring of frame numbers and a table of camera controls. The ring tests capture up
 * to a number and then drain, so what comes out shows which numbers were held and the dropped
 * count shows the rest. The control tests work on state kept behind free functions, which is why
 * their fixture resets it around each test. Within one test, though, a successful set stays in
 * force for the steps after it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tools/camsim/controls.h"
#include "tools/camsim/driver_ring.h"

namespace tarsel::camsim {
namespace {

// The loop ends when Take returns no value. It tests for the presence of a value, not for the
// number itself, so frame 0 does not stop it.
std::vector<std::int64_t> TakeAll(DriverRing& ring) {
  std::vector<std::int64_t> out;
  while (auto s = ring.Take()) out.push_back(*s);
  return out;
}

TEST(DriverRing, AReaderThatKeepsUpSeesEveryNumber) {
  DriverRing ring(4);
  std::vector<std::int64_t> seen;
  for (int i = 0; i < 10; ++i) {
    // Draining after each single capture leaves at most one of the four slots in use, so nothing
    // can be dropped.
    ring.CaptureUpTo(i);
    for (auto s : TakeAll(ring)) seen.push_back(s);
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(ring.dropped(), 0);
  ring.CaptureUpTo(5);  // already captured: nothing new
  EXPECT_FALSE(ring.Take());
}

TEST(DriverRing, AStalledReaderGetsTheHeldFramesThenASkip) {
  DriverRing ring(4);
  ring.CaptureUpTo(0);
  EXPECT_EQ(ring.Take(), 0);
  // The reader stalls while frames 1..9 are captured: the ring keeps the first four, the rest are lost.
  ring.CaptureUpTo(9);
  EXPECT_EQ(TakeAll(ring), (std::vector<std::int64_t>{1, 2, 3, 4}));
  // Nine frames arrive while the ring is empty: four fit and 5 to 9 are lost. Lost frames still
  // use up their numbers, so the next capture is 10, not 5.
  EXPECT_EQ(ring.dropped(), 5);
  EXPECT_EQ(ring.nextCapture(), 10);
  ring.CaptureUpTo(10);
  EXPECT_EQ(ring.Take(), 10) << "the number after the stall skips";
  // A single slot holds exactly one frame.
  DriverRing one(1);
  one.CaptureUpTo(2);
  EXPECT_EQ(TakeAll(one), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(one.dropped(), 2);
}

class Controls : public testing::Test {
 protected:
  // Resets before as well as after, so a test neither inherits changed values nor leaves its own
  // behind.
  void SetUp() override { ResetControls(); }
  void TearDown() override { ResetControls(); }
};

TEST_F(Controls, TableLooksLikeADriversAnswer) {
  const std::vector<ControlInfo> list = ListControls();
  // The pointer refers into `list`, so it holds only while that vector lives unchanged.
  auto find = [&list](std::uint32_t id) -> const ControlInfo* {
    for (const ControlInfo& c : list)
      if (c.id == id) return &c;
    return nullptr;
  };
  const ControlInfo* power = find(kControlPowerLineFrequency);
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(power->type, ControlType::kMenu);
  std::vector<std::string> items;
  for (const auto& item : power->menu) items.push_back(item.name);
  // The order matters because a menu control is set by index: four entries give 0 to 3, so the
  // cases below accept 2 and refuse 4.
  EXPECT_EQ(items, (std::vector<std::string>{"Disabled", "50 Hz", "60 Hz", "Auto"}));
  ASSERT_NE(find(kControlAutoExposure), nullptr);
  EXPECT_EQ(find(kControlAutoExposure)->type, ControlType::kBoolean);
  ASSERT_NE(find(kControlExposureAbsolute), nullptr);
  EXPECT_TRUE(find(kControlExposureAbsolute)->inactive) << "manual exposure is inactive while auto exposure is on";
  EXPECT_FALSE(find(kControlBrightness)->inactive);
  ASSERT_NE(find(kControlRestoreDefaults), nullptr);
  EXPECT_EQ(find(kControlRestoreDefaults)->type, ControlType::kButton);
  for (std::uint32_t id : {kControlBrightness, kControlContrast, kControlSaturation}) {
    ASSERT_NE(find(id), nullptr) << id;
    EXPECT_EQ(find(id)->value, find(id)->defaultValue);
  }
}

TEST_F(Controls, SetFollowsTheRules) {
  struct Case {
    const char* what;
    std::uint32_t id;
    int value;
    ControlResult result;
  };
  // The cases run in order on one table. Brightness is already 10 when 65 is refused, so it must
  // still read 10 afterwards, and the inactive case relies on the refused boolean having left auto
  // exposure on.
  const Case cases[] = {
      {"in range", kControlBrightness, 10, ControlResult::kOk},
      {"above the maximum", kControlBrightness, 65, ControlResult::kOutOfRange},
      {"below the minimum", kControlContrast, -1, ControlResult::kOutOfRange},
      {"a menu index", kControlPowerLineFrequency, 2, ControlResult::kOk},
      {"no such menu index", kControlPowerLineFrequency, 4, ControlResult::kOutOfRange},
      {"a boolean out of range", kControlAutoExposure, 2, ControlResult::kOutOfRange},
      {"inactive", kControlExposureAbsolute, 100, ControlResult::kInactive},
      {"no such control", 0x00980999, 0, ControlResult::kUnknownControl},
  };
  for (const Case& c : cases) {
    // Both reads start from the same number, so `before` and `after` agree for an id whose read
    // leaves the output untouched.
    int before = -1000;
    GetControl(c.id, &before);
    EXPECT_EQ(SetControl(c.id, c.value), c.result) << c.what;
    int after = -1000;
    GetControl(c.id, &after);
    EXPECT_EQ(after, c.result == ControlResult::kOk ? c.value : before) << c.what << ": only a success changes the value";
  }
  // Auto exposure off makes the manual exposure settable.
  ASSERT_EQ(SetControl(kControlAutoExposure, 0), ControlResult::kOk);
  EXPECT_EQ(SetControl(kControlExposureAbsolute, 100), ControlResult::kOk);
  int exposure = 0;
  EXPECT_EQ(GetControl(kControlExposureAbsolute, &exposure), ControlResult::kOk);
  EXPECT_EQ(exposure, 100);
  EXPECT_EQ(GetControl(kControlRestoreDefaults, &exposure), ControlResult::kWriteOnly);
}

TEST_F(Controls, TheButtonRestoresDefaults) {
  ASSERT_EQ(SetControl(kControlBrightness, 30), ControlResult::kOk);
  ASSERT_EQ(SetControl(kControlAutoExposure, 0), ControlResult::kOk);
  // A button is pressed by setting it; the value 0 passed here still triggers it.
  ASSERT_EQ(SetControl(kControlRestoreDefaults, 0), ControlResult::kOk);
  int brightness = -1, autoExposure = -1;
  GetControl(kControlBrightness, &brightness);
  GetControl(kControlAutoExposure, &autoExposure);
  EXPECT_EQ(brightness, 0);
  EXPECT_EQ(autoExposure, 1);
  // Auto exposure was switched off above, so this set is refused only if the button also brought
  // back the inactive flag.
  EXPECT_EQ(SetControl(kControlExposureAbsolute, 100), ControlResult::kInactive) << "flags follow the restored values";
}

}  // namespace
}  // namespace tarsel::camsim
