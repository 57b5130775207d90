// Recordings made through the live view on the real capture engine and the simulated camera: the
// record dialog answered, the start prompt answered by the box recorder, the stop and the preview
// toggled with the view's own buttons.
//
// The disk watch ending a real recording: the watch is fed a free space that shrinks with the file's
// real growth, scaled so that a few megabytes of file count as the 3,950 MB the watch allows. The
// file it ends must be a finished AVI that plays to its end. (The watch's verdicts, its period and
// its messages are proved on a fake engine in live_view_test.cpp; this proves the stop itself.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <vector>

#include "capture/logic/avi_repair.h"
#include "capture/ui/capture_dialogs.h"
#include "capture/engine/capture_engine.h"
#include "capture/devices/device_discovery.h"
#include "capture/ui/live_view.h"
#include "capture/tests/avi_playback_check.h"
#include "capture/tests/flash_and_beep.h"
#include "platform/paths.h"
#include "skin/skin_label.h"
#include "skin/view.h"
#include "tests/support/test_support.h"
#include "tools/camsim/camsim.h"

namespace tarsel {
namespace {

// Each real megabyte the file grows counts as this many on the watched drive: the 3,950 MB shrink is
// then reached after about 4 MB of file (a little over a second of 320x240 I420 at 30 fps).
constexpr int64_t kScale = 1000;
constexpr int32_t kStartFreeMB = 100000;

int64_t SizeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int64_t(st.st_size) : 0;
}

class LiveViewRecording : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(camsim::Register()); }
  void SetUp() override {
    ASSERT_TRUE(test::WriteFile(ProfileFilePath(), "[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n"));
    QDir().mkpath(WorkFolder());
    SetLiveEngineFactoryForTesting({});  // the real engine
    CLiveView::ResetSavedStreamFormatForTesting();
    camsim::SetVideoMode(camsim::VideoMode::kRaw);
    RestartCaptureDeviceMonitor();
    camsim::PlugCamera();
    test::InstallMessageBoxRecorder();
    test::ClearShownBoxes();
  }
  void TearDown() override {
    view_.reset();
    CLiveView::SetFreeSpaceProbeForTesting({});
    CLiveView::SetDialogRunnerForTesting({});
    CLiveView::ResetSavedStreamFormatForTesting();
    EXPECT_TRUE(CaptureEngine::WaitForFinalisers(30000));
    camsim::UnplugCamera();
    test::PumpFor(50);
    EXPECT_EQ(CaptureEngine::LivePipelines(), 0);
  }
  // The record dialog answered with this clip, rate and limit (0: not limited).
  void AnswerRecordDialog(const QString& clip, int fps, int seconds) {
    CLiveView::SetDialogRunnerForTesting([clip, fps, seconds](QDialog& d) {
      if (auto* record = qobject_cast<CVideoRecordDlg*>(&d)) {
        record->fileEdit()->setText(clip);
        record->slider()->setValue(fps);
        if (seconds > 0) {
          record->limitedRadio()->click();
          record->secondsEdit()->setText(QString::number(seconds));
        } else {
          record->notLimitedRadio()->click();
        }
      }
      d.accept();
      return d.result();
    });
  }
  CLiveView& MakeView() {
    view_ = std::make_unique<CLiveView>();
    view_->OnInitialUpdate();
    view_->engine().ApplyStreamFormat(StreamFormat{QStringLiteral("I420"), 320, 240, 0});
    EXPECT_TRUE(test::PumpUntil([&] { return view_->engine().NewestFrame().image.width() == 320; }, 20000));
    return *view_;
  }
  int FramesIn(int ms) {
    const uint64_t start = view_->engine().NewestFrame().sequence;
    test::PumpFor(ms);
    return int(view_->engine().NewestFrame().sequence - start);
  }

  test::ScopedProgramFolder program_;
  QTemporaryDir target_;
  std::unique_ptr<CLiveView> view_;
};

TEST_F(LiveViewRecording, TheSizeStopEndsARealRecordingThatPlaysToItsEnd) {
  ASSERT_TRUE(target_.isValid());
  const QString clip = target_.filePath(QStringLiteral("LONGCLIP.AVI"));
  // Every reading the watch makes: the path it asked about and the free space it was told.
  struct Reading {
    QString path;
    int32_t freeMB;
  };
  std::vector<Reading> readings;
  CLiveView::SetFreeSpaceProbeForTesting([&](const QString& path) -> std::optional<int32_t> {
    const int32_t free = kStartFreeMB - int32_t(SizeOf(clip) * kScale >> 20);
    readings.push_back({path, free});
    return free;
  });
  CLiveView::SetDialogRunnerForTesting([&](QDialog& d) {
    if (auto* record = qobject_cast<CVideoRecordDlg*>(&d)) {
      record->fileEdit()->setText(clip);
      record->slider()->setValue(30);
      record->notLimitedRadio()->click();
    }
    d.accept();
    return d.result();
  });

  auto view = std::make_unique<CLiveView>();
  view->OnInitialUpdate();
  view->engine().ApplyStreamFormat(StreamFormat{QStringLiteral("I420"), 320, 240, 30});
  ASSERT_TRUE(test::PumpUntil([&] { return view->engine().NewestFrame().image.width() == 320; }, 20000));
  SendCommand(view.get(), kIdLiveRecord);
  ASSERT_TRUE(view->engine().IsRecording());
  ASSERT_TRUE(view->diskWatchRunning());
  EXPECT_EQ(view->startFreeMB(), kStartFreeMB);
  test::ClearShownBoxes();  // the start prompt

  // Nothing but the watch ends this recording (no time limit, no stop command): a watch that only
  // kills its timer, or never looks past the start, leaves it running here.
  ASSERT_TRUE(test::PumpUntil([&] { return !view->engine().IsRecording(); }, 60000))
      << readings.size() << " readings, the last " << (readings.empty() ? -1 : readings.back().freeMB);
  EXPECT_FALSE(view->diskWatchRunning());
  // It stopped at the first reading past a 3,950 MB shrink, not before (a watch counting in the wrong
  // unit, or comparing with a smaller allowance, stops early) and not a tick later.
  ASSERT_GE(readings.size(), 2u);
  const int32_t last = readings.back().freeMB, before = readings[readings.size() - 2].freeMB;
  EXPECT_GT(kStartFreeMB - last, kMaxRecordShrinkMegabytes);
  EXPECT_LE(kStartFreeMB - before, kMaxRecordShrinkMegabytes);
  // It watched the drive the clip goes to.
  for (const Reading& r : readings) EXPECT_EQ(QFileInfo(r.path).absolutePath(), target_.path()) << r.path.toStdString();
  // The user is told the clip reached its largest size (not that the disk is full).
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_TRUE(test::ShownBoxes()[0].text.startsWith(QStringLiteral("The clip has reached its largest size.")))
      << test::ShownBoxes()[0].text.toStdString();

  ASSERT_TRUE(test::PumpUntil([&] { return !view->engine().IsFinalising(); }, 30000));
  const QString finalText = view->statusLabel()->LatestStatus();  // it may wait out an announcement
  view.reset();
  ASSERT_TRUE(CaptureEngine::WaitForFinalisers(30000));

  // The file was finalised (a watch that tore the recording down without its end leaves a header
  // with the sizes of an empty file and no index), and FFmpeg plays every frame and sample its
  // headers claim, to its end.
  const std::string path = QFile::encodeName(clip).toStdString();
  EXPECT_EQ(JudgeAvi(path), AviState::Finished);
  const test::AviHeaderCounts h = test::ReadAviHeaderCounts(path);
  const test::PlayedAvi played = test::PlayAviToEnd(path);
  std::string why;
  EXPECT_TRUE(test::PlaysAsClaimed(h, played, &why)) << why;
  EXPECT_GE(played.videoFrames, 30) << "about a second of pictures at least";
  EXPECT_TRUE(h.hasAudio);
  EXPECT_GT(played.audioSamples, 0);
  EXPECT_EQ(played.width, 320);
  // The final statistics count the frames the file holds.
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^Captured (\\d+) frames in ")).match(finalText);
  ASSERT_TRUE(m.hasMatch()) << finalText.toStdString();
  EXPECT_EQ(m.captured(1).toLongLong(), played.videoFrames);

  // A finished file is never rewritten by the repair pass.
  const int64_t size = SizeOf(clip);
  EXPECT_EQ(RepairAvi(path).result, RepairResult::NotNeeded);
  EXPECT_EQ(SizeOf(clip), size);
}

// After a recording at 7 fps, the preview switched off and on with the view's own button runs at the
// camera's rate again (a mend: it stayed at the recording's rate). Wrong: the view keeps the format it
// read with the recording's rate and applies it on the way back (14 frames in 2 s instead of 60), or
// the engine builds the preview at the recording's rate.
TEST_F(LiveViewRecording, PreviewAfterASevenFpsRecordingRunsAtTheCamerasRate) {
  CLiveView& view = MakeView();
  const int before = FramesIn(2000);
  ASSERT_GT(before, 45) << "the camera's own rate is 30 fps";
  AnswerRecordDialog(target_.filePath("SEVEN.AVI"), 7, 2);
  SendCommand(&view, kIdLiveRecord);
  ASSERT_TRUE(view.engine().IsRecording());
  ASSERT_TRUE(test::PumpUntil([&] { return !view.engine().IsRecording() && !view.engine().IsFinalising(); }, 30000));
  // Back from the recording in the same engine, and through the preview button: off, then on.
  ASSERT_TRUE(test::PumpUntil([&] { return view.engine().IsGraphBuilt(); }, 10000));
  EXPECT_GT(FramesIn(2000), 45);
  SendCommand(&view, kIdLivePreview);
  ASSERT_FALSE(view.engineActive());
  SendCommand(&view, kIdLivePreview);
  ASSERT_TRUE(view.engineActive());
  ASSERT_TRUE(test::PumpUntil([&] { return view.engine().NewestFrame().image.width() == 320; }, 20000));
  EXPECT_GT(FramesIn(2000), 45);
}

// The stop is said at once, and the final figures once the file is finalised; the line then shows the
// figures. Wrong: reading the status line at the stop, which since the file is finalised later holds
// "Stopping capture..." ("Recording stopped: Stopping capture..."), or never saying the figures.
TEST_F(LiveViewRecording, TheStopIsSaidAndThenItsFigures) {
  CLiveView& view = MakeView();
  AnswerRecordDialog(target_.filePath("STOPPED.AVI"), 30, 0);
  SendCommand(&view, kIdLiveRecord);
  ASSERT_TRUE(view.engine().IsRecording());
  test::PumpFor(1200);
  SendCommand(&view, kIdLiveStopRecord);
  const QString said = view.statusLabel()->text();
  EXPECT_EQ(said, "Recording stopped");
  EXPECT_FALSE(said.contains("Stopping")) << said.toStdString();
  ASSERT_TRUE(test::PumpUntil([&] { return view.statusLabel()->text().startsWith("Recording stopped: Captured "); }, 30000))
      << view.statusLabel()->text().toStdString();
  const QString figures = view.statusLabel()->text().mid(QStringLiteral("Recording stopped: ").size());
  EXPECT_TRUE(figures.contains(" sec (") && figures.contains(" fps ")) << figures.toStdString();
  EXPECT_EQ(view.statusLabel()->LatestStatus(), figures);
  ASSERT_TRUE(test::PumpUntil([&] { return view.statusLabel()->text() == figures; }, 5000));
}

}  // namespace
}  // namespace tarsel
