// A recording made through the live view on the real capture engine and the simulated camera: the
// record dialog answered, the start prompt answered by the box recorder, the stop and the preview
// toggled with the view's own buttons.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>

#include "capture/devices/device_discovery.h"
#include "capture/engine/capture_engine.h"
#include "capture/ui/capture_dialogs.h"
#include "capture/ui/live_view.h"
#include "capture/tests/flash_and_beep.h"
#include "platform/paths.h"
#include "skin/skin_label.h"
#include "skin/view.h"
#include "tests/support/test_support.h"
#include "tools/camsim/camsim.h"

namespace tarsel {
namespace {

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
