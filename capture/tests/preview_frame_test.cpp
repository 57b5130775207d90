#include <chrono>

#include "capture/tests/engine_fixture.h"

namespace tarsel::test {
namespace {

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST_F(EngineTest, PreviewFramesCarryTheCameraNumberAndTheirArrival) {
  const int64_t before = SteadyUs();
  Open();
  ASSERT_TRUE(WaitForFrames(3));
  const PreviewFrame a = NewestPreviewFrame();
  const PreviewFrame again = NewestPreviewFrame();
  const int64_t after = SteadyUs();
  EXPECT_NE(a.cameraFrame, ~uint64_t{0});
  EXPECT_GE(a.arrivedUs, before);
  EXPECT_LE(a.arrivedUs, after);
  // The arrival belongs to the frame, not to the moment it is read.
  if (again.sequence == a.sequence) {
    EXPECT_EQ(again.arrivedUs, a.arrivedUs);
  }

  ASSERT_TRUE(WaitForFrames(3));
  const PreviewFrame b = NewestPreviewFrame();
  EXPECT_GT(b.arrivedUs, a.arrivedUs);
  // Frames dropped on the way to the preview still count on the camera.
  EXPECT_GE(b.cameraFrame - a.cameraFrame, b.sequence - a.sequence);
}

}  // namespace
}  // namespace tarsel::test
