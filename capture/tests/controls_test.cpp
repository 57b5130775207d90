/*
 * Checks the path from a camera's V4L2 control table to the widgets of the controls dialog and
 * back. Most tests build a fake device from Webcam(), put a V4l2ControlSet over it and, where the
 * dialog is involved, a ControlsDialog over that set. They move widgets and then look at the
 * values the fake logged in its sets, at the recorded message boxes and at the state the widgets
 * end in. The later tests find the control set through a GstDevice or run the simulated camera,
 * which has to be registered and plugged in before it can be looked up.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>

#include "capture/engine/capture_engine.h"
#include "capture/ui/controls_dialog.h"
#include "capture/devices/device_discovery.h"
#include "capture/engine/camera_choice.h"
#include "platform/gst/gst_ptr.h"
#include "capture/ui/live_view.h"
#include "capture/devices/v4l2_controls.h"
#include "capture/tests/fake_v4l2.h"
#include "platform/modal.h"
#include "platform/paths.h"
#include "skin/view.h"
#include "tests/support/modal_script.h"
#include "tests/support/test_support.h"
#include "tools/camsim/camsim.h"
#include "tools/camsim/controls.h"

namespace tarsel {
namespace {

using test::FakeControl;
using test::FakeV4l2;

// The upper half of an id is its V4L2 class, 0x0098 for user controls and 0x009a for camera
// controls. The entry ending in 0001 is the class heading itself, which the dialog turns into a
// group title.
constexpr uint32_t kUserClass = 0x00980001;
constexpr uint32_t kBrightness = 0x00980900;
constexpr uint32_t kContrast = 0x00980901;
constexpr uint32_t kGain = 0x00980913;
constexpr uint32_t kHue = 0x00980903;
constexpr uint32_t kWhiteBalanceAuto = 0x0098090c;
constexpr uint32_t kPowerLine = 0x00980918;
constexpr uint32_t kTemperature = 0x0098091a;
constexpr uint32_t kSharpness = 0x0098091b;
constexpr uint32_t kBacklight = 0x0098091c;
constexpr uint32_t kCameraClass = 0x009a0001;
constexpr uint32_t kAutoExposure = 0x009a0901;
constexpr uint32_t kExposure = 0x009a0902;
constexpr uint32_t kPanReset = 0x009a0906;
constexpr uint32_t kName = 0x009a0920;

// The flags come before the step in the argument list, so a control with a step but no flags has
// to spell out the zero: Contrast ends in "40, 0, 5", meaning value 40, no flags, step 5.
FakeControl Control(uint32_t id, uint32_t type, const char* name, int64_t min, int64_t max, int64_t def,
                    int64_t value, uint32_t flags = 0, uint64_t step = 1) {
  FakeControl c;
  c.id = id;
  c.type = type;
  c.name = name;
  c.minimum = min;
  c.maximum = max;
  c.step = step;
  c.defaultValue = def;
  c.value = value;
  c.flags = flags;
  return c;
}

// A webcam's table with every kind of entry the dialog meets. Unchecking automatic white balance
// makes the temperature settable, as drivers do.
FakeV4l2 Webcam() {
  // The current values differ from the defaults in most changeable entries, so a test can tell a
  // value read from the device from a default, and can see that restoring defaults did something.
  FakeV4l2 dev;
  FakeControl powerLine = Control(kPowerLine, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 3, 1, 3);
  powerLine.menu = {{0, "Disabled"}, {1, "50 Hz"}, {3, "Auto"}};  // index 2 is a hole
  FakeControl autoExposure = Control(kAutoExposure, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 3, 1);
  autoExposure.menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};
  // The ids ascend, as a V4L2 driver reports them when asked for the next control. Tests compare
  // against this order and index into it, so a new entry changes the expected lists and the count
  // of 13 further down.
  dev.controls = {
      Control(kUserClass, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0,
              V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY),
      Control(kBrightness, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255, 128, 100),
      Control(kContrast, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 100, 50, 40, 0, 5),
      Control(kHue, V4L2_CTRL_TYPE_INTEGER, "Hue", -180, 180, 0, 10, V4L2_CTRL_FLAG_READ_ONLY),
      Control(kWhiteBalanceAuto, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1),
      Control(kGain, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 100, 0, 0, V4L2_CTRL_FLAG_DISABLED),
      powerLine,
      Control(kTemperature, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature", 2800, 6500, 4600, 4000,
              V4L2_CTRL_FLAG_INACTIVE, 10),
      Control(kSharpness, V4L2_CTRL_TYPE_INTEGER, "Sharpness", 10, 0, 5, 5),   // inverted range
      Control(kBacklight, V4L2_CTRL_TYPE_INTEGER, "Backlight Compensation", 5, 5, 5, 5),  // empty range
      Control(kCameraClass, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0, 0,
              V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY),
      autoExposure,
      Control(kExposure, V4L2_CTRL_TYPE_INTEGER64, "Exposure Time, Absolute", 3, 2047, 250, 300),
      Control(kPanReset, V4L2_CTRL_TYPE_BUTTON, "Pan, Reset", 0, 0, 0, 0, V4L2_CTRL_FLAG_WRITE_ONLY),
      Control(kName, V4L2_CTRL_TYPE_STRING, "Name", 0, 32, 0, 0),
  };
  // The handler works on the device passed in and captures nothing, because dev is returned by
  // value and a captured reference to the local could dangle. Only the inactive bit changes; the
  // other flags of the temperature stay as they were.
  dev.onSet = [](FakeV4l2& d, uint32_t id, int64_t value) {
    if (id != kWhiteBalanceAuto) return;
    FakeControl* t = d.Find(kTemperature);
    t->flags = value ? (t->flags | V4L2_CTRL_FLAG_INACTIVE) : (t->flags & ~V4L2_CTRL_FLAG_INACTIVE);
  };
  return dev;
}

// What enumeration should yield for one control, with the driver's flags already turned into the
// three states the dialog tells apart: not writable, ruled by another control at the moment, and
// having an unusable range.
struct Row {
  uint32_t id;
  ControlType type;
  const char* name;
  bool readOnly, inactive, invalid;
  std::vector<ControlMenuEntry> menu;
};

TEST(V4l2Controls, TheDriversTableBecomesTheDialogsList) {
  using T = ControlType;
  // Thirteen of the fifteen entries in Webcam() remain: the disabled Gain and the string control
  // Name are dropped. The 64-bit exposure counts as a plain integer, and the inverted and empty
  // ranges are kept but marked invalid. Menus carry the driver's own indices, so the hole at 2
  // stays visible as a jump from 1 to 3.
  const std::vector<Row> expected = {
      {kUserClass, T::kGroup, "User Controls", true, false, false, {}},
      {kBrightness, T::kInteger, "Brightness", false, false, false, {}},
      {kContrast, T::kInteger, "Contrast", false, false, false, {}},
      {kHue, T::kInteger, "Hue", true, false, false, {}},
      {kWhiteBalanceAuto, T::kBoolean, "White Balance, Automatic", false, false, false, {}},
      {kPowerLine, T::kMenu, "Power Line Frequency", false, false, false, {{0, "Disabled"}, {1, "50 Hz"}, {3, "Auto"}}},
      {kTemperature, T::kInteger, "White Balance Temperature", false, true, false, {}},
      {kSharpness, T::kInteger, "Sharpness", false, false, true, {}},
      {kBacklight, T::kInteger, "Backlight Compensation", false, false, true, {}},
      {kCameraClass, T::kGroup, "Camera Controls", true, false, false, {}},
      {kAutoExposure, T::kMenu, "Auto Exposure", false, false, false, {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}},
      {kExposure, T::kInteger, "Exposure Time, Absolute", false, false, false, {}},
      {kPanReset, T::kButton, "Pan, Reset", false, false, false, {}},
  };
  for (const bool extended : {true, false}) {
    SCOPED_TRACE(extended ? "VIDIOC_QUERY_EXT_CTRL" : "VIDIOC_QUERYCTRL");
    FakeV4l2 dev = Webcam();
    // With extended queries off, the fake stands for a driver that knows only the older query, and
    // the resulting list has to be the same either way.
    dev.extendedQueries = extended;
    V4l2ControlSet set(dev);
    const std::vector<ControlInfo> infos = set.Enumerate();
    ASSERT_EQ(infos.size(), expected.size());
    for (size_t i = 0; i < infos.size(); ++i) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(infos[i].id, expected[i].id);
      EXPECT_EQ(infos[i].type, expected[i].type);
      EXPECT_EQ(infos[i].name, expected[i].name);
      EXPECT_EQ(infos[i].readOnly, expected[i].readOnly);
      EXPECT_EQ(infos[i].inactive, expected[i].inactive);
      EXPECT_EQ(infos[i].invalid, expected[i].invalid);
      EXPECT_EQ(infos[i].menu, expected[i].menu);
    }
    // Index 2 is Contrast, the one entry here with a step other than 1 that is also changeable and
    // active.
    EXPECT_EQ(infos[2].step, 5);
    EXPECT_EQ(infos[2].defaultValue, 50);
  }
}

TEST(V4l2Controls, ValuesAreReadAndSetAndFailuresComeBackAsErrno) {
  FakeV4l2 dev = Webcam();
  V4l2ControlSet set(dev);
  set.Enumerate();
  int64_t value = 0;
  EXPECT_EQ(set.Get(kBrightness, &value), 0);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(set.Get(kExposure, &value), 0);
  EXPECT_EQ(value, 300);
  EXPECT_EQ(set.Set(kBrightness, 120), 0);
  EXPECT_EQ(set.Set(kExposure, int64_t{1} << 33), 0);  // 64-bit controls keep their width
  EXPECT_EQ(set.Set(kBrightness, int64_t{1} << 33), ERANGE);  // does not fit a 32-bit control
  const std::vector<std::pair<uint32_t, int64_t>> sets{{kBrightness, 120}, {kExposure, int64_t{1} << 33}};
  // The log holds just the two accepted values in the order they were sent; the one answered with
  // ERANGE left no entry.
  EXPECT_EQ(dev.sets, sets);

  // Each errno has to reach the caller unchanged, since the dialog picks its explanation by that
  // number. A refused value must also leave the device's own value alone, hence the 40 checked
  // after the loop.
  for (const int error : {EBUSY, EINVAL, EIO}) {
    dev.Find(kContrast)->setError = error;
    EXPECT_EQ(set.Set(kContrast, 60), error);
  }
  EXPECT_EQ(dev.Find(kContrast)->value, 40);
  // Once the device is gone, reading and writing both report ENODEV, while enumeration has no
  // error to return and gives an empty list.
  dev.gone = true;
  EXPECT_EQ(set.Set(kBrightness, 1), ENODEV);
  EXPECT_EQ(set.Get(kBrightness, &value), ENODEV);
  EXPECT_TRUE(set.Enumerate().empty());
}

TEST(V4l2Controls, ADriverWhoseListDoesNotMoveOnEndsTheList) {
  FakeV4l2 dev = Webcam();
  // A stuck driver keeps answering with the entry it has already given. Enumeration must notice
  // that the id does not advance and stop, otherwise it would loop forever; the first entry is
  // still kept.
  dev.stuck = true;
  V4l2ControlSet set(dev);
  const std::vector<ControlInfo> infos = set.Enumerate();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].id, kUserClass);
}

// Gives each test its own fake camera and an empty record of message boxes. Boxes left by an
// earlier test would otherwise be counted in the size checks.
class ControlsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallMessageBoxRecorder();
    test::ClearShownBoxes();
  }
  template <typename W>
  W* Widget(ControlsDialog& d, uint32_t id) {
    // qobject_cast gives null both when the control has no widget and when the widget is of
    // another kind, so this one check covers presence and type.
    W* w = qobject_cast<W*>(d.ControlWidget(id));
    EXPECT_NE(w, nullptr) << std::hex << id;
    return w;
  }
  // Declared before set_, because members are initialised in order of declaration and set_ is
  // built on this device.
  FakeV4l2 dev_ = Webcam();
  V4l2ControlSet set_{dev_};
};

TEST_F(ControlsDialogTest, EachKindGetsItsWidgetWithTheDevicesValueAndState) {
  ControlsDialog d(set_);
  EXPECT_EQ(Widget<QSlider>(d, kBrightness)->value(), 100);
  EXPECT_EQ(Widget<QSlider>(d, kContrast)->value(), 8);  // 40 in steps of 5
  EXPECT_EQ(Widget<QSlider>(d, kContrast)->maximum(), 20);
  EXPECT_TRUE(Widget<QCheckBox>(d, kWhiteBalanceAuto)->isChecked());
  QComboBox* powerLine = Widget<QComboBox>(d, kPowerLine);
  // The combo box has one row per existing menu entry, so rows and driver indices differ after the
  // hole: the device's value 3, "Auto", sits in row 2.
  ASSERT_EQ(powerLine->count(), 3);
  EXPECT_EQ(powerLine->currentText(), "Auto");
  EXPECT_EQ(Widget<QComboBox>(d, kAutoExposure)->currentText(), "Manual Mode");
  EXPECT_EQ(Widget<QPushButton>(d, kPanReset)->text(), "Pan, Reset");
  // A slider counts steps from the control's minimum: (300 - 3) / 1 = 297. Without subtracting the
  // minimum it would show 300.
  EXPECT_EQ(Widget<QSlider>(d, kExposure)->value(), 297);

  // One control for each reason to be greyed: read-only, inactive, inverted range and empty range.
  // They keep a widget, unlike Gain and Name, which get none at all.
  for (const uint32_t greyed : {kHue, kTemperature, kSharpness, kBacklight})
    EXPECT_FALSE(d.ControlWidget(greyed)->isEnabled()) << std::hex << greyed;
  for (const uint32_t live : {kBrightness, kWhiteBalanceAuto, kPowerLine, kPanReset})
    EXPECT_TRUE(d.ControlWidget(live)->isEnabled()) << std::hex << live;
  EXPECT_EQ(d.ControlWidget(kGain), nullptr);
  EXPECT_EQ(d.ControlWidget(kName), nullptr);

  QStringList titles;
  for (QGroupBox* g : d.findChildren<QGroupBox*>()) titles << g->title();
  EXPECT_EQ(titles, QStringList({"User Controls", "Camera Controls"}));
  EXPECT_TRUE(dev_.sets.empty());  // opening changes nothing
}

TEST_F(ControlsDialogTest, ChangesGoToTheDeviceAtOnceAndModesUpdateTheControlsTheyRule) {
  ControlsDialog d(set_);
  // Position 12 in steps of 5 from a minimum of 0 is the value 60, which is what the log must
  // show.
  Widget<QSlider>(d, kContrast)->setValue(12);
  Widget<QComboBox>(d, kPowerLine)->activated(1);  // as a user's choice
  Widget<QPushButton>(d, kPanReset)->click();
  ASSERT_FALSE(d.ControlWidget(kTemperature)->isEnabled());
  // Unchecking sends 0, the fake's onSet then clears the inactive flag of the temperature, and the
  // dialog has to read the flags again to enable that widget. The assertion before the click makes
  // sure it was greyed until then.
  Widget<QCheckBox>(d, kWhiteBalanceAuto)->click();
  EXPECT_TRUE(d.ControlWidget(kTemperature)->isEnabled());
  const std::vector<std::pair<uint32_t, int64_t>> sets{
      {kContrast, 60}, {kPowerLine, 1}, {kPanReset, 1}, {kWhiteBalanceAuto, 0}};
  // Exactly four entries: enabling the temperature and refreshing widgets must not send values of
  // their own. A button has no value, so pressing it is logged as 1.
  EXPECT_EQ(dev_.sets, sets);
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

TEST_F(ControlsDialogTest, ARefusedValueIsExplainedAndTheWidgetShowsTheDevicesValueAgain) {
  ControlsDialog d(set_);
  QStringList texts;
  for (const int error : {EBUSY, EINVAL, EIO}) {
    SCOPED_TRACE(error);
    test::ClearShownBoxes();
    dev_.Find(kBrightness)->setError = error;
    Widget<QSlider>(d, kBrightness)->setValue(200);
    // Exactly one box also guards the way back: setting the slider to the device's value again
    // must not be taken for a new change, which would be refused in turn while the error is still
    // set.
    ASSERT_EQ(test::ShownBoxes().size(), 1);
    const QString text = test::ShownBoxes()[0].text;
    EXPECT_TRUE(text.startsWith(ControlErrorText(error))) << text.toStdString();
    EXPECT_TRUE(text.contains("Brightness"));
    texts << ControlErrorText(error);
    EXPECT_EQ(Widget<QSlider>(d, kBrightness)->value(), 100);
    EXPECT_TRUE(d.ControlWidget(kBrightness)->isEnabled());
  }
  EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()).size(), 3);  // each failure says what happened
  EXPECT_TRUE(dev_.sets.empty());
}

TEST_F(ControlsDialogTest, ACameraThatDisappearsClosesTheDialogWithOneMessage) {
  ControlsDialog d(set_);
  d.open();
  // The spy has to exist before the slider moves, because the dialog finishes while setValue() is
  // still running.
  QSignalSpy finished(&d, &QDialog::finished);
  dev_.gone = true;
  Widget<QSlider>(d, kBrightness)->setValue(10);
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_EQ(test::ShownBoxes()[0].text.left(ControlErrorText(ENODEV).size()), ControlErrorText(ENODEV));
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(finished[0][0].toInt(), QDialog::Rejected);
}

TEST_F(ControlsDialogTest, DefaultsRestoreEveryChangeableControlAndNameTheOnesThatFailed) {
  // Starts with manual white balance and a settable temperature. The default of the switch is 1,
  // which makes the temperature inactive again during the round, so the set of controls to restore
  // has to be fixed before the first write.
  dev_.Find(kWhiteBalanceAuto)->value = 0;
  dev_.Find(kTemperature)->flags &= ~V4L2_CTRL_FLAG_INACTIVE;
  // Contrast comes early in the list, so the defaults checked below also show that one refused
  // control does not end the round.
  dev_.Find(kContrast)->setError = EBUSY;
  ControlsDialog d(set_);
  d.findChild<QPushButton*>("defaults")->click();

  EXPECT_EQ(dev_.Find(kBrightness)->value, 128);
  EXPECT_EQ(dev_.Find(kWhiteBalanceAuto)->value, 1);
  EXPECT_EQ(dev_.Find(kPowerLine)->value, 1);
  EXPECT_EQ(dev_.Find(kAutoExposure)->value, 3);
  EXPECT_EQ(dev_.Find(kExposure)->value, 250);
  EXPECT_EQ(dev_.Find(kTemperature)->value, 4600);  // settable when the round began
  EXPECT_EQ(dev_.Find(kHue)->value, 10);            // read-only
  for (const auto& [id, value] : dev_.sets) {
    EXPECT_NE(id, kPanReset);  // buttons are actions, not values
    EXPECT_NE(id, kSharpness);
    EXPECT_NE(id, kBacklight);
  }
  // The widgets are brought up to date after the round as well, both their values and, for the
  // temperature, their enabled state.
  EXPECT_EQ(Widget<QSlider>(d, kBrightness)->value(), 128);
  EXPECT_FALSE(d.ControlWidget(kTemperature)->isEnabled());  // automatic again
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_TRUE(test::ShownBoxes()[0].text.contains("Contrast"));
  // The message names the controls that failed and leaves out those that were restored.
  EXPECT_FALSE(test::ShownBoxes()[0].text.contains("Brightness"));
}

TEST_F(ControlsDialogTest, OpensAt90x90OverItsOwnerAndNotAtAllWithoutControls) {
  QWidget owner;
  owner.setGeometry(200, 150, 400, 300);
  owner.show();
  QPoint shownAt;
  bool sawDialog = false;
  QTimer poll;
  poll.setInterval(10);
  // ShowDeviceControlsDialog() returns only once the dialog is closed, so the timer has to run
  // inside the dialog's own event loop, note the position and reject it; without that the test
  // would hang.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<ControlsDialog*>(QApplication::activeModalWidget())) {
      sawDialog = true;
      shownAt = d->pos();
      d->reject();
    }
  });
  poll.start();
  // The result tells whether a dialog was shown, not how it ended: it is true although the dialog
  // was rejected.
  EXPECT_TRUE(ShowDeviceControlsDialog(&owner, set_));
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(shownAt, owner.mapToGlobal(QPoint(90, 90)));

  FakeV4l2 empty;
  // A class heading alone does not count as a control, so this table must lead to no dialog.
  empty.controls = {Control(kUserClass, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0)};
  V4l2ControlSet none(empty);
  sawDialog = false;
  EXPECT_FALSE(ShowDeviceControlsDialog(&owner, none));
  EXPECT_FALSE(sawDialog);
}


// The product's owner of the controls dialog is the live view that asked for it: the engine's
// video-source dialog opens over the owner the view hands it. The frame takes a view down while a
// nested loop runs by retiring it (and deletes it once no loop runs); the dialog must go with that.
// Wrong implementation this catches: the dialog owned by the frame (or by nothing), which outlives
// the view, stays modal over the next one and keeps driving the camera it was bound to.
TEST_F(ControlsDialogTest, AnOwnerDestroyedWhileTheDialogIsOpenTakesItAlongSafely) {
  ASSERT_TRUE(camsim::Register());
  RestartCaptureDeviceMonitor();
  test::ScopedProgramFolder program;
  ASSERT_TRUE(test::WriteFile(ProfileFilePath(), "[CAPTURE_DEVICE]\nVideo=USB PC Camera\n"));
  camsim::PlugCamera();
  ASSERT_TRUE(test::WaitFor([] { return IsPcCameraPresent(); }, 20000));
  QWidget frame;
  SetAppMainWindow(&frame);
  auto* view = new CLiveView(&frame);
  view->OnInitialUpdate();
  // The graph must stand before the command is sent; only then does the later check that it is
  // gone say something about retiring the view.
  ASSERT_TRUE(test::WaitFor([&] { return view->engine().IsGraphBuilt(); }, 20000));

  // Becomes null by itself when the dialog is destroyed. It is also null if no dialog ever
  // appeared, so the check at the end means something only together with script.finished().
  QPointer<ControlsDialog> dialog;
  test::ModalScript script(20000);
  script.When([&] { return (dialog = test::VisibleDialog<ControlsDialog>()) != nullptr; },
              [&] {
                // What the frame's view switch does while a loop runs.
                RetireWidget(view);
                view->OnRetire();
              });
  // Started ahead of the command, because SendCommand() does not return until the dialog's nested
  // loop has ended.
  script.Start();
  EXPECT_TRUE(SendCommand(view, kIdLiveSource));
  script.Stop();
  EXPECT_TRUE(script.finished());
  // An empty list shows that the dialog went with its owner and was not closed by the script when
  // its 20 seconds ran out.
  EXPECT_TRUE(script.closedAtDeadline().isEmpty()) << script.closedAtDeadline().join(" | ").toStdString();
  EXPECT_TRUE(dialog.isNull());
  EXPECT_FALSE(view->engine().IsGraphBuilt());
  // The view was only retired while the loop ran, since code of the view and its engine was still
  // on the stack. It can be deleted now that SendCommand() has returned, and this happens before
  // its parent, the frame on the stack, goes.
  delete view;
  // The frame is a local variable, so the application's pointer to it is cleared before it goes
  // out of scope.
  SetAppMainWindow(nullptr);
  camsim::UnplugCamera();
  EXPECT_TRUE(CaptureEngine::WaitForFinalisers(10000));
}

// A bare device type for the lookup below: GstDevice itself is abstract.
struct LookupDevice {
  // GObject casts between a type and its parent by address, so the parent has to be the first
  // member here and in the class structure.
  GstDevice parent;
};
struct LookupDeviceClass {
  GstDeviceClass parent_class;
};
// Generates lookup_device_get_type() and declares the two init functions, which must exist under
// these exact names even though they have nothing to set up.
G_DEFINE_TYPE(LookupDevice, lookup_device, GST_TYPE_DEVICE)
void lookup_device_class_init(LookupDeviceClass*) {}
void lookup_device_init(LookupDevice*) {}

// Takes over props, which may be null. The device keeps a copy of the structure, so the original
// is freed here and a caller must not use it again. A new GstObject starts with a floating
// reference; sinking it makes it a real one that Adopt() can take over without adding another.
GstRef<GstDevice> DeviceWith(GstStructure* props) {
  GstRef<GstDevice> d = GstRef<GstDevice>::Adopt(GST_DEVICE(g_object_ref_sink(
      g_object_new(lookup_device_get_type(), "display-name", "cam", "device-class", "Video/Source", "properties", props,
                   nullptr))));
  if (props) gst_structure_free(props);
  return d;
}

// Remembers the device the factory was last called with. As long as it is null, no lookup has gone
// through the factory.
GstDevice* g_factoryAskedFor = nullptr;
std::unique_ptr<ControlSet> TestFactory(GstDevice* device) {
  g_factoryAskedFor = device;
  // Static, so that the device outlives the control sets handed out over it; all of them share
  // this one table.
  static FakeV4l2 dev = Webcam();
  return std::make_unique<V4l2ControlSet>(dev);
}

TEST(DeviceControlSet, ANodePathOpensTheNodeAndOtherDevicesUseTheirOwnFactory) {
  gst_init(nullptr, nullptr);
  // Three devices that say nothing about a node: none at all, one without properties, and one
  // whose properties hold no path.
  EXPECT_EQ(ControlSetForDevice(nullptr), nullptr);
  EXPECT_EQ(ControlSetForDevice(DeviceWith(nullptr).get()), nullptr);
  EXPECT_EQ(ControlSetForDevice(DeviceWith(gst_structure_new("p", "device.api", G_TYPE_STRING, "x", nullptr)).get()),
            nullptr);
  // Paths that are no V4L2 node, or a node that cannot be opened, give no set.
  for (GstStructure* props :
       {gst_structure_new("p", "api.v4l2.path", G_TYPE_STRING, "/nonexistent/video9", nullptr),
        gst_structure_new("p", "device.path", G_TYPE_STRING, "/nonexistent/video9", nullptr),
        gst_structure_new("p", "device.api", G_TYPE_STRING, "other", "device.path", G_TYPE_STRING, "/dev/null", nullptr),
        gst_structure_new("p", "api.v4l2.path", G_TYPE_STRING, "relative/video0", nullptr)}) {
    // The /dev/null case is refused because of its "device.api": the same path opens when given as
    // "api.v4l2.path" further down. The relative path is refused although it stands in the V4L2
    // field.
    EXPECT_EQ(ControlSetForDevice(DeviceWith(props).get()), nullptr);
  }
  EXPECT_EQ(g_factoryAskedFor, nullptr);
  // A node that opens but answers no control query: a set without controls, so no dialog.
  GstRef<GstDevice> silent = DeviceWith(gst_structure_new("p", "api.v4l2.path", G_TYPE_STRING, "/dev/null", nullptr));
  std::unique_ptr<ControlSet> node = ControlSetForDevice(silent.get());
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->Enumerate().empty());
  EXPECT_FALSE(ShowDeviceControlsDialog(nullptr, silent.get()));

  // A device with its own set is asked for it, whatever its path says.
  GstRef<GstDevice> own = DeviceWith(gst_structure_new("p", "device.path", G_TYPE_STRING, "sim:video0",
                                                       kControlSetFactoryField, G_TYPE_POINTER,
                                                       reinterpret_cast<gpointer>(&TestFactory), nullptr));
  std::unique_ptr<ControlSet> set = ControlSetForDevice(own.get());
  ASSERT_NE(set, nullptr);
  // The very device looked up must be passed on, so a factory can tell which camera it is asked
  // about.
  EXPECT_EQ(g_factoryAskedFor, own.get());
  // The same 13 entries as in the enumeration test: 15 in Webcam() without Gain and Name.
  EXPECT_EQ(set->Enumerate().size(), 13u);
}

// The simulated camera's device hands its control table to the dialog, and changes reach the table.
TEST(SimulatedCameraControls, TheSimulatorsDeviceOffersItsTableToTheDialog) {
  test::InstallMessageBoxRecorder();
  test::ClearShownBoxes();
  ASSERT_TRUE(camsim::Register());
  // The simulator's table outlives a single test and an unplugged camera, so it is put back to its
  // initial values before any are expected.
  camsim::ResetControls();
  camsim::PlugCamera();
  GstRef<GstDeviceProvider> provider =
      GstRef<GstDeviceProvider>::Adopt(gst_device_provider_factory_get_by_name(camsim::kProviderName));
  ASSERT_TRUE(provider);
  GstObjectList devices(gst_device_provider_get_devices(provider.get()));
  GstDevice* video = nullptr;
  // Devices of other classes are passed over. The pointer takes no reference of its own, so it
  // relies on the devices list staying in scope.
  for (GList* l = devices.get(); l; l = l->next)
    if (gst_device_has_classes(GST_DEVICE(l->data), "Video/Source")) video = GST_DEVICE(l->data);
  ASSERT_NE(video, nullptr);

  std::unique_ptr<ControlSet> set = ControlSetForDevice(video);
  ASSERT_NE(set, nullptr);
  ControlsDialog d(*set);
  d.open();
  QStringList titles;
  for (QGroupBox* g : d.findChildren<QGroupBox*>()) titles << g->title();
  EXPECT_EQ(titles, QStringList({"User Controls", "Camera Controls"}));

  auto* brightness = qobject_cast<QSlider*>(d.ControlWidget(camsim::kControlBrightness));
  ASSERT_NE(brightness, nullptr);
  EXPECT_EQ(brightness->value(), 64);  // 0 on -64..64
  // Position 74 above a minimum of -64 is the value 10, read back straight from the simulator's
  // table and not through the control set.
  brightness->setValue(74);
  int value = 0;
  EXPECT_EQ(camsim::GetControl(camsim::kControlBrightness, &value), camsim::ControlResult::kOk);
  EXPECT_EQ(value, 10);

  auto* powerLine = qobject_cast<QComboBox*>(d.ControlWidget(camsim::kControlPowerLineFrequency));
  ASSERT_NE(powerLine, nullptr);
  EXPECT_EQ(powerLine->count(), 4);
  EXPECT_EQ(powerLine->currentText(), "50 Hz");

  QWidget* exposure = d.ControlWidget(camsim::kControlExposureAbsolute);
  ASSERT_NE(exposure, nullptr);
  EXPECT_FALSE(exposure->isEnabled());  // automatic exposure rules it
  // Automatic exposure is a check box here, where the fake webcam has a menu for it. Unchecking it
  // must enable the exposure time in the open dialog.
  qobject_cast<QCheckBox*>(d.ControlWidget(camsim::kControlAutoExposure))->click();
  EXPECT_TRUE(exposure->isEnabled());
  EXPECT_TRUE(test::ShownBoxes().isEmpty());

  QSignalSpy finished(&d, &QDialog::finished);
  camsim::UnplugCamera();
  // Position 80 would be the value 16. With the camera unplugged it must not arrive: one box, one
  // finished signal, and the table still holds the 10 from before.
  brightness->setValue(80);
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_TRUE(test::ShownBoxes()[0].text.startsWith(ControlErrorText(ENODEV)));
  EXPECT_EQ(finished.size(), 1);
  EXPECT_EQ(camsim::GetControl(camsim::kControlBrightness, &value), camsim::ControlResult::kOk);
  EXPECT_EQ(value, 10);
}

}  // namespace
}  // namespace tarsel
