// The main frame following the simulated dual-mode camera: its disk and its webcam are plugged and
// pulled through the same seams the demo uses (the fake sysroot, the webcam simulator's control file,
// the device-event file), and the live view runs on the real capture engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include "album/camera_drives.h"
#include "album/dsc_view.h"
#include "app/main_frame.h"
#include "capture/ui/capture_dialogs.h"
#include "capture/engine/capture_engine.h"
#include "capture/ui/controls_dialog.h"
#include "capture/devices/device_discovery.h"
#include "capture/engine/camera_choice.h"
#include "capture/ui/live_view.h"
#include "capture/tests/engine_fixture.h"
#include "imaging/install.h"
#include "platform/paths.h"
#include "platform/platform_family.h"
#include "skin/skin_label.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/e2e/main_frame_fixture.h"
#include "tests/support/modal_script.h"
#include "tests/support/test_support.h"
#include "tools/camsim/camsim.h"
#include "tools/cardgen/simcard.h"

namespace tarsel {
namespace {

// The engine of the live view the frame shows now (each view owns its own).
CLiveView* ShownLiveView() {
  auto* frame = qobject_cast<CMainFrame*>(AppMainWindow());
  return frame ? qobject_cast<CLiveView*>(frame->currentView()) : nullptr;
}
bool IsGraphBuilt() {
  CLiveView* live = ShownLiveView();
  return live && live->engine().IsGraphBuilt();
}
bool IsRecording() {
  CLiveView* live = ShownLiveView();
  return live && live->engine().IsRecording();
}
bool IsFinalising() {
  CLiveView* live = ShownLiveView();
  return live && live->engine().IsFinalising();
}
PreviewFrame NewestPreviewFrame() {
  CLiveView* live = ShownLiveView();
  return live ? live->engine().NewestFrame() : PreviewFrame{};
}

// Answers the record dialog: limited to `seconds` when positive, not limited otherwise.
CLiveView::DialogRunner RecordAnswer(int seconds) {
  return [seconds](QDialog& d) {
    if (auto* record = qobject_cast<CVideoRecordDlg*>(&d); record && seconds > 0) {
      record->limitedRadio()->click();
      record->secondsEdit()->setText(QString::number(seconds));
    }
    d.accept();
    return d.result();
  };
}

// Counts the commands the views post to the frame.
class CommandCounter : public QObject {
 public:
  QList<int> seen;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == CommandEvent::Type()) seen << static_cast<CommandEvent*>(e)->id();
    return false;
  }
};

class LiveEndToEnd : public test::MainFrameTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(camsim::Register()); }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MainFrameTest::SetUp());
    ASSERT_TRUE(test::WriteFile(card_.path() + "/DCIM/100MEDIA/notes.txt", "camera notes"));

    const simcard::CameraPaths paths = simcard::CameraPathsBelow(world_.path().toStdString());
    camera_ = std::make_unique<simcard::SimulatedCamera>(paths, test::CameraDisk(card_.path()));
    qputenv("TARSEL_SYSROOT", QByteArray::fromStdString(paths.sysroot));
    qputenv("TARSEL_DEVICE_EVENTS", QByteArray::fromStdString(paths.eventFile));
    ASSERT_TRUE(test::WriteFile(QString::fromStdString(paths.eventFile), ""));
    camsim::SetControlFile(paths.webcamControl.c_str());
    camsim::UnplugCamera();
    RestartCaptureDeviceMonitor();
    ASSERT_TRUE(camera_->InsertDisk());

    RegisterViewClass(QStringLiteral("CLiveView"), [](QWidget* parent) -> CSkinView* { return new CLiveView(parent); });
    test::ClearShownBoxes();
  }

  void TearDown() override {
    MainFrameTest::TearDown();
    CLiveView::SetDialogRunnerForTesting({});
    UnregisterViewClass(QStringLiteral("CLiveView"));
    camsim::SetControlFile("");
    camsim::UnplugCamera();
    qunsetenv("TARSEL_DEVICE_EVENTS");
  }

  void Start() {
    FrameQueries queries = test::ProgramFrameQueries();
    queries.isGraphBuilt = [] { return IsGraphBuilt(); };
    ASSERT_NO_FATAL_FAILURE(LoadMainFrame(queries));
    frame_->installEventFilter(&commands_);
    frame_->show();
  }

  QString ViewClass() const { return frame_->currentView() ? frame_->currentView()->ViewClassName() : QString(); }
  CLiveView* Live() const { return qobject_cast<CLiveView*>(frame_->currentView()); }
  bool PreviewRuns() const {
    const uint64_t start = NewestPreviewFrame().sequence;
    return test::PumpUntil([&] { return IsGraphBuilt() && NewestPreviewFrame().sequence >= start + 3; }, 20000);
  }
  // The webcam appears; the frame's next tick switches to the live view.
  void PlugWebcamAndTick() {
    ASSERT_TRUE(camera_->PlugWebcam());
    ASSERT_TRUE(test::PumpUntil([] { return IsPcCameraPresent(); }, 20000));
    frame_->logic().OnTick();
    ASSERT_EQ(ViewClass(), "CLiveView");
    ASSERT_TRUE(PreviewRuns());
  }

  QTemporaryDir card_;
  QTemporaryDir world_;
  std::unique_ptr<simcard::SimulatedCamera> camera_;
  CommandCounter commands_;
};

TEST_F(LiveEndToEnd, FollowsTheCameraThroughSnapshotRecordingLossAndBack) {
  Start();
  ASSERT_EQ(ViewClass(), "CDscView");

  // The camera switches to its webcam personality: one tick later the live view previews it.
  ASSERT_TRUE(camera_->PullDisk());
  PlugWebcamAndTick();
  CLiveView* live = Live();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(frame_->size(), live->size());

  // Snapshot into the album.
  EXPECT_TRUE(SendCommand(live, kIdLiveSnapshot));
  const QString image = JoinPath(WorkFolder(), "IMAGE01.BMP");
  EXPECT_TRUE(QImage(image).width() > 0) << image.toStdString();
  EXPECT_EQ(live->statusLabel()->text(), "Snap shot has saved 'IMAGE01.BMP' to Album Folder");

  // A recording limited to 3 seconds ends by itself and plays.
  CLiveView::SetDialogRunnerForTesting(RecordAnswer(3));
  EXPECT_TRUE(SendCommand(live, kIdLiveRecord));
  ASSERT_TRUE(IsRecording());
  EXPECT_TRUE(live->diskWatchRunning());
  ASSERT_TRUE(test::PumpUntil([] { return !IsRecording() && !IsFinalising(); }, 30000));
  const test::AviInfo first = test::InspectAvi(JoinPath(WorkFolder(), "VIDEO01.AVI"));
  EXPECT_TRUE(first.opened);
  EXPECT_GE(first.videoFrames, 15);  // 3 s at 7 fps, with slack for a loaded machine
  EXPECT_EQ(first.decodedLast, first.videoFrames);
  test::PumpUntil([&] { return !live->diskWatchRunning(); }, 5000);
  EXPECT_FALSE(live->diskWatchRunning());

  // The webcam is pulled while recording: one message, a clip that plays, the preview stopped.
  CLiveView::SetDialogRunnerForTesting(RecordAnswer(0));
  EXPECT_TRUE(SendCommand(live, kIdLiveRecord));
  ASSERT_TRUE(IsRecording());
  test::PumpFor(1500);
  test::ClearShownBoxes();
  commands_.seen.clear();
  ASSERT_TRUE(camera_->PullWebcam());
  ASSERT_TRUE(test::PumpUntil([&] { return !IsRecording() && !live->engineActive(); }, 20000));
  test::PumpFor(600);  // the removal's device events reach the frame
  EXPECT_EQ(ViewClass(), "CLiveView");
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_EQ(test::ShownBoxes()[0].text, "Stopping Capture (Device Lost)");
  // One as the preview stopped, and one more if the search for the camera that follows the removal
  // has already started and given up (how far it got depends on the machine's speed).
  EXPECT_GE(commands_.seen.count(kIdPreviewStopped), 1);
  EXPECT_LE(commands_.seen.count(kIdPreviewStopped), 2);
  ASSERT_TRUE(CaptureEngine::WaitForFinalisers(30000));
  const test::AviInfo second = test::InspectAvi(JoinPath(WorkFolder(), "VIDEO02.AVI"));
  EXPECT_TRUE(second.opened);
  EXPECT_GT(second.videoFrames, 0);
  EXPECT_EQ(second.decodedLast, second.videoFrames);

  // Plugged again: the frame's device-change handling brings the preview back, in the same view.
  ASSERT_TRUE(camera_->PlugWebcam());
  ASSERT_TRUE(test::PumpUntil([&] { return live->engineActive() && IsGraphBuilt(); }, 20000));
  EXPECT_EQ(Live(), live);
  EXPECT_TRUE(PreviewRuns());
  EXPECT_FALSE(frame_->logic().captureDeviceLost());

  // Back to the disk personality while the preview is off: the disk view returns.
  ASSERT_TRUE(camera_->InsertDisk());
  EXPECT_TRUE(SendCommand(live, kIdLivePreview));
  EXPECT_FALSE(IsGraphBuilt());
  ASSERT_TRUE(test::PumpUntil([&] { return ViewClass() == "CDscView"; }, 20000));
}

// Once the search for the lost camera has given up, the loss is over for the frame too: a later
// device change of some other USB device (a memory stick) leaves alone the preview the user switched
// on again. Wrong: leaving the frame's lost flag set, so that change restarts, that is closes, it.
TEST_F(LiveEndToEnd, AfterTheSearchGaveUpAnotherUsbDeviceLeavesThePreviewAlone) {
  Start();
  ASSERT_TRUE(camera_->PullDisk());
  PlugWebcamAndTick();
  CLiveView* live = Live();
  ASSERT_NE(live, nullptr);
  test::ClearShownBoxes();
  commands_.seen.clear();
  ASSERT_TRUE(camera_->PullWebcam());
  ASSERT_TRUE(test::PumpUntil([&] { return !live->engineActive(); }, 20000));
  test::PumpFor(1000);  // the removal's device events reach the frame
  // The removal may have reached the frame before the loss did, and been ignored: one more device
  // change while the loss is pending makes the frame ask the view to restart. The camera is not
  // there, so the view searches for it a while and gives up, telling the frame the preview stopped.
  if (frame_->logic().captureDeviceLost()) frame_->logic().OnDeviceChange(kDeviceNodesChanged, kPlatformNT);
  ASSERT_TRUE(test::PumpUntil([&] { return commands_.seen.count(kIdPreviewStopped) >= 2 && !live->lookingForCamera(); },
                              20000))
      << commands_.seen.size();
  QApplication::processEvents();
  EXPECT_FALSE(frame_->logic().captureDeviceLost());
  EXPECT_EQ(ViewClass(), "CLiveView");

  // The user switches the preview on again (nothing to show yet), then plugs in a memory stick.
  EXPECT_TRUE(SendCommand(live, kIdLivePreview));
  ASSERT_TRUE(live->engineActive());
  {
    QFile events(QString::fromStdString(simcard::CameraPathsBelow(world_.path().toStdString()).eventFile));
    ASSERT_TRUE(events.open(QIODevice::Append));
    events.write("add\n");
  }
  test::PumpFor(2000);
  EXPECT_TRUE(live->engineActive());
  EXPECT_EQ(Live(), live);
}

// The record dialog is open, in its own loop, when the frame switches away (the preview toggled off,
// the camera turned into a disk). Wrong implementations this catches: a dialog without a parent (or
// parented to the frame), which nothing closes, so it stays the active modal window over the DSC
// view; a test that answered the dialog through the test runner could not see that.
TEST_F(LiveEndToEnd, ViewGoesWhileItsDialogIsOpen) {
  Start();
  ASSERT_TRUE(camera_->PullDisk());
  PlugWebcamAndTick();
  QPointer<CLiveView> live = Live();
  test::ModalScript script;
  bool dialogShown = false;
  script
      .When([] { return test::VisibleDialog<CVideoRecordDlg>() != nullptr; },
            [&] {
              dialogShown = true;
              EXPECT_TRUE(camera_->InsertDisk());
              PostCommand(live, kIdLivePreview);  // as the frame's toggle would arrive
              EXPECT_TRUE(camera_->PullWebcam());
            })
      .When([&] { return ViewClass() == "CDscView" && test::VisibleDialogs().isEmpty(); }, [] {});
  script.Start();
  EXPECT_TRUE(SendCommand(live, kIdLiveRecord));
  ASSERT_TRUE(test::PumpUntil([&] { return script.finished() || script.timedOut(); }, 40000));
  EXPECT_TRUE(dialogShown);
  EXPECT_TRUE(script.closedAtDeadline().isEmpty()) << script.closedAtDeadline().join(" | ").toStdString();
  EXPECT_FALSE(IsRecording());
  // A view the frame dropped goes once control is back in the event loop.
  ASSERT_TRUE(test::PumpUntil([&] { return live.isNull(); }, 5000));
  EXPECT_EQ(ViewClass(), "CDscView");
  EXPECT_FALSE(IsGraphBuilt());
  EXPECT_EQ(CaptureEngine::LivePipelines(), 0);
}

// A dialog of the live view, the command that opens it, and how to find it while it runs.
struct LiveDialog {
  const char* name;
  int command;
  std::function<QDialog*()> find;
};

LiveDialog Dialogs(const std::string& name) {
  const LiveDialog all[] = {
      {"Record", kIdLiveRecord, [] { return test::VisibleDialog<CVideoRecordDlg>(); }},
      {"Format", kIdLiveFormat, [] { return test::VisibleDialog<CMyPropSheet>(); }},
      {"Source", kIdLiveSource, [] { return test::VisibleDialog<ControlsDialog>(); }},
      {"Settings", kIdLiveSetting, [] { return test::VisibleDialog<CSettings>(); }},
  };
  for (const LiveDialog& d : all)
    if (name == d.name) return d;
  return all[0];
}

// Real message boxes, in their own loops: only the script answers them.
class LiveDialogsEndToEnd : public LiveEndToEnd {
 protected:
  void SetUp() override {
    LiveEndToEnd::SetUp();
    SetMessageBoxHandler({});
  }
  void TearDown() override {
    test::InstallMessageBoxRecorder();
    LiveEndToEnd::TearDown();
  }
  // The webcam personality, previewing in the live view.
  void StartPreviewing() {
    Start();
    ASSERT_TRUE(camera_->PullDisk());
    PlugWebcamAndTick();
  }
};

const char kLost[] = "Stopping Capture (Device Lost)";

class EachLiveDialog : public LiveDialogsEndToEnd, public ::testing::WithParamInterface<std::string> {};
class EachCameraDialog : public LiveDialogsEndToEnd, public ::testing::WithParamInterface<std::string> {};

// The camera turns into a disk while one of the live view's dialogs runs its loop: the dialog goes
// (with the camera, or with the view), the user answers the box that says the camera was lost (when
// the engine was running to see it), the DSC view is shown with nothing modal over it, and the
// dropped view's engine stays closed even if the dialog was answered afterwards. Wrong
// implementations this catches: a sheet built without a parent or a controls dialog owned by the
// frame (left open over the loss box and the DSC view: the deadline has to close it); a settings
// sheet whose answer reopens the engine for the dropped view.
TEST_P(EachLiveDialog, CameraTurnsIntoADiskWhileTheDialogIsOpen) {
  const LiveDialog dialog = Dialogs(GetParam());
  StartPreviewing();
  QPointer<CLiveView> live = Live();
  QPointer<QDialog> shown;
  bool dialogGoneBeforeTheBox = true;
  test::ModalScript script;
  script
      .When([&] { return (shown = dialog.find()) != nullptr; },
            [&] {
              EXPECT_TRUE(camera_->PullWebcam());
              EXPECT_TRUE(camera_->InsertDisk());
            })
      .When([&] { return test::VisibleBox(QString::fromLatin1(kLost)) != nullptr || ViewClass() == "CDscView"; },
            [&] {
              if (QMessageBox* box = test::VisibleBox(QString::fromLatin1(kLost))) {
                dialogGoneBeforeTheBox = shown.isNull() || !shown->isVisible();
                box->button(QMessageBox::Ok)->click();
              }
            })
      .When([&] { return ViewClass() == "CDscView"; },
            [&] {
              // The user answers whatever is still open over the DSC view.
              if (shown && shown->isVisible()) shown->accept();
            })
      .When([] { return test::VisibleDialogs().isEmpty(); }, [] {});
  script.Start();
  EXPECT_TRUE(SendCommand(live, dialog.command));
  // Read before the frame's next tick deletes the dropped view: its engine stayed closed.
  EXPECT_FALSE(live && live->engineActive() && ViewClass() == "CDscView");
  ASSERT_TRUE(test::PumpUntil([&] { return script.finished() || script.timedOut(); }, 60000));
  script.Stop();
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(dialogGoneBeforeTheBox);
  EXPECT_TRUE(script.closedAtDeadline().isEmpty()) << script.closedAtDeadline().join(" | ").toStdString();
  EXPECT_TRUE(shown.isNull() || !shown->isVisible());
  EXPECT_EQ(ViewClass(), "CDscView");
  // The dropped view did not reopen its engine, whatever the dialog answered.
  EXPECT_TRUE(live.isNull() || !live->engineActive());
  ASSERT_TRUE(test::PumpUntil([&] { return live.isNull(); }, 5000));
  EXPECT_EQ(CaptureEngine::LivePipelines(), 0);
}

// The camera is pulled while a dialog that needs it runs its loop, and plugged back while the box
// that says it was lost is open. The dialog goes before that box is shown; the box goes when the
// camera comes back, unanswered, and the preview runs again in the same view. Wrong implementations
// this catches: a dialog left open under the box (its OK would do nothing; the controls dialog would
// drive the replugged camera through its old binding); a box left open over the running preview; a
// preview that stays off because the camera returned while the box was open.
TEST_P(EachCameraDialog, CameraLostWhileTheDialogIsOpenAndBackWhileItsBoxIsOpen) {
  const LiveDialog dialog = Dialogs(GetParam());
  StartPreviewing();
  QPointer<CLiveView> live = Live();
  QPointer<QDialog> shown;
  bool dialogGoneBeforeTheBox = false;
  test::ModalScript script;
  script.When([&] { return (shown = dialog.find()) != nullptr; }, [&] { EXPECT_TRUE(camera_->PullWebcam()); })
      .When([] { return test::VisibleBox(QString::fromLatin1(kLost)) != nullptr; },
            [&] {
              dialogGoneBeforeTheBox = shown.isNull() || !shown->isVisible();
              EXPECT_TRUE(camera_->PlugWebcam());
            })
      .When([&] { return test::VisibleDialogs().isEmpty() && IsGraphBuilt(); }, [] {});
  script.Start();
  EXPECT_TRUE(SendCommand(live, dialog.command));
  // Read before the frame's next tick deletes the dropped view: its engine stayed closed.
  EXPECT_FALSE(live && live->engineActive() && ViewClass() == "CDscView");
  ASSERT_TRUE(test::PumpUntil([&] { return script.finished() || script.timedOut(); }, 60000));
  script.Stop();
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(dialogGoneBeforeTheBox);
  EXPECT_TRUE(script.closedAtDeadline().isEmpty()) << script.closedAtDeadline().join(" | ").toStdString();
  EXPECT_EQ(Live(), live.data());
  EXPECT_TRUE(PreviewRuns());
  EXPECT_TRUE(test::VisibleDialogs().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(LiveEndToEnd, EachLiveDialog, ::testing::Values("Record", "Format", "Source", "Settings"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(LiveEndToEnd, EachCameraDialog, ::testing::Values("Record", "Format", "Source"),
                         [](const auto& info) { return info.param; });

// Settings has the engine closed while it runs: nothing there needs the camera, and the camera's
// loss is not seen. Its part of the loss test is this: the sheet answered while the camera is away,
// the camera plugged afterwards. Wrong implementation this catches: a reopened engine without a
// camera that waits for nothing, so the preview never comes back.
TEST_F(LiveDialogsEndToEnd, SettingsAnsweredWhileTheCameraIsAwayPreviewsWhenItReturns) {
  StartPreviewing();
  QPointer<CLiveView> live = Live();
  test::ModalScript script;
  script.When([] { return test::VisibleDialog<CSettings>() != nullptr; }, [&] { EXPECT_TRUE(camera_->PullWebcam()); })
      .Wait(1000)
      .Then([] {
        if (CSettings* sheet = test::VisibleDialog<CSettings>()) sheet->okButton()->click();
      });
  script.Start();
  EXPECT_TRUE(SendCommand(live, kIdLiveSetting));
  ASSERT_TRUE(test::PumpUntil([&] { return script.finished() || script.timedOut(); }, 30000));
  EXPECT_TRUE(script.closedAtDeadline().isEmpty()) << script.closedAtDeadline().join(" | ").toStdString();
  EXPECT_TRUE(live->engineActive());
  EXPECT_FALSE(IsGraphBuilt());
  test::PumpFor(1000);
  ASSERT_TRUE(camera_->PlugWebcam());
  EXPECT_TRUE(PreviewRuns());
  EXPECT_EQ(Live(), live.data());
}

// The preview switched on while the camera is away. Wrong implementation this catches: an engine
// opened without a camera that nothing reopens, so the user has to press Preview twice.
TEST_F(LiveDialogsEndToEnd, PreviewSwitchedOnWhileTheCameraIsAwayPreviewsWhenItReturns) {
  StartPreviewing();
  CLiveView* live = Live();
  EXPECT_TRUE(SendCommand(live, kIdLivePreview));
  ASSERT_TRUE(camera_->PullWebcam());
  test::PumpFor(1500);
  EXPECT_TRUE(SendCommand(live, kIdLivePreview));
  EXPECT_TRUE(live->engineActive());
  EXPECT_FALSE(IsGraphBuilt());
  test::PumpFor(1000);
  ASSERT_TRUE(camera_->PlugWebcam());
  EXPECT_TRUE(PreviewRuns());
  EXPECT_EQ(Live(), live);
  // Switched off by the user, it stays off through the camera's next return.
  EXPECT_TRUE(SendCommand(live, kIdLivePreview));
  ASSERT_TRUE(camera_->PullWebcam());
  test::PumpFor(1500);
  ASSERT_TRUE(camera_->PlugWebcam());
  test::PumpFor(3000);
  EXPECT_FALSE(live->engineActive());
  EXPECT_FALSE(IsGraphBuilt());
}

// The start prompt is a box of the engine: the camera pulled while it is open ends the start, the
// prompt goes before the loss box, and both are gone once the camera is back and previewing. Wrong
// implementations this catches: a prompt left open under the loss box (its OK then does nothing and
// says nothing); a preview reopened under the prompt or not at all; the microphone's failure, which
// the pull causes too and which often reaches the engine first, taken for the cause ("Cannot start
// the microphone" and "Cannot start the camera preview" in place of the loss box, and left open when
// the camera is back). The capture engine's tests fix each order of those events; this one runs
// them as the threads happen to order them.
TEST_F(LiveDialogsEndToEnd, CameraLostWhileTheStartPromptIsOpenAndBackWhileItsBoxIsOpen) {
  ASSERT_TRUE(QDir().mkpath(WorkFolder()));
  StartPreviewing();
  QPointer<CLiveView> live = Live();
  const QString prompt = QStringLiteral("Press OK to start capture image!");
  bool promptGoneBeforeTheBox = false;
  uint64_t framesAtThePrompt = 0;
  test::ModalScript script;
  script
      .When([] { return test::VisibleDialog<CVideoRecordDlg>() != nullptr; },
            [] { test::VisibleDialog<CVideoRecordDlg>()->accept(); })
      .When([&] { return test::VisibleBox(prompt) != nullptr; },
            [&] { framesAtThePrompt = NewestPreviewFrame().sequence; })
      // Pulled once the recording graph shows pictures: the microphone may or may not be running yet.
      .When([&] { return NewestPreviewFrame().sequence > framesAtThePrompt + 2; },
            [&] { EXPECT_TRUE(camera_->PullWebcam()); })
      .When([] { return test::VisibleBox(QString::fromLatin1(kLost)) != nullptr; },
            [&] {
              promptGoneBeforeTheBox = test::VisibleBox(prompt) == nullptr;
              EXPECT_TRUE(camera_->PlugWebcam());
            })
      .When([&] { return test::VisibleDialogs().isEmpty() && IsGraphBuilt(); }, [] {});
  script.Start();
  EXPECT_TRUE(SendCommand(live, kIdLiveRecord));
  ASSERT_TRUE(test::PumpUntil([&] { return script.finished() || script.timedOut(); }, 60000));
  script.Stop();
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(promptGoneBeforeTheBox);
  EXPECT_TRUE(script.closedAtDeadline().isEmpty()) << script.closedAtDeadline().join(" | ").toStdString();
  EXPECT_FALSE(IsRecording());
  EXPECT_TRUE(PreviewRuns());
  // The failed start left no clip behind.
  ASSERT_TRUE(CaptureEngine::WaitForFinalisers(30000));
}

// Pulled and plugged ten times, 0.4 s apart, with every box left to the product: a camera that ends
// up plugged ends up previewing, with no box left over it. Wrong implementations this catches: a
// replug during a loss box that leaves the preview off once the box is answered; boxes piling up.
TEST_F(LiveDialogsEndToEnd, QuickPullsAndPlugsEndPreviewing) {
  StartPreviewing();
  CLiveView* live = Live();
  test::ModalScript script(90000);
  for (int i = 0; i < 10; ++i) {
    script.Then([&] { EXPECT_TRUE(camera_->PullWebcam()); }).Wait(400);
    script.Then([&] { EXPECT_TRUE(camera_->PlugWebcam()); }).Wait(400);
  }
  script.When([&] { return test::VisibleDialogs().isEmpty() && IsGraphBuilt(); }, [] {});
  script.Start();
  ASSERT_TRUE(test::PumpUntil([&] { return script.finished() || script.timedOut(); }, 90000));
  script.Stop();
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(script.closedAtDeadline().isEmpty()) << script.closedAtDeadline().join(" | ").toStdString();
  EXPECT_EQ(Live(), live);
  EXPECT_TRUE(live->engineActive());
  EXPECT_TRUE(PreviewRuns());
}

}  // namespace
}  // namespace tarsel
