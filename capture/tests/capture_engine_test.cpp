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

TEST_F(EngineTest, RecordsALimitedClipThatPlaysToItsLastFrame) {
  Open();
  ASSERT_TRUE(WaitForFrames(2));
  const QString avi = File("clip.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, true, 3));
  EXPECT_TRUE(IsRecording());
  ASSERT_TRUE(PumpUntil([] { return !IsRecording(); }, 30000));
  EXPECT_TRUE(IsGraphBuilt());
  const AviInfo info = InspectAvi(avi);
  ASSERT_TRUE(info.opened);
  EXPECT_NEAR(info.videoFrames, 90, 3);
  EXPECT_EQ(info.decodedLast, info.videoFrames);
  EXPECT_EQ(info.audioStreams, 1);
  EXPECT_EQ(info.audioCodec, "pcm_s16le");
  ASSERT_FALSE(host_.statuses.isEmpty());
  EXPECT_TRUE(host_.statuses.last().startsWith("Captured ")) << host_.statuses.last().toStdString();
}

}  // namespace
}  // namespace tarsel::test
