#include "capture/tests/engine_fixture.h"

#include <QFileInfo>

#include "capture/live_engine.h"

namespace tarsel::test {
namespace {

TEST_F(EngineTest, PreviewDeliversFramesOfTheCurrentFormat) {
  Open();
  ASSERT_TRUE(IsGraphBuilt());
  ASSERT_TRUE(WaitForFrames(3));
  const PreviewFrame f = NewestPreviewFrame();
  // The window's own format, so that the view paints the sink's buffer as it is.
  EXPECT_EQ(f.image.format(), kPreviewImageFormat);
  StreamFormat fmt;
  ASSERT_TRUE(GetCurrentStreamFormat(fmt));
  EXPECT_EQ(f.image.size(), QSize(fmt.width, fmt.height));
  EXPECT_GT(host_.framesReady, 0);
}

// A view taken down late (its box was still open) closes its own engine, never the next view's.
TEST_F(EngineTest, AViewClosingLateLeavesItsSuccessorsEngineRunning) {
  RecordingHost successor;
  std::unique_ptr<LiveEngine> late = MakeLiveEngine(), current = MakeLiveEngine();
  late->Open(&host_, QRect(10, 20, 320, 240));
  current->Open(&successor, QRect(10, 20, 320, 240));
  ASSERT_NE(current->captureEngine(), late->captureEngine());
  ASSERT_EQ(current->captureEngine()->host(), &successor);
  late->Close();
  EXPECT_EQ(current->captureEngine()->host(), &successor);
  EXPECT_TRUE(current->IsGraphBuilt());
  const uint64_t seen = current->NewestFrame().sequence;
  EXPECT_TRUE(PumpUntil([&] { return current->NewestFrame().sequence > seen + 2; }));
  current->Close();
  EXPECT_EQ(current->captureEngine()->host(), nullptr);
  EXPECT_FALSE(current->IsGraphBuilt());
}

}  // namespace
}  // namespace tarsel::test
