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
#include <QRadioButton>

#include "capture/capture_dialogs.h"
#include "capture/live_engine.h"
#include "capture/live_view.h"
#include "platform/paths.h"
#include "platform/platform_family.h"
#include "skin/profile.h"
#include "skin/skin_button.h"
#include "skin/skin_label.h"
#include "tests/support/qt_picture_loader.h"
#include "tests/support/test_support.h"
#include "usbcam/usbcam.h"
#include "usbcam/usbcam_internal.h"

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
};

class FakeEngine final : public LiveEngine {
 public:
  explicit FakeEngine(std::shared_ptr<EngineState> s) : s_(std::move(s)) {}
  void Open(CaptureHost* host, const QRect& rect) override {
    s_->log << "open";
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
  void ShowSourcePages() override { s_->log << "source pages"; }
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
  std::vector<usbcam::Transfer> sent;
};
class FakeTransport final : public usbcam::Transport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeBus> bus) : bus_(std::move(bus)) {}
  int Probe(uint16_t, uint16_t, uint8_t*) override {
    return ++bus_->probes > bus_->probesUntilReady ? 0 : USBCAM_ERROR_NO_DEVICE;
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
  }
  void WriteProfile(const QString& cameraRect) {
    ASSERT_TRUE(test::WriteFile(ProfileFilePath(), ("[LIVE_VIEW]\nBackground=skin\\Live.bmp\nCameraRect=" + cameraRect +
                                                    "\n[TEXT_LIVE_STATUS]\nLabelRect=20,606,500,26\n")
                                                       .toUtf8()));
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
      {1016, "00110000"}, {1017, "00000011"}, {1018, "--------"}, {1003, "00100010"},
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
  CommandState preview;
  view.OnUpdateCommand(kIdLivePreview, preview);
  EXPECT_FALSE(preview.ruled()) << "the preview button stays usable while recording";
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
  EXPECT_EQ(FrameCommands(), (QList<int>{kIdPreviewStopped, kIdCaptureDeviceLost, kIdPreviewStopped}));
  // Already closed by the loss: only the pending loss is repeated until the new search gives up too.
  EXPECT_TRUE(SendCommand(&view, kIdLiveRestartPreview));
  EXPECT_EQ(FrameCommands(), (QList<int>{kIdPreviewStopped, kIdCaptureDeviceLost, kIdPreviewStopped,
                                         kIdCaptureDeviceLost}));
  EXPECT_TRUE(PumpUntil([&] { return !view.lookingForCamera(); }));
  EXPECT_EQ(FrameCommands(), (QList<int>{kIdPreviewStopped, kIdCaptureDeviceLost, kIdPreviewStopped,
                                         kIdCaptureDeviceLost, kIdPreviewStopped}));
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

TEST_F(LiveViewTest, SettingsCheckedCameraNeverBackStaysClosed) {
  bus_->probesUntilReady = 1000;
  CLiveView& view = MakeView();
  CLiveView::SetDialogRunnerForTesting(AcceptChecked);
  EXPECT_TRUE(SendCommand(&view, kIdLiveSetting));
  ASSERT_TRUE(PumpUntil([&] { return !view.waitingForCamera(); }));
  EXPECT_EQ(bus_->probes, 10);
  EXPECT_FALSE(view.engineActive());
  EXPECT_EQ(state_->log, (QStringList{"open", "close"}));
  CommandState preview;
  view.OnUpdateCommand(kIdLivePreview, preview);
  EXPECT_FALSE(preview.ruled()) << "the user can switch the preview on";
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
    // The engine's colour space is none of the table's: the first row is shown.
    EXPECT_EQ(sheet->formatPage()->colourList()->currentIndex(), 0);
    sheet->formatPage()->colourList()->setCurrentIndex(1);
    sheet->accept();
    return sheet->result();
  });
  EXPECT_TRUE(SendCommand(&view, kIdLiveFormat));
  EXPECT_EQ(state_->log.last(), "apply BGR 640x480");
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

}  // namespace
}  // namespace tarsel
