#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QRadioButton>

#include "capture/ui/capture_dialogs.h"
#include "capture/devices/device_discovery.h"
#include "capture/engine/camera_choice.h"
#include "capture/ui/live_engine.h"
#include "capture/devices/device_discovery.h"
#include "capture/engine/camera_choice.h"
#include "capture/ui/live_view.h"
#include "platform/paths.h"
#include "platform/modal.h"
#include "platform/platform_family.h"
#include "skin/profile.h"
#include "skin/skin_button.h"
#include "skin/skin_label.h"
#include "tests/support/modal_script.h"
#include "tests/support/qt_picture_loader.h"
#include "tests/support/test_support.h"
#include "tools/camsim/camsim.h"
#include "usbcam/usbcam.h"
#include "usbcam/usbcam_internal.h"
#include "tools/camsim/camsim.h"

namespace tarsel {
namespace {

// What the fake engine was asked, in order, and the state it reports.
struct EngineState {
  QStringList log;
  bool built = false;
  bool recording = false;
  bool finalising = false;
  bool opensBuilt = true;
  StreamFormat deviceDefault{"YUY2", 640, 480, 30.0};
  StreamFormat format;
  QRect cameraRect;
  CaptureHost* host = nullptr;
  QString recordPath;
  int recordFps = 0, recordSeconds = 0;
  bool recordLimited = false;
  PreviewFrame frame;  // what NewestFrame hands out
  std::function<void(QWidget* owner)> sourcePages;  // the video source dialog, when a test wants one
  int opensUnderABox = 0;  // Open calls made while a message box ran its loop
};

class FakeEngine final : public LiveEngine {
 public:
  explicit FakeEngine(std::shared_ptr<EngineState> s) : s_(std::move(s)) {}
  void Open(CaptureHost* host, const QRect& rect) override {
    s_->log << "open";
    if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) ++s_->opensUnderABox;
    s_->host = host;
    s_->cameraRect = rect;
    s_->built = s_->opensBuilt;
    s_->format = s_->deviceDefault;
  }
  void Close() override {
    if (s_->recording) EndRecording();
    s_->log << "close";
    s_->built = false;
    s_->host = nullptr;
  }
  bool IsGraphBuilt() const override { return s_->built; }
  bool IsRecording() const override { return s_->recording; }
  bool IsFinalising() const override { return s_->finalising; }
  std::optional<StreamFormat> CurrentStreamFormat() const override {
    if (!s_->built) return std::nullopt;
    return s_->format;
  }
  void ApplyStreamFormat(const StreamFormat& f) override {
    s_->log << "apply " + f.colourSpace + QString(" %1x%2").arg(f.width).arg(f.height);
    s_->format = f;
  }
  void ShowSourcePages(QWidget* owner) override {
    s_->log << "source pages";
    if (s_->sourcePages) s_->sourcePages(owner);
  }
  // What the capture engine does when its video device goes: the view hears of it, the box says
  // so, and the view closes the engine unless it was closed meanwhile.
  void LoseDevice() {
    s_->built = false;
    CaptureHost* host = s_->host;
    if (!host) return;
    host->CaptureDeviceLost();
    host->ShowError("Stopping Capture (Device Lost)");
    if (s_->host) s_->host->TogglePreview();
  }
  bool RecordToFile(const QString& path, int fps, bool limited, int seconds) override {
    s_->log << "record";
    s_->recordPath = path;
    s_->recordFps = fps;
    s_->recordLimited = limited;
    s_->recordSeconds = seconds;
    s_->recording = true;
    return true;
  }
  void EndRecording() override {
    s_->log << "end recording";
    s_->recording = false;
  }
  void RecordingTick() override {}
  void TakeSnapshot(const QString& path) override { s_->log << "snapshot " + QFileInfo(path).fileName(); }
  void NoteEscapeKeyPressed() override { s_->log << "escape"; }
  void CheckEscapeKey() override {}
  PreviewFrame NewestFrame() const override { return s_->frame; }
  QRect VideoRect() const override { return s_->cameraRect; }

 private:
  std::shared_ptr<EngineState> s_;
};

// Stands in for the main frame: records the commands the view posts to it.
class FrameRecorder : public QWidget {
 public:
  QList<int> commands;
  bool event(QEvent* e) override {
    if (e->type() == CommandEvent::Type()) {
      commands << static_cast<CommandEvent*>(e)->id();
      return true;
    }
    return QWidget::event(e);
  }
};

struct FakeBus {
  int probesUntilReady = 0;  // CheckBulkDriver answers "not there" this many times first
  int probes = 0;
  std::function<void(int probe)> onProbe;  // called with the number of every probe, before it answers
  std::vector<usbcam::Transfer> sent;
};
class FakeTransport final : public usbcam::Transport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeBus> bus) : bus_(std::move(bus)) {}
  int Probe(uint16_t, uint16_t, uint8_t*) override {
    ++bus_->probes;
    if (bus_->onProbe) bus_->onProbe(bus_->probes);
    return bus_->probes > bus_->probesUntilReady ? 0 : USBCAM_ERROR_NO_DEVICE;
  }
  int Send(const usbcam::Transfer& t) override {
    bus_->sent.push_back(t);
    return 0;
  }

 private:
  std::shared_ptr<FakeBus> bus_;
};

bool PumpUntil(const std::function<bool()>& done, int ms = 20000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

class LiveViewTest : public ::testing::Test {
 protected:
  static QWidget& PreviewButton(CLiveView& view) {
    for (const auto& b : view.buttons())
      if (b->id() == kIdLivePreview) return *b;
    ADD_FAILURE() << "no preview button";
    return view;
  }
  // The simulated camera is known but unplugged: no capture device is present unless a test plugs it.
  static void SetUpTestSuite() {
    ASSERT_TRUE(camsim::Register());
    camsim::UnplugCamera();
    RestartCaptureDeviceMonitor();
  }
  void SetUp() override {
    test::InstallQtPictureLoader();
    test::ClearShownBoxes();
    QImage background(900, 640, QImage::Format_RGB888);
    background.fill(Qt::darkBlue);
    QDir().mkpath(program_.file("skin"));
    ASSERT_TRUE(background.save(program_.file("skin/Live.bmp")));
    WriteProfile("24,80,640,480");
    SetLiveEngineFactoryForTesting([s = state_] { return std::make_unique<FakeEngine>(s); });
    SetAppMainWindow(&frame_);
    usbcam::SetTransportForTesting(std::make_unique<FakeTransport>(bus_));
    CLiveView::ResetSavedStreamFormatForTesting();
    CLiveView::SetWaitTimesForTesting(50, 20);
    QDir().mkpath(WorkFolder());
  }
  void TearDown() override {
    view_.reset();
    CLiveView::SetDialogRunnerForTesting({});
    CLiveView::SetFreeSpaceProbeForTesting({});
    CLiveView::SetWaitTimesForTesting(0, 0);
    CLiveView::ResetSavedStreamFormatForTesting();
    SetLiveEngineFactoryForTesting({});
    SetAppMainWindow(nullptr);
    usbcam::SetTransportForTesting(nullptr);
    SetPlatformFamilyForTesting(-1);
    camsim::UnplugCamera();
  }
  // `video`: the CAPTURE_DEVICE / Video name, or null for none.
  void WriteProfile(const QString& cameraRect, const char* video = nullptr) {
    QString text = "[LIVE_VIEW]\nBackground=skin\\Live.bmp\nCameraRect=" + cameraRect +
                   "\n[TEXT_LIVE_STATUS]\nLabelRect=20,606,500,26\n";
    if (video) text += QString("[CAPTURE_DEVICE]\nVideo=%1\n").arg(video);
    ASSERT_TRUE(test::WriteFile(ProfileFilePath(), text.toUtf8()));
  }
  CLiveView& MakeView() {
    view_.reset();
    view_ = std::make_unique<CLiveView>();
    view_->OnInitialUpdate();
    return *view_;
  }
  // Posted commands arrive on a later turn of the loop.
  QList<int> FrameCommands() {
    QApplication::processEvents();
    return frame_.commands;
  }

  test::ScopedProgramFolder program_;
  std::shared_ptr<EngineState> state_ = std::make_shared<EngineState>();
  std::shared_ptr<FakeBus> bus_ = std::make_shared<FakeBus>();
  FrameRecorder frame_;
  std::unique_ptr<CLiveView> view_;
};

TEST(LiveViewRules, EnablingTable) {
  // One character per (recording, graph built, settings pending) from 000 to 111; '-' = left alone.
  struct Case {
    int id;
    const char* expect;
  };
  const Case cases[] = {
      {1100, "11110000"}, {1101, "11110000"}, {1102, "11110000"}, {1012, "--------"},
      {1029, "--------"}, {1013, "00110000"}, {1014, "00110000"}, {1015, "00110000"},
      {1016, "00110000"}, {1017, "00000011"}, {1018, "11111111"}, {1003, "00100010"},
  };
  ASSERT_EQ(std::size(cases), std::size(kLiveButtons));
  for (size_t row = 0; row < std::size(cases); ++row) {
    const Case& c = cases[row];
    EXPECT_EQ(kLiveButtons[row].id, c.id) << "creation order";
    for (int bits = 0; bits < 8; ++bits) {
      const std::optional<bool> on = LiveCommandEnabled(c.id, bits & 4, bits & 2, bits & 1, false);
      const char got = on ? (*on ? '1' : '0') : '-';
      EXPECT_EQ(got, c.expect[bits]) << c.id << " case " << bits;
    }
  }
  // While the camera is waited for after the flicker command nothing that needs it can be pressed.
  for (int id : {1013, 1014, 1015, 1016, 1018, 1003}) EXPECT_EQ(LiveCommandEnabled(id, false, true, false, true), false) << id;
  EXPECT_EQ(LiveCommandEnabled(1100, false, false, false, true), true);
  // While a stopped recording is finalised the view shows it as stopping and takes no new work, the
  // preview toggle and the stop button included; leaving the program stays possible.
  for (int id : {1013, 1014, 1015, 1016, 1017, 1018, 1003})
    EXPECT_EQ(LiveCommandEnabled(id, false, true, false, false, true), false) << id;
  for (int id : {1100, 1101, 1102}) EXPECT_EQ(LiveCommandEnabled(id, false, true, false, false, true), true) << id;
}

TEST(LiveViewRules, DiskWatchVerdicts) {
  struct Case {
    int32_t start;
    std::optional<int32_t> now;
    bool stops;
  };
  const Case cases[] = {{100, 20, false}, {100, 19, true},   {5000, 1050, false}, {5000, 1049, true},
                        {100, std::nullopt, true}, {20, 20, false}, {-1, 500, false}};
  for (const Case& c : cases) EXPECT_EQ(DiskWatchStops(c.start, c.now), c.stops) << c.start << " " << c.now.value_or(-99);
}

TEST_F(LiveViewTest, InitialUpdate) {
  CLiveView& view = MakeView();
  EXPECT_EQ(view.size(), QSize(900, 640));
  EXPECT_EQ(view.cameraRect(), QRect(24, 80, 640, 480));
  EXPECT_EQ(state_->log, QStringList{"open"});
  EXPECT_EQ(state_->cameraRect, QRect(24, 80, 640, 480));
  EXPECT_EQ(state_->host, static_cast<CaptureHost*>(&view));
  ASSERT_EQ(view.buttons().size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(view.buttons()[i]->id(), kLiveButtons[i].id);
    EXPECT_EQ(view.buttons()[i]->parentWidget(), &view);
  }
  ASSERT_NE(view.statusLabel(), nullptr);
  EXPECT_EQ(view.statusLabel()->objectName(), "1026");
  EXPECT_TRUE(view.statusLabel()->text().isEmpty());
  // Left alone, not left among others: a label flagged both left and centred draws its text centred.
  EXPECT_EQ(view.statusLabel()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_TRUE(view.engineActive());
  EXPECT_FALSE(view.settingsPending());
  EXPECT_TRUE(FrameCommands().isEmpty());

  // The engine's status texts land on the label.
  state_->host->SetStatusText("12 frames");
  EXPECT_EQ(view.statusLabel()->text(), "12 frames");
}

TEST_F(LiveViewTest, MalformedCameraRectLeavesItEmpty) {
  for (const char* value : {"24,80,640", "a,b,c,d", ""}) {
    view_.reset();
    state_->log.clear();
    WriteProfile(value);
    CLiveView& view = MakeView();
    EXPECT_TRUE(view.cameraRect().isNull()) << value;
    EXPECT_EQ(state_->log, QStringList{"open"}) << value;
  }
}

TEST_F(LiveViewTest, PreviewTwiceReopensInThePreviousFormat) {
  CLiveView& view = MakeView();
  state_->format = StreamFormat{"I420", 320, 240, 15.0};  // chosen on the format page meanwhile
  EXPECT_TRUE(SendCommand(&view, kIdLivePreview));
  EXPECT_FALSE(view.engineActive());
  EXPECT_EQ(FrameCommands(), QList<int>{kIdPreviewStopped});
  ASSERT_TRUE(CLiveView::SavedStreamFormat().has_value());
  EXPECT_EQ(*CLiveView::SavedStreamFormat(), (StreamFormat{"I420", 320, 240, 15.0}));
  EXPECT_TRUE(SendCommand(&view, kIdLivePreview));
  EXPECT_TRUE(view.engineActive());
  EXPECT_EQ(state_->log, (QStringList{"open", "close", "open", "apply I420 320x240"}));
  EXPECT_EQ(FrameCommands(), QList<int>{kIdPreviewStopped});
}

TEST_F(LiveViewTest, PreviewOffWhileRecordingFinalisesFirst) {
  CLiveView& view = MakeView();
  CLiveView::SetFreeSpaceProbeForTesting([](const QString&) { return std::optional<int32_t>(500); });
  CLiveView::SetDialogRunnerForTesting([](QDialog& d) {
    d.accept();
    return d.result();
  });
  EXPECT_TRUE(SendCommand(&view, kIdLiveRecord));
  ASSERT_TRUE(state_->recording);
  EXPECT_TRUE(view.diskWatchRunning());
  view.UpdateCommandControls();
  EXPECT_TRUE(PreviewButton(view).isEnabled()) << "the preview button stays usable while recording";
  EXPECT_TRUE(SendCommand(&view, kIdLivePreview));
  EXPECT_EQ(state_->log, (QStringList{"open", "record", "end recording", "close"}));
  EXPECT_FALSE(view.diskWatchRunning());
}

TEST_F(LiveViewTest, RestartEndsOpenOnlyWhenTheCameraIsThere) {
  // No capture device is present in this test process: a restart after a loss leaves it closed, the
  // loss pending for the next device change, and gives up looking after a while.
  CLiveView& view = MakeView();
  EXPECT_TRUE(SendCommand(&view, kIdLiveRestartPreview));
  EXPECT_FALSE(view.engineActive());
  EXPECT_TRUE(view.lookingForCamera());
  EXPECT_TRUE(PumpUntil([&] { return !view.lookingForCamera(); }));
  EXPECT_FALSE(view.engineActive());
  EXPECT_EQ(state_->log, (QStringList{"open", "close"}));
  // The preview closes, the loss stays pending for the frame (an event, not a shared flag), and
  // the frame hears again that the preview stopped when the search gives up: it clears that flag
  // when it asks for a restart, and needs it again to go back to the disk.
  // The loss is no longer pending once the search gave up (kIdCaptureDeviceBack clears it): a view
  // that left it pending would have a later, unrelated device change close the preview.
  EXPECT_EQ(FrameCommands(),
            (QList<int>{kIdPreviewStopped, kIdCaptureDeviceLost, kIdCaptureDeviceBack, kIdPreviewStopped}));
  // Already closed by the loss: only the pending loss is repeated until the new search gives up too.
  EXPECT_TRUE(SendCommand(&view, kIdLiveRestartPreview));
  EXPECT_EQ(FrameCommands(), (QList<int>{kIdPreviewStopped, kIdCaptureDeviceLost, kIdCaptureDeviceBack,
                                         kIdPreviewStopped, kIdCaptureDeviceLost}));
  EXPECT_TRUE(PumpUntil([&] { return !view.lookingForCamera(); }));
  EXPECT_EQ(FrameCommands(), (QList<int>{kIdPreviewStopped, kIdCaptureDeviceLost, kIdCaptureDeviceBack,
                                         kIdPreviewStopped, kIdCaptureDeviceLost, kIdCaptureDeviceBack,
                                         kIdPreviewStopped}));
  EXPECT_EQ(state_->log.size(), 2);
}

TEST_F(LiveViewTest, SettingsUncheckedReopensAtOnce) {
  CLiveView& view = MakeView();
  bool engineClosedDuringSheet = false;
  CLiveView::SetDialogRunnerForTesting([&](QDialog& d) {
    engineClosedDuringSheet = !state_->built;
    d.accept();
    return d.result();
  });
  EXPECT_TRUE(SendCommand(&view, kIdLiveSetting));
  EXPECT_TRUE(engineClosedDuringSheet);
  EXPECT_TRUE(view.engineActive());
  EXPECT_FALSE(view.settingsPending());
  EXPECT_FALSE(view.waitingForCamera());
  EXPECT_TRUE(bus_->sent.empty());
  EXPECT_EQ(bus_->probes, 0);
  EXPECT_EQ(FrameCommands(), QList<int>{kIdPreviewStopped});
  EXPECT_EQ(state_->log, (QStringList{"open", "close", "open", "apply YUY2 640x480"}));
}

// Confirms the flicker page with the box checked and lets its (shortened) wait run out.
int AcceptChecked(QDialog& d) {
  auto* sheet = static_cast<CSettings*>(&d);
  sheet->flickerPage()->checkBox()->setChecked(true);
  sheet->show();
  sheet->accept();
  PumpUntil([&] { return !sheet->isVisible(); });
  return sheet->result();
}

TEST_F(LiveViewTest, SettingsCheckedOnNtReopensAtTheFirstReadyAnswer) {
  bus_->probesUntilReady = 2;
  WriteProfile("24,80,640,480", camsim::kCameraName);
  camsim::PlugCamera();
  CLiveView& view = MakeView();
  CLiveView::SetDialogRunnerForTesting(AcceptChecked);
  EXPECT_TRUE(SendCommand(&view, kIdLiveSetting));
  ASSERT_EQ(bus_->sent.size(), 1u);
  EXPECT_EQ(bus_->sent[0].request, 116);
  EXPECT_EQ(bus_->sent[0].value, 2);
  EXPECT_TRUE(view.settingsPending());
  EXPECT_EQ(FrameCommands(), (QList<int>{kIdPreviewStopped, kIdSettingsApplied}));
  // Waiting for the camera: nothing to press, the engine closed, the loop running.
  EXPECT_TRUE(view.waitingForCamera());
  EXPECT_FALSE(view.engineActive());
  for (int id : {kIdLivePreview, kIdLiveSetting}) {
    CommandState st;
    view.OnUpdateCommand(id, st);
    EXPECT_TRUE(st.ruled() && !st.enabled()) << id;
  }
  ASSERT_TRUE(PumpUntil([&] { return !view.waitingForCamera(); }));
  EXPECT_EQ(bus_->probes, 3);
  EXPECT_TRUE(view.engineActive());
  EXPECT_FALSE(view.settingsPending());
  EXPECT_EQ(state_->log, (QStringList{"open", "close", "open", "apply YUY2 640x480"}));
}

// The other tests shorten both waits; these are the program's own: six seconds after the flicker
// command, then the camera's driver asked every half second. A wait of 0 (or any other figure) in the
// product fails here, which the shortened tests cannot show.
TEST_F(LiveViewTest, WithoutShorteningTheWaitsAreSixSecondsAndHalfSecondPolls) {
  bus_->probesUntilReady = 1000;
  CLiveView& view = MakeView();
  // The sheet's own wait, read as the sheet opens; cancelled, nothing is sent.
  CLiveView::SetWaitTimesForTesting(0, 20);
  int sheetWait = -1;
  CLiveView::SetDialogRunnerForTesting([&](QDialog& d) {
    sheetWait = static_cast<CSettings*>(&d)->flickerPage()->waitMs();
    d.reject();
    return d.result();
  });
  EXPECT_TRUE(SendCommand(&view, kIdLiveSetting));
  EXPECT_EQ(sheetWait, 6000);
  EXPECT_FALSE(view.waitingForCamera());
  // The driver polls' period, read back from the event dispatcher while the view waits.
  CLiveView::SetWaitTimesForTesting(50, 0);
  CLiveView::SetDialogRunnerForTesting(AcceptChecked);
  EXPECT_TRUE(SendCommand(&view, kIdLiveSetting));
  ASSERT_TRUE(view.waitingForCamera());
  const QList<QAbstractEventDispatcher::TimerInfo> timers =
      QAbstractEventDispatcher::instance()->registeredTimers(&view);
  const auto poll = std::find_if(timers.begin(), timers.end(),
                                 [&](const auto& t) { return t.timerId == view.driverPollTimerId(); });
  ASSERT_NE(poll, timers.end());
  EXPECT_EQ(poll->interval, 500);
}

// After the flicker command the engine reopens only when the driver answers and the camera the
// profile names is listed again; the poll keeps asking both, ten times at most.
struct DriverPollCase {
  const char* name;
  const char* video;      // the profile's Video name
  int plugAtProbe;        // the simulated camera is listed from this probe on (0: from the start, -1: never)
  int probesUntilReady;   // the driver answers "not there" this many times first
  int reopenAtProbe;      // -1: never reopened within the ten polls
};
void PrintTo(const DriverPollCase& c, std::ostream* os) { *os << c.name; }
class DriverPoll : public LiveViewTest, public ::testing::WithParamInterface<DriverPollCase> {};

TEST_P(DriverPoll, ReopensOnlyForTheNamedCameraOnceItIsListed) {
  const DriverPollCase& c = GetParam();
  WriteProfile("24,80,640,480", c.video);
  if (c.plugAtProbe == 0) camsim::PlugCamera();
  bus_->probesUntilReady = c.probesUntilReady;
  QStringList logBeforePlug;
  bus_->onProbe = [&](int probe) {
    if (probe != c.plugAtProbe) return;
    logBeforePlug = state_->log;
    camsim::PlugCamera();
  };
  CLiveView& view = MakeView();
  CLiveView::SetDialogRunnerForTesting(AcceptChecked);
  EXPECT_TRUE(SendCommand(&view, kIdLiveSetting));
  ASSERT_TRUE(PumpUntil([&] { return !view.waitingForCamera(); }));
  // A poll that trusts the driver alone reopens at its first ready answer, before the camera is
  // listed, or for a camera the profile does not name.
  if (c.plugAtProbe > 0) {
    EXPECT_EQ(logBeforePlug, (QStringList{"open", "close"}));
  }
  if (c.reopenAtProbe > 0) {
    EXPECT_EQ(bus_->probes, c.reopenAtProbe);
    EXPECT_TRUE(view.engineActive());
    EXPECT_EQ(state_->log, (QStringList{"open", "close", "open", "apply YUY2 640x480"}));
  } else {
    EXPECT_EQ(bus_->probes, kDriverPolls);
    EXPECT_FALSE(view.engineActive());
    EXPECT_EQ(state_->log, (QStringList{"open", "close"}));
    // The user learns that the preview waits for them.
    EXPECT_TRUE(view.statusLabel()->LatestStatus().contains("switch the preview on")) << view.statusLabel()->LatestStatus().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    LiveViewTest, DriverPoll,
    ::testing::Values(DriverPollCase{"CameraListedAfterTheDriverAnswers", camsim::kCameraName, 4, 0, 4},
                      DriverPollCase{"DriverAnswersAfterTheCameraIsListed", camsim::kCameraName, 0, 2, 3},
                      DriverPollCase{"CameraNamedCaseBlindIsTheSame", "usb pc CAMERA", 2, 0, 2},
                      DriverPollCase{"AnotherCameraNeverStandsIn", "Other Camera", 0, 0, -1},
                      DriverPollCase{"NamedCameraNeverBack", camsim::kCameraName, -1, 0, -1},
                      DriverPollCase{"NoNameTakesAnyCamera", "", 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveViewTest, SettingsCheckedCameraNeverBackStaysClosed) {
  bus_->probesUntilReady = 1000;
  CLiveView& view = MakeView();
  CLiveView::SetDialogRunnerForTesting(AcceptChecked);
  EXPECT_TRUE(SendCommand(&view, kIdLiveSetting));
  view.UpdateCommandControls();
  EXPECT_FALSE(PreviewButton(view).isEnabled()) << "no preview while the camera is waited for";
  ASSERT_TRUE(PumpUntil([&] { return !view.waitingForCamera(); }));
  EXPECT_EQ(bus_->probes, 10);
  EXPECT_FALSE(view.engineActive());
  EXPECT_EQ(state_->log, (QStringList{"open", "close"}));
  // Left alone after the wait (as it was once), the button stayed disabled: the status line told the
  // user to switch the preview on with a button that could not be pressed.
  view.UpdateCommandControls();
  EXPECT_TRUE(PreviewButton(view).isEnabled()) << "the user can switch the preview on";
  EXPECT_TRUE(SendCommand(&view, kIdLivePreview));
  EXPECT_TRUE(view.engineActive());
}

// A recording pulled from under the view: its file is finalised while the loss box is open, and the
// box's answer closes the engine. The preview button, disabled while the file was finalised, must be
// usable again: it is the only way back when the camera returns after the search for it ended.
TEST_F(LiveViewTest, ThePreviewButtonComesBackAfterAFinalisedRecordingAndALoss) {
  CLiveView& view = MakeView();
  state_->recording = true;
  state_->finalising = true;
  view.UpdateCommandControls();
  EXPECT_FALSE(PreviewButton(view).isEnabled());
  state_->recording = false;
  state_->finalising = false;
  static_cast<FakeEngine&>(view.engine()).LoseDevice();
  EXPECT_FALSE(view.engineActive());
  view.UpdateCommandControls();
  EXPECT_TRUE(PreviewButton(view).isEnabled());
  EXPECT_TRUE(SendCommand(&view, kIdLivePreview));
  EXPECT_TRUE(view.engineActive());
}

TEST_F(LiveViewTest, SettingsCheckedOn98MeLeavesTheReopenToTheFrame) {
  SetPlatformFamilyForTesting(kPlatformWin9x);
  CLiveView& view = MakeView();
  CLiveView::SetDialogRunnerForTesting(AcceptChecked);
  EXPECT_TRUE(SendCommand(&view, kIdLiveSetting));
  EXPECT_EQ(bus_->sent.size(), 1u);
  EXPECT_FALSE(view.waitingForCamera());
  EXPECT_EQ(FrameCommands(), (QList<int>{kIdPreviewStopped, kIdSettingsApplied}));
  QApplication::processEvents();
  EXPECT_EQ(bus_->probes, 0);
  EXPECT_FALSE(view.engineActive());
  // The frame's toggle after the camera re-attached reopens it.
  EXPECT_TRUE(SendCommand(&view, kIdLivePreview));
  EXPECT_TRUE(view.engineActive());
}

TEST_F(LiveViewTest, RecordCommandWithFreeSpace) {
  QDir().mkpath(WorkFolder());
  ASSERT_TRUE(test::WriteFile(JoinPath(WorkFolder(), "VIDEO04.AVI"), "x"));
  struct Case {
    std::optional<int32_t> free;
    bool records;
    const char* message;
  };
  const Case cases[] = {
      {500, true, nullptr},
      {20, true, nullptr},
      {19, false, "Cannot capture file.Insufficient disk space available"},
      {std::nullopt, false, "Cannot capture file.The folder does not exist or its free space cannot be read"},
  };
  for (const Case& c : cases) {
    state_->log.clear();
    test::ClearShownBoxes();
    CLiveView& view = MakeView();
    CLiveView::SetFreeSpaceProbeForTesting([&](const QString&) { return c.free; });
    CLiveView::SetDialogRunnerForTesting([](QDialog& d) {
      d.accept();
      return d.result();
    });
    EXPECT_TRUE(SendCommand(&view, kIdLiveRecord));
    EXPECT_EQ(state_->recording, c.records);
    EXPECT_EQ(view.diskWatchRunning(), c.records);
    if (c.records) {
      EXPECT_EQ(state_->recordPath, JoinPath(WorkFolder(), "VIDEO05.AVI"));
      EXPECT_EQ(state_->recordFps, 7);
      EXPECT_FALSE(state_->recordLimited);
      EXPECT_EQ(state_->recordSeconds, 15);
      EXPECT_EQ(view.startFreeMB(), *c.free);
      EXPECT_TRUE(test::ShownBoxes().isEmpty());
    } else {
      EXPECT_FALSE(state_->log.contains("record"));
      ASSERT_EQ(test::ShownBoxes().size(), 1);
      EXPECT_EQ(test::ShownBoxes()[0].text, QString::fromLatin1(c.message));
      EXPECT_EQ(test::ShownBoxes()[0].caption, "Error");
    }
    state_->recording = false;
    view_.reset();
  }
}

TEST_F(LiveViewTest, RecordCancelledStartsNothing) {
  CLiveView& view = MakeView();
  CLiveView::SetFreeSpaceProbeForTesting([](const QString&) { return std::optional<int32_t>(500); });
  CLiveView::SetDialogRunnerForTesting([](QDialog& d) {
    d.reject();
    return d.result();
  });
  EXPECT_TRUE(SendCommand(&view, kIdLiveRecord));
  EXPECT_FALSE(state_->recording);
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
  EXPECT_FALSE(view.diskWatchRunning());
}

TEST_F(LiveViewTest, DiskWatchStopsAt19MegabytesWithinATick) {
  CLiveView& view = MakeView();
  int32_t free = 400;
  CLiveView::SetFreeSpaceProbeForTesting([&](const QString&) { return std::optional<int32_t>(free); });
  CLiveView::SetDialogRunnerForTesting([](QDialog& d) {
    d.accept();
    return d.result();
  });
  EXPECT_TRUE(SendCommand(&view, kIdLiveRecord));
  ASSERT_TRUE(state_->recording);
  // The watch ticks every second: a slower watch (say every 15 s) would let a recording run on long
  // after the disk is short, so its period is read back from the event dispatcher, not waited for.
  ASSERT_TRUE(view.diskWatchRunning());
  const QList<QAbstractEventDispatcher::TimerInfo> timers =
      QAbstractEventDispatcher::instance()->registeredTimers(&view);
  const auto watch = std::find_if(timers.begin(), timers.end(),
                                  [&](const auto& t) { return t.timerId == view.diskWatchTimerId(); });
  ASSERT_NE(watch, timers.end());
  EXPECT_EQ(watch->interval, 1000);
  test::ClearShownBoxes();
  // The first tick that sees 19 MB stops the recording: a watch that needs a second look would fail.
  free = 19;
  QTimerEvent tick(view.diskWatchTimerId());
  QCoreApplication::sendEvent(&view, &tick);
  EXPECT_FALSE(state_->recording);
  EXPECT_FALSE(view.diskWatchRunning());
  EXPECT_EQ(state_->log.count("end recording"), 1);
  // The user learns why the recording ended.
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_TRUE(test::ShownBoxes()[0].text.startsWith("Cannot capture file.Insufficient disk space available"));
}

// The engine's boxes: errors and the start prompt carry the exclamation icon; the prompt has OK only.
TEST_F(LiveViewTest, EngineBoxesUseTheExclamationIconAndThePromptHasOkOnly) {
  CLiveView& view = MakeView();
  struct Box {
    QString text;
    MsgButtons buttons;
    MsgIcon icon;
  };
  QList<Box> boxes;
  SetMessageBoxHandler([&](QWidget*, const QString& text, const QString&, MsgButtons buttons, MsgIcon icon) {
    boxes.append({text, buttons, icon});
    return MsgResult::Ok;
  });
  view.ShowError("Cannot set output file");
  EXPECT_TRUE(view.ConfirmStart("Press OK to start capture image!"));
  test::InstallMessageBoxRecorder();
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_EQ(boxes[0].icon, MsgIcon::Warning);
  EXPECT_EQ(boxes[0].buttons, MsgButtons::Ok);
  EXPECT_EQ(boxes[1].text, "Press OK to start capture image!");
  EXPECT_EQ(boxes[1].buttons, MsgButtons::Ok);
  EXPECT_EQ(boxes[1].icon, MsgIcon::Warning);
}

TEST_F(LiveViewTest, TargetGoneDuringRecordingFinalises) {
  CLiveView& view = MakeView();
  std::optional<int32_t> free = 400;
  CLiveView::SetFreeSpaceProbeForTesting([&](const QString&) { return free; });
  CLiveView::SetDialogRunnerForTesting([](QDialog& d) {
    d.accept();
    return d.result();
  });
  EXPECT_TRUE(SendCommand(&view, kIdLiveRecord));
  ASSERT_TRUE(state_->recording);
  free.reset();
  ASSERT_TRUE(PumpUntil([&] { return !state_->recording; }));
  EXPECT_EQ(state_->log.count("end recording"), 1);
}

TEST_F(LiveViewTest, CameraLostWhileRecordDialogOpen) {
  CLiveView& view = MakeView();
  CLiveView::SetFreeSpaceProbeForTesting([](const QString&) { return std::optional<int32_t>(500); });
  CLiveView::SetDialogRunnerForTesting([&](QDialog& d) {
    state_->host->TogglePreview();  // the engine's device-lost handling
    d.accept();
    return d.result();
  });
  EXPECT_TRUE(SendCommand(&view, kIdLiveRecord));
  EXPECT_FALSE(state_->recording);
  EXPECT_EQ(state_->log, (QStringList{"open", "close"}));
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

TEST_F(LiveViewTest, SnapshotTakesTheNextImageName) {
  QDir().mkpath(WorkFolder());
  ASSERT_TRUE(test::WriteFile(JoinPath(WorkFolder(), "IMAGE07.BMP"), "x"));
  CLiveView& view = MakeView();
  EXPECT_TRUE(SendCommand(&view, kIdLiveSnapshot));
  EXPECT_EQ(state_->log.last(), "snapshot IMAGE08.BMP");
  state_->built = false;  // no graph: the command is dropped like its disabled button
  EXPECT_TRUE(SendCommand(&view, kIdLiveSnapshot));
  EXPECT_EQ(state_->log.count("snapshot IMAGE08.BMP"), 1);
}

TEST_F(LiveViewTest, FormatSheetReachesTheEngine) {
  CLiveView& view = MakeView();
  CLiveView::SetDialogRunnerForTesting([](QDialog& d) {
    auto* sheet = static_cast<CMyPropSheet*>(&d);
    EXPECT_EQ(sheet->formatPage()->sizeList()->currentIndex(), 2);
    // The YUY2 camera has no row of its own: I420 is shown, and confirming as shown switches to it.
    EXPECT_EQ(sheet->formatPage()->colourList()->currentIndex(), 0);
    sheet->accept();
    return sheet->result();
  });
  EXPECT_TRUE(SendCommand(&view, kIdLiveFormat));
  EXPECT_EQ(state_->log.last(), "apply I420 640x480");
}

TEST_F(LiveViewTest, EscapeAndDestruction) {
  {
    CLiveView& view = MakeView();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&view, &esc);
    EXPECT_EQ(state_->log.last(), "escape");
    state_->recording = true;
  }
  view_.reset();
  EXPECT_EQ(state_->log.mid(1), (QStringList{"escape", "end recording", "close"}));
}

TEST_F(LiveViewTest, PaintShowsTheNewestFrameInTheVideoRectOnly) {
  CLiveView& view = MakeView();
  // A 640x480 frame, red on the left half and green on the right, with its numbers.
  QImage frame(640, 480, QImage::Format_BGR888);
  frame.fill(Qt::red);
  for (int y = 0; y < 480; ++y)
    for (int x = 320; x < 640; ++x) frame.setPixelColor(x, y, Qt::green);
  state_->frame = PreviewFrame{frame, 7, 42, 123456};

  const QImage shown = view.grab().toImage();
  EXPECT_EQ(view.videoPaints(), 1u);
  EXPECT_EQ(view.lastPaintedFrame().sequence, 7u);
  EXPECT_EQ(view.lastPaintedFrame().cameraFrame, 42u);
  EXPECT_EQ(view.lastPaintedFrame().arrivedUs, 123456);
  EXPECT_TRUE(view.lastPaintedFrame().image.isNull());  // the frame's buffer is not held
  // Camera rectangle 24,80 640x480: the frame upright and unscaled, the background around it.
  EXPECT_EQ(shown.pixelColor(24 + 10, 80 + 10), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(24 + 630, 80 + 470), QColor(Qt::green));
  EXPECT_EQ(shown.pixelColor(24 + 639, 80 + 240), QColor(Qt::green));
  EXPECT_EQ(shown.pixelColor(23, 80 + 240), QColor(Qt::darkBlue));
  EXPECT_EQ(shown.pixelColor(24 + 640, 80 + 240), QColor(Qt::darkBlue));

  // A paint that does not reach the video rectangle shows no frame.
  state_->frame.sequence = 8;
  QImage outside(view.size(), QImage::Format_RGB32);
  view.render(&outside, QPoint(), QRegion(0, 600, 200, 30));
  EXPECT_EQ(view.videoPaints(), 1u);
  EXPECT_EQ(view.lastPaintedFrame().sequence, 7u);

  // Without a frame the rectangle keeps the background.
  state_->frame = PreviewFrame{};
  const QImage empty = view.grab().toImage();
  EXPECT_EQ(view.videoPaints(), 1u);
  EXPECT_EQ(empty.pixelColor(24 + 10, 80 + 10), QColor(Qt::darkBlue));
}

// Frames in the backing store's 32-bit format are painted from the engine's buffer as they are (a
// paint that put them through the 24-bit converter would show nothing); 24-bit ones are still
// converted. The fourth byte of a 32-bit frame is whatever the sink left there and never shows.
TEST_F(LiveViewTest, PaintShowsFramesOfEitherFormatWithTheirColours) {
  const struct {
    const char* name;
    QImage::Format format;
    uint8_t fourth;
  } cases[] = {{"32-bit, opaque", QImage::Format_RGB32, 0xFF},
               {"32-bit, fourth byte zero", QImage::Format_RGB32, 0x00},
               {"24-bit", QImage::Format_BGR888, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLiveView& view = MakeView();
    // Left half red, right half blue, one row green: a swapped channel or a shifted row shows.
    QImage frame(640, 480, c.format);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) frame.setPixelColor(x, y, y == 100 ? Qt::green : x < 320 ? Qt::red : Qt::blue);
    if (c.format == QImage::Format_RGB32)
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) frame.scanLine(y)[4 * x + 3] = c.fourth;
    const uint64_t before = view.videoPaints();
    state_->frame = PreviewFrame{frame, 9, 9, 1};
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(view.videoPaints(), before + 1);
    EXPECT_EQ(shown.pixelColor(24 + 10, 80 + 10), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(24 + 630, 80 + 470), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(24 + 400, 80 + 100), QColor(Qt::green));
    EXPECT_EQ(shown.pixelColor(24 + 400, 80 + 101), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(23, 80 + 240), QColor(Qt::darkBlue));  // the background around it
    view_.reset();
  }
}

// The paint of a new frame covers the video rectangle alone; a paint of a larger region still draws
// the background around the frame. Caught: a frame paint that skips the background elsewhere too.
TEST_F(LiveViewTest, PaintOfTheVideoRectangleLeavesTheBackgroundAroundIt) {
  CLiveView& view = MakeView();
  QImage frame(640, 480, QImage::Format_RGB32);
  frame.fill(Qt::red);
  state_->frame = PreviewFrame{frame, 3, 3, 1};
  QImage out(view.size(), QImage::Format_RGB32);
  out.fill(Qt::yellow);
  // The region lands at the target offset: placed where it is in the view.
  view.render(&out, view.cameraRect().topLeft(), QRegion(view.cameraRect()));
  EXPECT_EQ(out.pixelColor(24 + 5, 80 + 5), QColor(Qt::red));
  EXPECT_EQ(out.pixelColor(10, 10), QColor(Qt::yellow));  // outside the region: untouched
  view.render(&out, QPoint(), QRegion(view.rect()));
  EXPECT_EQ(out.pixelColor(24 + 5, 80 + 5), QColor(Qt::red));
  EXPECT_EQ(out.pixelColor(23, 80 + 240), QColor(Qt::darkBlue));
}

// On a screen at 200 % a frame of the video rectangle's size in device pixels is painted one frame
// pixel to one device pixel, at the screen's ratio (ctest also runs this under QT_SCALE_FACTOR=2) and
// at a ratio forced on the paint. The frame is one-pixel checkers with a red first column and a blue
// last row, so that any resampling, shift or flip shows. Caught: a paint that first fits the frame to
// the rectangle's logical size (scaled down, then up again by the screen: the checkers turn grey),
// and one that draws the frame's pixels as logical ones (only its top-left quarter shows, each pixel
// doubled).
TEST_F(LiveViewTest, PaintPutsTheFrameOnDevicePixels) {
  WriteProfile("24,80,160,120");
  CLiveView& view = MakeView();
  const QRect video = view.cameraRect();
  ASSERT_EQ(video, QRect(24, 80, 160, 120));
  const struct {
    const char* how;
    qreal ratio;
    bool grab;  // through the widget's own grab at its screen's ratio; otherwise rendered at `ratio`
  } cases[] = {{"forced 200 %", 2.0, false}, {"the screen's ratio", view.devicePixelRatioF(), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const QSize pixels = (QSizeF(video.size()) * c.ratio).toSize();
    QImage frame(pixels, QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y)
      for (int x = 0; x < pixels.width(); ++x)
        frame.setPixel(x, y, x == 0                        ? qRgb(255, 0, 0)
                             : y == pixels.height() - 1    ? qRgb(0, 0, 255)
                             : (x + y) % 2                 ? qRgb(255, 255, 255)
                                                           : qRgb(0, 0, 0));
    const uint64_t before = view.videoPaints();
    state_->frame = PreviewFrame{frame, before + 1, 1, 1};
    QImage shown;
    if (c.grab) {
      shown = view.grab().toImage();
    } else {
      shown = QImage((QSizeF(view.size()) * c.ratio).toSize(), QImage::Format_RGB32);
      shown.setDevicePixelRatio(c.ratio);
      shown.fill(Qt::yellow);
      view.render(&shown, QPoint(), QRegion(), QWidget::RenderFlags());
    }
    ASSERT_EQ(view.videoPaints(), before + 1);
    ASSERT_EQ(shown.devicePixelRatio(), c.ratio);
    shown = shown.convertToFormat(QImage::Format_RGB32);
    const QPoint origin = (QPointF(video.topLeft()) * c.ratio).toPoint();
    int wrong = 0;
    for (int y = 0; y < pixels.height(); ++y)
      for (int x = 0; x < pixels.width(); ++x)
        wrong += shown.pixel(origin.x() + x, origin.y() + y) != frame.pixel(x, y);
    EXPECT_EQ(wrong, 0) << "device pixels of the video rectangle that are not the frame's";
    // Nothing of the frame beyond the rectangle: the background right of it and below it.
    EXPECT_EQ(shown.pixelColor(origin.x() + pixels.width(), origin.y() + 5), QColor(Qt::darkBlue));
    EXPECT_EQ(shown.pixelColor(origin.x() + 5, origin.y() + pixels.height()), QColor(Qt::darkBlue));
  }
}

// A new frame repaints the video rectangle alone, so that only it is flushed to the screen; the
// background, buttons and status label around it are neither painted nor flushed again. Caught: a
// frame that repaints the whole view.
TEST_F(LiveViewTest, NewFrameRepaintsOnlyTheVideoRectangle) {
  struct PaintWatch : QObject {
    QList<QRegion> regions;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) regions << static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  } watch;
  CLiveView& view = MakeView();
  QImage frame(640, 480, QImage::Format_RGB32);
  frame.fill(Qt::red);
  state_->frame = PreviewFrame{frame, 1, 1, 1};
  view.show();
  QApplication::processEvents();
  QApplication::processEvents();
  view.installEventFilter(&watch);
  view.statusLabel()->installEventFilter(&watch);
  for (uint64_t n = 2; n < 5; ++n) {
    state_->frame.sequence = n;
    view.PreviewFrameReady();
    QApplication::processEvents();
  }
  ASSERT_EQ(watch.regions.size(), 3);
  for (const QRegion& r : watch.regions) EXPECT_EQ(r, QRegion(view.cameraRect()));
  EXPECT_EQ(view.lastPaintedFrame().sequence, 4u);
}

}  // namespace
}  // namespace tarsel

namespace tarsel {
namespace {

// What the view opens, by the command (or the engine's call) that opens it, and how to find it.
struct ViewDialog {
  const char* name;
  std::function<void(CLiveView&, EngineState&)> open;
  std::function<QDialog*()> find;
};

const ViewDialog kViewDialogs[] = {
    {"record dialog", [](CLiveView& v, EngineState&) { SendCommand(&v, kIdLiveRecord); },
     [] { return test::VisibleDialog<CVideoRecordDlg>(); }},
    {"format sheet", [](CLiveView& v, EngineState&) { SendCommand(&v, kIdLiveFormat); },
     [] { return test::VisibleDialog<CMyPropSheet>(); }},
    {"source dialog", [](CLiveView& v, EngineState&) { SendCommand(&v, kIdLiveSource); },
     []() -> QDialog* {
       for (QDialog* d : test::VisibleDialogs())
         if (d->windowTitle() == "Properties") return d;
       return nullptr;
     }},
    {"settings sheet", [](CLiveView& v, EngineState&) { SendCommand(&v, kIdLiveSetting); },
     [] { return test::VisibleDialog<CSettings>(); }},
    {"engine error box", [](CLiveView&, EngineState& s) { s.host->ShowError("Cannot start the camera preview"); },
     [] { return test::VisibleBox("Cannot start the camera preview"); }},
    {"start prompt", [](CLiveView&, EngineState& s) { s.host->ConfirmStart("Press OK to start capture image!"); },
     [] { return test::VisibleBox("Press OK to start capture image!"); }},
};

// Real dialogs and boxes in their own loops; the video source dialog stands in for the camera's
// controls, over the owner the view hands the engine.
class LiveViewLoops : public LiveViewTest {
 protected:
  void SetUp() override {
    LiveViewTest::SetUp();
    SetMessageBoxHandler({});
    state_->sourcePages = [](QWidget* owner) {
      QDialog properties(owner);
      properties.setWindowTitle("Properties");
      ExecModal(properties);
    };
  }
  void TearDown() override {
    test::InstallMessageBoxRecorder();
    LiveViewTest::TearDown();
  }
  // A view on the named simulated camera, which is unplugged.
  CLiveView& MakeViewOfTheUnpluggedCamera() {
    EXPECT_TRUE(camsim::Register());
    RestartCaptureDeviceMonitor();
    EXPECT_TRUE(test::WriteFile(ProfileFilePath(), "[LIVE_VIEW]\nCameraRect=24,80,640,480\n"
                                                    "[CAPTURE_DEVICE]\nVideo=USB PC Camera\n"));
    camsim::UnplugCamera();
    return MakeView();
  }
  // The engine loses the camera once the loop runs, `script` acts in the boxes' loops, and the
  // preview must come back with nothing left open and nothing opened under a box.
  void LoseTheCameraUntilThePreviewIsBack(CLiveView& view, test::ModalScript& script) {
    script.Start();
    QTimer::singleShot(0, [&] { static_cast<FakeEngine&>(view.engine()).LoseDevice(); });
    ASSERT_TRUE(PumpUntil(
        [&] { return script.finished() && test::VisibleDialogs().isEmpty() && view.engineActive(); }, 20000));
    script.Stop();
    EXPECT_TRUE(script.closedAtDeadline().isEmpty()) << script.closedAtDeadline().join(" | ").toStdString();
    EXPECT_EQ(state_->opensUnderABox, 0);
    EXPECT_TRUE(state_->built);
  }
};

// The frame takes the view down while one of its dialogs or boxes runs its loop: it retires the view
// and deletes it once no loop runs. Every one of them closes with the view, whoever parents it, and
// nothing answered afterwards reopens the engine. Wrong implementations this catches: a sheet built
// without a parent, a video source dialog over the frame (the script's deadline has to close them);
// a settings sheet whose answer reopens the engine of the dropped view.
TEST_F(LiveViewLoops, EveryDialogAndBoxGoesWithItsView) {
  for (const ViewDialog& d : kViewDialogs) {
    SCOPED_TRACE(d.name);
    state_->log.clear();
    CLiveView& view = MakeView();
    test::ModalScript script(10000);
    script.When([&] { return d.find() != nullptr; },
                [&] {
                  RetireWidget(&view);
                  view.OnRetire();
                });
    script.Start();
    d.open(view, *state_);
    script.Stop();
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(script.closedAtDeadline().isEmpty()) << script.closedAtDeadline().join(" | ").toStdString();
    EXPECT_TRUE(test::VisibleDialogs().isEmpty());
    EXPECT_FALSE(view.engineActive());
    EXPECT_EQ(state_->log.count("open"), 1) << state_->log.join(", ").toStdString();
    EXPECT_FALSE(state_->built);
    // Nothing reaches the engine of a retired view.
    SendCommand(&view, kIdLivePreview);
    view.RestartPreview();
    EXPECT_EQ(state_->log.count("open"), 1) << state_->log.join(", ").toStdString();
    view_.reset();
  }
}

// The camera is lost while a dialog that needs it runs its loop: the dialog closes before the box
// that says so is shown; the view stays. Wrong implementation this catches: a dialog left open under
// the box, whose OK then does nothing (or, for the controls, drives the next camera).
TEST_F(LiveViewLoops, CameraLostClosesWhatNeedsTheCamera) {
  for (const ViewDialog& d : kViewDialogs) {
    if (QString(d.name) == "settings sheet" || QString(d.name) == "engine error box") continue;
    SCOPED_TRACE(d.name);
    state_->log.clear();
    CLiveView& view = MakeView();
    QPointer<QDialog> shown;
    bool goneBeforeTheBox = false;
    FakeEngine* engine = static_cast<FakeEngine*>(&view.engine());
    test::ModalScript script(10000);
    script.When([&] { return (shown = d.find()) != nullptr; }, [&] { engine->LoseDevice(); });
    script.When([] { return test::VisibleBox("Stopping Capture (Device Lost)") != nullptr; },
                [&] {
                  goneBeforeTheBox = shown.isNull() || !shown->isVisible();
                  test::VisibleBox("Stopping Capture (Device Lost)")->button(QMessageBox::Ok)->click();
                });
    script.Start();
    d.open(view, *state_);
    script.Stop();
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(goneBeforeTheBox);
    EXPECT_TRUE(script.closedAtDeadline().isEmpty()) << script.closedAtDeadline().join(" | ").toStdString();
    EXPECT_TRUE(test::VisibleDialogs().isEmpty());
    EXPECT_FALSE(state_->recording);
    EXPECT_FALSE(view.engineActive());
    EXPECT_FALSE(view.previewSwitchedOff()) << "a loss is not the user's off";
    view_.reset();
  }
}

// An engine error while the start prompt is open (a start refused because the camera went before
// its first frame, a microphone that failed) has ended that start: the prompt goes before the error
// box, answering no; with the camera gone and no picture, the frame hears that the camera is lost so
// its return brings the preview back. Wrong implementations this catches: a prompt left open under
// the error box, whose OK then starts nothing and says nothing; an engine left without a picture
// that nothing reopens.
TEST_F(LiveViewLoops, AnEngineErrorDuringTheStartPromptEndsThePromptFirst) {
  CLiveView& view = MakeView();
  const QString prompt = "Press OK to start capture image!";
  bool promptGoneBeforeTheError = false;
  test::ModalScript script(10000);
  script
      .When([&] { return test::VisibleBox(prompt) != nullptr; },
            [&] {
              state_->built = false;
              state_->host->ShowError("Cannot start the recording");
            })
      .When([] { return test::VisibleBox("Cannot start the recording") != nullptr; },
            [&] {
              promptGoneBeforeTheError = test::VisibleBox(prompt) == nullptr;
              test::VisibleBox("Cannot start the recording")->button(QMessageBox::Ok)->click();
            });
  script.Start();
  EXPECT_FALSE(view.ConfirmStart(prompt));
  script.Stop();
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(promptGoneBeforeTheError);
  EXPECT_TRUE(script.closedAtDeadline().isEmpty()) << script.closedAtDeadline().join(" | ").toStdString();
  EXPECT_TRUE(FrameCommands().contains(kIdCaptureDeviceLost));
  // With a picture, an error box tells the frame nothing.
  state_->built = true;
  frame_.commands.clear();
  script.Stop();
  test::ModalScript answer(10000);
  answer.When([] { return test::VisibleBox("Cannot set output file") != nullptr; },
              [] { test::VisibleBox("Cannot set output file")->button(QMessageBox::Ok)->click(); });
  answer.Start();
  view.ShowError("Cannot set output file");
  EXPECT_TRUE(answer.finished());
  EXPECT_TRUE(FrameCommands().isEmpty());
}

// The camera comes back while the loss box is still open, but after the search for it would have
// ended (the user left the box for a while). Wrong: the search ends under the box, so the return
// closes nothing, the box stays over an engine that will only be closed by its answer, and the
// preview never comes back by itself.
TEST_F(LiveViewLoops, CameraBackLongAfterTheLossStillClosesTheOpenBoxAndPreviews) {
  CLiveView& view = MakeViewOfTheUnpluggedCamera();
  test::ModalScript script(20000);
  script.When([] { return test::VisibleBox("Stopping Capture (Device Lost)") != nullptr; },
              [&] { SendCommand(&view, kIdLiveRestartPreview); })
      .Wait(kReturnPolls * kReturnPollMs + 1500)
      .Then([] { camsim::PlugCamera(); });
  ASSERT_NO_FATAL_FAILURE(LoseTheCameraUntilThePreviewIsBack(view, script));
  EXPECT_EQ(state_->log, (QStringList{"open", "close", "open"}));
  view_.reset();
  camsim::UnplugCamera();
}

// The camera comes back while the loss box is open. The engine is still inside the step that opened
// the box, so the view must not reopen it there (the real engine's state would be freed under that
// step); the box closes by itself and the preview comes back once its loop has ended. Wrong
// implementations this catches: a reopen under the box; a box left open over the preview; a preview
// left off because the return came during the box.
TEST_F(LiveViewLoops, CameraBackDuringTheLossBoxClosesItAndPreviewsAfterIt) {
  CLiveView& view = MakeViewOfTheUnpluggedCamera();
  test::ModalScript script(15000);
  script.When([] { return test::VisibleBox("Stopping Capture (Device Lost)") != nullptr; },
              [&] {
                // The frame asks for a restart while the camera is still away, then again once it is
                // back.
                SendCommand(&view, kIdLiveRestartPreview);
                camsim::PlugCamera();
              })
      .When([] { return IsPcCameraPresent(); }, [&] { SendCommand(&view, kIdLiveRestartPreview); });
  ASSERT_NO_FATAL_FAILURE(LoseTheCameraUntilThePreviewIsBack(view, script));
  EXPECT_FALSE(view.lookingForCamera());
  // Closed once, after the box; opened once, after its loop.
  EXPECT_EQ(state_->log, (QStringList{"open", "close", "open"}));
  view_.reset();
  camsim::UnplugCamera();
}

}  // namespace
}  // namespace tarsel
