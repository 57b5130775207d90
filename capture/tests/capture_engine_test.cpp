#include "capture/tests/engine_fixture.h"

#include <QFileInfo>

namespace tarsel::test {
namespace {

TEST_F(EngineTest, PreviewDeliversFramesOfTheCurrentFormat) {
  Open();
  ASSERT_TRUE(IsGraphBuilt());
  ASSERT_TRUE(WaitForFrames(3));
  const PreviewFrame f = NewestPreviewFrame();
  EXPECT_EQ(f.image.format(), QImage::Format_BGR888);
  StreamFormat fmt;
  ASSERT_TRUE(GetCurrentStreamFormat(fmt));
  EXPECT_EQ(f.image.size(), QSize(fmt.width, fmt.height));
  EXPECT_GT(host_.framesReady, 0);
}

}  // namespace
}  // namespace tarsel::test
