// A disk slower than the camera: the recording's writer is held to 4 MB/s while the camera sends
// 640x480 BGR (27.6 MB/s at 30 fps). Whatever the recording branch cannot write is left out of both
// streams alike, so the clip's picture and sound stay as long as each other and every flash stays
// with its beep; the final line counts the frames the file holds as captured and the rest as
// dropped, over the time between the start and the stop.
//
// Wrong implementations this fails on: leaky queues standing after the elements that keep the two
// streams in step (the picture loses what its queue drops while the sound keeps it all: 2 s of
// picture against 8 s of sound); a sound queue that drops what waits for a slow frame rate (at 1 fps
// it loses most of the sound); the final time computed from the frames and the rate (it then says
// 2.0 sec and 30.0 fps for an 8 s recording that held 61 frames).

#include <QRegularExpression>
#include <cmath>

#include "capture/tests/controlled_writer.h"
#include "capture/tests/engine_fixture.h"

namespace tarsel::test {
namespace {

struct SlowWriterCase {
  const char* name;
  int fps;
  int seconds;
};
void PrintTo(const SlowWriterCase& c, std::ostream* os) { *os << c.name; }

class SlowWriter : public EngineTest, public ::testing::WithParamInterface<SlowWriterCase> {
 protected:
  void SetUp() override {
    camsim::SetPattern(camsim::Pattern::kFlashAndBeep);
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    camsim::SetPattern(camsim::Pattern::kMoving);
  }
};

TEST_P(SlowWriter, KeepsPictureAndSoundTogether) {
  const SlowWriterCase& c = GetParam();
  ControlledWriter writer;
  writer.SlowTo(4e6);
  Open();
  ApplyStreamFormat(StreamFormat{"BGR", 640, 480, 0});
  ASSERT_TRUE(WaitForFrames(2));
  const QString avi = File("slow.avi");
  ASSERT_TRUE(RecordToFile(avi, c.fps, true, c.seconds));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, (c.seconds + 20) * 1000));
  ASSERT_TRUE(WaitUntilSettled(120000));
  const QString line = host_.statuses.last();

  const FlashesAndBeeps fb = AnalyseFlashesAndBeeps(avi);
  ASSERT_TRUE(fb.ok) << "no flash or no beep in the file; " << line.toStdString();
  ASSERT_NEAR(fb.fps, c.fps, 0.01);
  const double videoSeconds = double(fb.frames) / fb.fps;
  const double soundSeconds = double(fb.samples) / fb.rate;
  std::printf("%s: video %lld frames = %.3f s, sound %.3f s; %s\n", c.name, static_cast<long long>(fb.frames),
              videoSeconds, soundSeconds, qPrintable(line));
  EXPECT_NEAR(soundSeconds, videoSeconds, 1.0 / c.fps) << line.toStdString();
  double worst = 0;
  for (const FlashBeepPair& p : PairFlashesWithBeeps(fb)) {
    std::printf("  flash at frame %lld, beep %+.1f ms\n", static_cast<long long>(p.flashFrame), p.offsetMs);
    worst = std::max(worst, std::abs(p.offsetMs));
  }
  EXPECT_LE(worst, 1000.0 / c.fps) << line.toStdString();
  // Each flash has its beep and no beep lost its flash (a beep within the last frame may lack it). At
  // 1 fps every frame is a flash.
  const double flashes = c.fps == 1 ? double(fb.frames) : double(fb.flashFrames.size());
  EXPECT_LE(std::abs(flashes - double(fb.beepSamples.size())), 1.0);

  static const QRegularExpression re(QStringLiteral(
      "^Captured (\\d+) frames in (\\d+)\\.(\\d) sec \\((\\d+) dropped\\): (\\d+)\\.(\\d) fps (\\d+)\\.(\\d+) Meg/sec$"));
  const auto m = re.match(line);
  ASSERT_TRUE(m.hasMatch()) << line.toStdString();
  const int captured = m.captured(1).toInt(), dropped = m.captured(4).toInt();
  const double seconds = m.captured(2).toInt() + m.captured(3).toInt() / 10.0;
  const double fps = m.captured(5).toInt() + m.captured(6).toInt() / 10.0;
  EXPECT_EQ(captured, fb.frames) << line.toStdString();
  // The time limit stops on the first tick past it: the time is the recording's, whatever reached the
  // file.
  EXPECT_GE(seconds, c.seconds) << line.toStdString();
  EXPECT_LE(seconds, c.seconds + 1.0) << line.toStdString();
  EXPECT_NEAR(fps, captured / seconds, 0.15) << line.toStdString();
  // The camera's frames over that time are in the file or counted as dropped.
  EXPECT_NEAR(captured + dropped, c.fps * seconds, c.fps * 0.1 + 2) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rates, SlowWriter,
                         ::testing::Values(SlowWriterCase{"ThirtyFpsFor8s", 30, 8}, SlowWriterCase{"OneFpsFor10s", 1, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::test
