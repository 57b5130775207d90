// Faults of the capture engine found under stress: a writer that cannot keep up or stops, a camera
// that is slow to start or stops, formats that never deliver, pipelines and descriptors that must
// come back, the snapshot clip's race and state that must not outlive an engine.

#include <dirent.h>

#include <QDir>
#include <QRegularExpression>

#include "capture/tests/controlled_writer.h"
#include "capture/tests/engine_fixture.h"

namespace tarsel::test {
namespace {

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class EngineFaults : public EngineTest {
 protected:
  void TearDown() override {
    camsim::StallFrames(false);
    camsim::DelayFirstFrames(0, 0);
    camsim::RefuseStarts(0);
    camsim::SetVideoMode(camsim::VideoMode::kRaw);
    EngineTest::TearDown();
  }
};

// Before: the stop sent end-of-stream and waited for the file on the GUI thread, so a writer that
// stopped draining froze the window for as long as it stayed stopped, and the failed finalise was
// reported as a success.
TEST_F(EngineFaults, StopWithAStalledWriterReturnsAtOnceAndSaysTheClipMayBeIncomplete) {
  ControlledWriter writer;
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 320, 240, 0});
  ASSERT_TRUE(WaitForFrames(2));
  const QString avi = File("stalled.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, false, 0));
  PumpFor(1000);
  writer.Stall();
  ASSERT_TRUE(PumpUntil([&] { return writer.blocking(); }, 5000));
  // The stop returns while the writer is still stuck (a stop that waited would never return).
  EXPECT_TRUE(EndRecording());
  EXPECT_TRUE(writer.blocking());
  EXPECT_FALSE(IsRecording());
  EXPECT_TRUE(IsFinalising());
  // Refuses new work meanwhile.
  EXPECT_FALSE(RecordToFile(File("second.avi"), 30, false, 0));
  EXPECT_FALSE(TakeSnapshot(File("IMAGE01.BMP")));
  // The finalise gives up once nothing reached the file for a while, and the user hears of it while
  // the writer is still stuck.
  ASSERT_TRUE(PumpUntil([&] { return !host_.errors.isEmpty(); }, kFinaliseIdleMs + 10000));
  EXPECT_TRUE(writer.blocking());
  ASSERT_EQ(host_.errors.size(), 1);
  EXPECT_TRUE(host_.errors[0].contains("may be incomplete")) << host_.errors[0].toStdString();
  writer.Release();
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_TRUE(IsGraphBuilt());
  EXPECT_TRUE(WaitForFrames(2));
}

// Before: the recording queue blocked the camera's thread behind a slow writer, the watchdog took the
// silence for a lost device, and the recording ended with "Stopping Capture (Device Lost)".
TEST_F(EngineFaults, ASlowWriterDropsFramesAndCountsThemInsteadOfLosingTheCamera) {
  ControlledWriter writer;
  Open();
  ApplyStreamFormat(StreamFormat{"BGR", 640, 480, 0});  // about 27 MB/s
  ASSERT_TRUE(WaitForFrames(2));
  const QString avi = File("slow.avi");
  writer.SlowTo(4e6);
  ASSERT_TRUE(RecordToFile(avi, 30, false, 0));
  PumpFor(9000);
  EXPECT_TRUE(IsRecording());
  EXPECT_EQ(host_.lostReports, 0);
  EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
  // The preview kept running beside the slow writer.
  EXPECT_TRUE(WaitForFrames(5));
  writer.SlowTo(0);  // the disk catches up; the clip is finalised
  ASSERT_TRUE(EndRecording());
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
  static const QRegularExpression re("^Captured (\\d+) frames in [\\d.]+ sec \\((\\d+) dropped\\)");
  const auto m = re.match(host_.statuses.last());
  ASSERT_TRUE(m.hasMatch()) << host_.statuses.last().toStdString();
  // Frames the writer could not take count as dropped.
  EXPECT_GT(m.captured(2).toInt(), 30);
  const AviInfo info = InspectAvi(avi);
  ASSERT_TRUE(info.opened);
  EXPECT_GT(info.videoFrames, 10);
  EXPECT_EQ(info.decodedLast, info.videoFrames);
}

// Before: any camera whose first frame took more than 2 s was closed as lost.
TEST_F(EngineFaults, ALateFirstFrameIsNotALostDevice) {
  camsim::DelayFirstFrames(2500, 1);
  Open();
  ASSERT_TRUE(IsGraphBuilt());
  ASSERT_TRUE(PumpUntil([&] { return NewestPreviewFrame().sequence > 0; }, kFirstFrameMs + 2000));
  EXPECT_EQ(host_.lostReports, 0);
  EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
  EXPECT_TRUE(WaitForFrames(3));
}

// A camera that stops sending without an error is lost once it stayed silent long enough after its
// first frame; not before.
TEST_F(EngineFaults, ACameraSilentAfterItsFirstFramesIsLost) {
  host_.onToggle = [this] { CloseCaptureEngine(); };
  Open();
  ASSERT_TRUE(WaitForFrames(3));
  camsim::StallFrames(true);
  PumpFor(kSourceSilenceMs - 1500);
  EXPECT_EQ(host_.lostReports, 0);
  EXPECT_TRUE(IsGraphBuilt());
  ASSERT_TRUE(PumpUntil([&] { return host_.lostReports > 0; }, 5000));
  EXPECT_EQ(host_.errors, QStringList{"Stopping Capture (Device Lost)"});
  EXPECT_EQ(host_.toggles, 1);
  EXPECT_FALSE(IsGraphBuilt());
}

// A new format whose first frame never comes is given up silently: the preview returns in the
// format it had.
TEST_F(EngineFaults, ANewFormatThatNeverDeliversGoesBackToTheOldOne) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 320, 240, 0});
  ASSERT_TRUE(WaitForFrames(2));
  camsim::DelayFirstFrames(-1, 1);
  ApplyStreamFormat(StreamFormat{"BGR", 160, 120, 0});
  StreamFormat now;
  ASSERT_TRUE(PumpUntil([&] { return GetCurrentStreamFormat(now) && now.colourSpace == "I420"; }, kFirstFrameMs + 5000));
  EXPECT_EQ(now, (StreamFormat{"I420", 320, 240, 0}));
  ASSERT_TRUE(PumpUntil([&] { return NewestPreviewFrame().image.size() == QSize(320, 240); }, 10000));
  EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
  EXPECT_EQ(host_.lostReports, 0);
}

// A camera that never sends its first frame is tried twice, then given up with one message; a third
// start (which would work here) is never made.
TEST_F(EngineFaults, TwoFailedStartsInARowGiveUpWithOneMessage) {
  camsim::DelayFirstFrames(-1, 2);
  Open();
  ASSERT_TRUE(PumpUntil([&] { return !host_.errors.isEmpty(); }, 2 * kFirstFrameMs + 8000));
  EXPECT_EQ(host_.errors, QStringList{"Cannot start the camera preview"});
  EXPECT_FALSE(IsGraphBuilt());
  PumpFor(1500);
  EXPECT_EQ(NewestPreviewFrame().sequence, 0u);
  EXPECT_EQ(host_.errors.size(), 1);
  EXPECT_EQ(host_.lostReports, 0);
}

// A camera that refuses to start: the preview's change to PLAYING fails at once, as when another
// program holds the camera. A refused start is tried once more, like a start that never delivers; a
// second refusal in a row is told to the user and leaves nothing built, so the view's camera
// commands stay off. A new format the camera refuses is given up silently, the preview returning in
// the format it had.
// Wrong ways this catches: a refused play reported as previewing (even only until the bus is read);
// the refused pipeline kept as a built preview that never shows anything, or left alive beside the
// next one; giving up without the second try; a refused format change shown as an error or kept as
// the current format.
struct RefusedPlay {
  const char* name;
  bool afterFormatChange;  // the refusal comes with a format change, not at the opening
  int refusedStarts;       // kKeepsRefusing: every start the engine makes is refused
  bool previewingAtOnce;   // right after the call that met the refusal
  bool previewComesBack;   // in the format that ran before (at the opening: the camera's own)
};

constexpr int kKeepsRefusing = 1000;

void PrintTo(const RefusedPlay& c, std::ostream* os) { *os << c.name; }
std::string Describe(const StreamFormat& f) {
  return QString("%1 %2x%3").arg(f.colourSpace).arg(f.width).arg(f.height).toStdString();
}

class PlayRefused : public EngineFaults, public ::testing::WithParamInterface<RefusedPlay> {};

TEST_P(PlayRefused, EitherThePreviewRunsOrTheUserIsToldAndNothingStaysBuilt) {
  const RefusedPlay c = GetParam();
  StreamFormat before;
  if (c.afterFormatChange) {
    Open();
    before = StreamFormat{"I420", 320, 240, 0};
    ApplyStreamFormat(before);
    ASSERT_TRUE(WaitForFrames(2));
    camsim::RefuseStarts(c.refusedStarts);
    ApplyStreamFormat(StreamFormat{"BGR", 160, 120, 0});
  } else {
    camsim::RefuseStarts(c.refusedStarts);
    Open();
    ASSERT_TRUE(GetCurrentStreamFormat(before));
  }
  EXPECT_EQ(engine().flags().previewing, c.previewingAtOnce);
  StreamFormat now;
  ASSERT_TRUE(GetCurrentStreamFormat(now));
  EXPECT_EQ(now, before) << Describe(now);
  // Whatever the bus, the watchdog or the second try still do has had its time.
  PumpFor(1500);
  EXPECT_EQ(host_.lostReports, 0);
  EXPECT_EQ(host_.toggles, 0);
  if (c.previewComesBack) {
    EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
    EXPECT_EQ(engine().flags(), (EngineFlags{.previewGraphBuilt = true, .previewing = true}));
    ASSERT_TRUE(GetCurrentStreamFormat(now));
    EXPECT_EQ(now, before) << Describe(now);
    ASSERT_TRUE(WaitForFrames(2));
    EXPECT_EQ(NewestPreviewFrame().image.size(), QSize(before.width, before.height));
    EXPECT_EQ(CaptureEngine::LivePipelines(), 1);
  } else {
    EXPECT_EQ(host_.errors, QStringList{"Cannot start the camera preview"}) << host_.errors.join("|").toStdString();
    EXPECT_EQ(engine().flags(), EngineFlags{});
    EXPECT_FALSE(IsGraphBuilt());
    EXPECT_EQ(CaptureEngine::LivePipelines(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayRefused,
    ::testing::Values(RefusedPlay{"AtTheOpeningOnce", false, 1, false, true},
                      RefusedPlay{"AtTheOpeningAlways", false, kKeepsRefusing, false, false},
                      RefusedPlay{"NewFormat", true, 1, true, true},
                      RefusedPlay{"NewFormatAndTheOldOnceMore", true, 2, false, true},
                      RefusedPlay{"NewFormatAndTheOldAlways", true, kKeepsRefusing, false, false}),
    [](const ::testing::TestParamInfo<RefusedPlay>& info) { return std::string(info.param.name); });

// Before: every pipeline kept a reference of its own (its floating reference was shared, not sunk),
// and with it its bus's socket pair: format changes and preview toggles piled up pipelines and
// descriptors until the preview could no longer start.
TEST_F(EngineFaults, FormatChangesAndReopeningsLeaveNoPipelineOrDescriptorBehind) {
  Open();
  ASSERT_TRUE(WaitForFrames(1));
  CloseCaptureEngine();
  PumpFor(200);
  const int descriptors = OpenDescriptors();
  ASSERT_EQ(CaptureEngine::LivePipelines(), 0);
  const StreamFormat formats[] = {{"I420", 320, 240, 0}, {"BGR", 160, 120, 0}, {"YUY2", 352, 288, 0}};
  for (int round = 0; round < 6; ++round) {
    Open();
    for (const StreamFormat& f : formats) ApplyStreamFormat(f);
    ASSERT_TRUE(WaitForFrames(1));
    EXPECT_EQ(CaptureEngine::LivePipelines(), 1);
    CloseCaptureEngine();
  }
  PumpFor(200);
  EXPECT_EQ(CaptureEngine::LivePipelines(), 0);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// The snapshot clip's picture must be one that reached the file. Before, a frame was counted at the
// valve and the end of stream could overtake it on its way to the muxer: the clip then held only its
// header ("Fail to snapshot (No picture from the camera)"), about once in fifteen. 4 x 50 runs.
class ClipRace : public EngineFaults, public ::testing::WithParamInterface<int> {};

TEST_P(ClipRace, ClipSnapshotsAlwaysHoldTheirPicture) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  const int runs = 50;
  int written = 0;
  for (int i = 0; i < runs; ++i) {
    const QString bmp = File(QString("IMAGE%1.BMP").arg(i));
    ASSERT_TRUE(SnapshotViaClip(bmp)) << i;
    ASSERT_TRUE(WaitUntilSettled()) << i;
    if (host_.statuses.last() == QString("Snap shot has saved 'IMAGE%1.BMP' to Album Folder").arg(i) &&
        QFileInfo(bmp).size() == 54 + 480 * 120)
      ++written;
    else
      ADD_FAILURE() << "run " << i << ": " << host_.statuses.last().toStdString();
  }
  EXPECT_EQ(written, runs);
  EXPECT_TRUE(IsGraphBuilt());
}

INSTANTIATE_TEST_SUITE_P(FiftyRuns, ClipRace, ::testing::Values(1, 2, 3, 4));

// Frames the preview shows in `ms`.
int FramesIn(EngineTest& t, int ms) {
  const uint64_t start = t.NewestPreviewFrame().sequence;
  PumpFor(ms);
  return int(t.NewestPreviewFrame().sequence - start);
}

// Before: the frame rate of the last recording stayed in process-wide state, so the preview after a
// recording and a toggle ran at that rate, and a later recording from a camera that cannot give it
// failed.
TEST_F(EngineFaults, NothingOfARecordingOutlivesItsEngine) {
  WriteProfile("[CAPTURE_DEVICE]\nVideo=USB PC Camera\n");
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 320, 240, 0});
  ASSERT_TRUE(WaitForFrames(2));
  ASSERT_TRUE(RecordToFile(File("seven.avi"), 7, true, 2));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 30000));
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_TRUE(engine().applyFrameRate());
  // The preview toggle: a new opening starts from the defaults, at the camera's own rate.
  CloseCaptureEngine();
  Open();
  EXPECT_FALSE(engine().applyFrameRate());
  EXPECT_EQ(engine().frameRate(), 8.0);
  StreamFormat f;
  ASSERT_TRUE(GetCurrentStreamFormat(f));
  EXPECT_NE(f.frameRate, 7.0);
  ASSERT_TRUE(WaitForFrames(2));
  EXPECT_GT(FramesIn(*this, 2000), 30);  // 30 fps, not 8 or 7

  // A camera that only offers motion JPEG (and YUY2 up to 15 fps at this size) records at 30 with sound.
  CloseCaptureEngine();
  camsim::SetVideoMode(camsim::VideoMode::kMjpegOnly);
  camsim::UnplugCamera();
  camsim::PlugCamera();
  WriteProfile("[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=x\n");
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 320, 240, 0});
  ASSERT_TRUE(WaitForFrames(2));
  const QString avi = File("mjpeg.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, true, 2));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 30000));
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
  const AviInfo info = InspectAvi(avi);
  ASSERT_TRUE(info.opened);
  EXPECT_NEAR(info.fps, 30, 0.01);
  EXPECT_EQ(info.audioStreams, 1);
  EXPECT_EQ(info.pixelFormat, "yuv420p");
  EXPECT_GE(info.videoFrames, 50);
}

}  // namespace
}  // namespace tarsel::test
