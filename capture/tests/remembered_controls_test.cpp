#include "capture/devices/remembered_controls.h"

#include <gtest/gtest.h>

#include <QSlider>
#include <QTemporaryDir>
#include <cerrno>

#include "capture/ui/controls_dialog.h"
#include "capture/tests/engine_fixture.h"
#include "tests/support/test_support.h"
#include "tools/camsim/controls.h"

namespace tarsel::test {
namespace {

// A device's controls in memory: an automatic mode that holds one control back, a menu with a hole,
// a button that counts its presses.
class MemoryControls final : public ControlSet {
 public:
  std::map<uint32_t, int64_t> values{{1, 0}, {2, 1}, {3, 50}, {4, 0}, {5, 0}};
  int presses = 0, sets = 0;
  std::vector<ControlInfo> Enumerate() override {
    std::vector<ControlInfo> out;
    ControlInfo brightness{1, ControlType::kInteger, "Brightness", -10, 10, 1, 0, {}};
    ControlInfo autoExposure{2, ControlType::kBoolean, "Auto Exposure", 0, 1, 1, 1, {}};
    ControlInfo exposure{3, ControlType::kInteger, "Exposure", 1, 100, 1, 50, {}};
    exposure.inactive = values[2] != 0;
    ControlInfo flicker{4, ControlType::kMenu, "Power Line Frequency", 0, 3, 1, 0, {}};
    flicker.menu = {{0, "Disabled"}, {1, "50 Hz"}, {3, "Auto"}};
    ControlInfo reset{5, ControlType::kButton, "Reset", 0, 0, 1, 0, {}};
    return {brightness, autoExposure, exposure, flicker, reset};
  }
  int Get(uint32_t id, int64_t* value) override {
    if (!values.count(id)) return EINVAL;
    *value = values[id];
    return 0;
  }
  int Set(uint32_t id, int64_t value) override {
    if (!values.count(id)) return EINVAL;
    if (id == 5) {
      ++presses;
      return 0;
    }
    if (id == 3 && values[2] != 0) return EACCES;
    ++sets;
    values[id] = value;
    return 0;
  }
};

class RememberedControlsTest : public ::testing::Test {
 protected:
  QTemporaryDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path()};
};

// The file keeps each camera apart, survives names with brackets and line breaks, and a damaged
// line costs only itself. Wrong: a parser that gives up on the first bad line, or section names
// written raw (a bracket in a camera's name would split it).
TEST_F(RememberedControlsTest, FileTextRoundTripsAndSkipsWhatItCannotRead) {
  const RememberedCameras cameras{{"serial:ABC123", {{0x00980900, -12}, {0x00980918, 1}}},
                                  {"name:Cam [2]\nx", {{7, 4000000000LL}}}};
  EXPECT_EQ(ParseRememberedControls(FormatRememberedControls(cameras)), cameras);
  const QByteArray damaged =
      "[serial:ABC123]\n0x00980900=5\nbroken line\n0x00980901=\n=3\nzz=4\n0x00980902=7\n[\n[]\n9=9\n";
  EXPECT_EQ(ParseRememberedControls(damaged),
            (RememberedCameras{{"serial:ABC123", {{0x00980900, 5}, {0x00980902, 7}}}}));
  EXPECT_TRUE(ParseRememberedControls(QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11)).empty());
  EXPECT_TRUE(ParseRememberedControls("0x1=2\n").empty());  // values outside any camera
}

// The settings file is the XDG one; a corrupt file reads as nothing remembered and is replaced
// whole by the next change; forgetting one camera leaves the others.
TEST_F(RememberedControlsTest, RememberAndForgetPerCamera) {
  EXPECT_EQ(RememberedControlsPath(), config_.path() + "/tarsel/camera-controls.ini");
  ASSERT_TRUE(WriteFile(RememberedControlsPath(), QByteArray(3000, '\xff')));
  EXPECT_TRUE(RememberedValues("serial:A").empty());
  ASSERT_TRUE(RememberControl("serial:A", 1, 5));
  ASSERT_TRUE(RememberControl("serial:A", 1, 6));
  ASSERT_TRUE(RememberControl("serial:B", 2, 0));
  EXPECT_EQ(RememberedValues("serial:A"), (ControlValues{{1, 6}}));
  ASSERT_TRUE(ForgetControls("serial:A"));
  EXPECT_TRUE(RememberedValues("serial:A").empty());
  EXPECT_EQ(RememberedValues("serial:B"), (ControlValues{{2, 0}}));
  // XDG_CONFIG_HOME that is not absolute is ignored, as the XDG rules say.
  ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(RememberedControlsPath(), "/home/someone/.config/tarsel/camera-controls.ini");
}

// Applying: the automatic mode is switched off first so the exposure it held back can follow, values
// the device no longer accepts and controls it no longer has are left alone, buttons are never
// pressed, and values already in place are not sent again. Wrong: one pass in file order (exposure
// refused while automatic), sending a menu index that does not exist, pressing remembered buttons.
TEST_F(RememberedControlsTest, ApplyingPutsBackOnlyWhatTheDeviceAccepts) {
  MemoryControls dev;
  const ControlValues remembered{{3, 80}, {2, 0}, {1, 99}, {4, 2}, {5, 1}, {42, 1}};
  EXPECT_EQ(ApplyRememberedControls(remembered, dev), 2);
  EXPECT_EQ(dev.values[2], 0);
  EXPECT_EQ(dev.values[3], 80);
  EXPECT_EQ(dev.values[1], 0);  // 99 is outside -10..10
  EXPECT_EQ(dev.values[4], 0);  // 2 is the menu's hole
  EXPECT_EQ(dev.presses, 0);
  const int sets = dev.sets;
  EXPECT_EQ(ApplyRememberedControls(remembered, dev), 0);
  EXPECT_EQ(dev.sets, sets);
}

// The dialog remembers what the user changes, under the camera's identity; "Defaults" forgets it.
TEST_F(RememberedControlsTest, DialogRemembersChangesAndDefaultsForget) {
  MemoryControls dev;
  ControlsDialog d(dev);
  d.SetRememberAs("serial:XYZ");
  auto* brightness = qobject_cast<QSlider*>(d.ControlWidget(1));
  ASSERT_NE(brightness, nullptr);
  brightness->setValue(brightness->minimum() + 14);  // -10 + 14
  EXPECT_EQ(dev.values[1], 4);
  EXPECT_EQ(RememberedValues("serial:XYZ"), (ControlValues{{1, 4}}));
  d.RestoreDefaults();
  EXPECT_TRUE(RememberedValues("serial:XYZ").empty());
  EXPECT_EQ(dev.values[1], 0);
}

// The simulated camera forgets its controls when it is replugged, as real ones do; every preview
// start puts the remembered values back as it starts (well within 500 ms), also after the program's restart (the engine
// closed and opened again from nothing). Changing a control never restarts the stream.
class RememberedOnTheCamera : public EngineTest {
 protected:
  QTemporaryDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path()};
};

TEST_F(RememberedOnTheCamera, ValuesComeBackAfterReplugAndRestart) {
  camsim::ResetControls();
  Open();
  ASSERT_TRUE(WaitForFrames(2));
  GstRef<GstDeviceProvider> provider =
      GstRef<GstDeviceProvider>::Adopt(gst_device_provider_factory_get_by_name(camsim::kProviderName));
  GstObjectList devices(gst_device_provider_get_devices(provider.get()));
  GstDevice* video = nullptr;
  for (GList* l = devices.get(); l; l = l->next)
    if (gst_device_has_classes(GST_DEVICE(l->data), "Video/Source")) video = GST_DEVICE(l->data);
  ASSERT_NE(video, nullptr);
  const QString identity = CameraIdentity(video);
  EXPECT_EQ(identity, "name:USB PC Camera");  // the simulator has no serial and no V4L2 node

  {
    std::unique_ptr<ControlSet> set = ControlSetForDevice(video);
    ASSERT_NE(set, nullptr);
    ControlsDialog d(*set);
    d.SetRememberAs(identity);
    const uint64_t before = engine().NewestPreviewFrame().sequence;
    auto* brightness = qobject_cast<QSlider*>(d.ControlWidget(camsim::kControlBrightness));
    ASSERT_NE(brightness, nullptr);
    brightness->setValue(64 + 20);  // 20 on -64..64
    ASSERT_TRUE(WaitForFrames(3));
    EXPECT_GT(engine().NewestPreviewFrame().sequence, before + 2);  // the stream went on
  }
  int value = 0;
  auto brightnessIs = [&](int want) {
    return camsim::GetControl(camsim::kControlBrightness, &value) == camsim::ControlResult::kOk && value == want;
  };
  ASSERT_TRUE(brightnessIs(20));

  // Replug: the camera comes back with its defaults; the view reopens the engine.
  engine().CloseCaptureEngine();
  camsim::UnplugCamera();
  camsim::PlugCamera();
  ASSERT_TRUE(brightnessIs(0)) << "the simulated camera must forget on replug";
  // Back as the preview starts: before the engine's open returns, no event loop turn needed.
  Open();
  EXPECT_TRUE(brightnessIs(20));
  ASSERT_TRUE(WaitForFrames(2));

  // Restart: nothing in memory, the file alone brings it back.
  engine().CloseCaptureEngine();
  camsim::ResetControls();
  Open();
  EXPECT_TRUE(brightnessIs(20));

  // Forgotten: the next start leaves the camera's default.
  ASSERT_TRUE(ForgetControls(identity));
  engine().CloseCaptureEngine();
  camsim::ResetControls();
  Open();
  ASSERT_TRUE(WaitForFrames(2));
  EXPECT_TRUE(brightnessIs(0));
}

}  // namespace
}  // namespace tarsel::test
