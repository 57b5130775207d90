#include <gtest/gtest.h>

#include "capture/capture_engine.h"
#include "capture/device_discovery.h"
#include "capture/tests/ticking_host.h"
#include "platform/paths.h"
#include "tools/camsim/camsim.h"
#include "tests/support/test_support.h"

// A device provider of the test's own, so the tests decide exactly which devices are attached.
extern "C" {
typedef struct { GstDevice parent; } TarselTestDevice;
typedef struct { GstDeviceClass parent_class; } TarselTestDeviceClass;
typedef struct { GstDeviceProvider parent; } TarselTestProvider;
typedef struct { GstDeviceProviderClass parent_class; } TarselTestProviderClass;
}

G_DEFINE_TYPE(TarselTestDevice, tarsel_test_device, GST_TYPE_DEVICE)
G_DEFINE_TYPE(TarselTestProvider, tarsel_test_provider, GST_TYPE_DEVICE_PROVIDER)

// A device named "Broken Camera" cannot make its element, as a device that vanished.
static GstElement* tarsel_test_device_create_element(GstDevice* device, const gchar* name) {
  gchar* display = gst_device_get_display_name(device);
  const bool broken = g_strcmp0(display, "Broken Camera") == 0;
  g_free(display);
  return broken ? nullptr : gst_element_factory_make("fakesrc", name);
}
static void tarsel_test_device_class_init(TarselTestDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = tarsel_test_device_create_element;
}
static void tarsel_test_device_init(TarselTestDevice*) {}

static GList* tarsel_test_provider_probe(GstDeviceProvider*) { return nullptr; }
static gboolean tarsel_test_provider_start(GstDeviceProvider*) { return TRUE; }
static void tarsel_test_provider_class_init(TarselTestProviderClass* klass) {
  GstDeviceProviderClass* dpc = GST_DEVICE_PROVIDER_CLASS(klass);
  dpc->probe = tarsel_test_provider_probe;
  dpc->start = tarsel_test_provider_start;
  gst_device_provider_class_set_static_metadata(dpc, "Tarsel test devices", "Source/Video/Audio",
                                                "Devices the discovery tests attach", "Tarsel");
}
static void tarsel_test_provider_init(TarselTestProvider*) {}

namespace tarsel {
namespace {

// Registers the provider once and restarts the monitor so it sees it; removes every device the
// test attached when it ends.
class DeviceDiscovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(EnsureGStreamer());
    gst_device_provider_register(nullptr, "tarseltestdevices", GST_RANK_PRIMARY, tarsel_test_provider_get_type());
    RestartCaptureDeviceMonitor();
  }
  void SetUp() override { provider_ = GstRef<GstDeviceProvider>::Adopt(gst_device_provider_factory_get_by_name("tarseltestdevices")); }
  void TearDown() override {
    for (auto& d : attached_) gst_device_provider_device_remove(provider_.get(), d.get());
    CaptureDeviceList v, a;
    EnumerateCaptureDevices(v, a);  // drains the removals
  }

  // `props`: "key=value" pairs of the device's properties (USB ids, bus path), or null.
  GstDevice* Attach(const char* name, const char* klass, const char* props = nullptr) {
    GstCapsPtr caps(gst_caps_new_any());
    GstStructurePtr properties(gst_structure_from_string(
        (QByteArray("test-properties") + (props ? QByteArray(", ") + props : QByteArray())).constData(), nullptr));
    GstDevice* device = GST_DEVICE(g_object_new(tarsel_test_device_get_type(), "display-name", name,
                                                "device-class", klass, "caps", caps.get(), "properties",
                                                properties.get(), nullptr));
    attached_.push_back(GstRef<GstDevice>::Adopt(GST_DEVICE(gst_object_ref_sink(device))));
    gst_device_provider_device_add(provider_.get(), device);
    return device;
  }
  void Detach(GstDevice* device) {
    gst_device_provider_device_remove(provider_.get(), device);
    std::erase_if(attached_, [&](const GstRef<GstDevice>& d) { return d.get() == device; });
  }
  static void UseProfile(test::ScopedProgramFolder& folder, const QString& video) {
    ASSERT_TRUE(test::WriteFile(ProfileFilePath(), "[CAPTURE_DEVICE]\nVideo=" + video.toUtf8() + "\n"));
  }
  static QStringList Names(const CaptureDeviceList& list) {
    QStringList names;
    for (const auto& d : list) names << d.friendlyName;
    return names;
  }

  GstRef<GstDeviceProvider> provider_;
  std::vector<GstRef<GstDevice>> attached_;
};

TEST(FriendlyName, WholeStringsIgnoringCase) {
  struct Case {
    const char* device;
    const char* wanted;
    bool equal;
  } const cases[] = {
      {"USB PC Camera", "USB PC Camera", true}, {"USB PC Camera", "usb pc camera", true},
      {"USB PC Camera", "USB PC", false},       {"USB PC", "USB PC Camera", false},
      {"USB PC Camera", "USB PC Camera ", false}, {"USB PC Camera", "", false},
      {"", "USB PC Camera", false},             {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FriendlyNameEquals(QString::fromUtf8(c.device), QString::fromUtf8(c.wanted)), c.equal)
        << c.device << " / " << c.wanted;
  EXPECT_FALSE(FriendlyNameEquals(static_cast<GstDevice*>(nullptr), "USB PC Camera"));
}

TEST_F(DeviceDiscovery, ListsVideoAndAudioApartAndFollowsPlugAndUnplug) {
  test::ScopedProgramFolder folder;
  UseProfile(folder, "usb pc CAMERA");
  EXPECT_FALSE(IsPcCameraPresent());

  Attach("USB Microphone", "Audio/Source");
  GstDevice* camera = Attach("USB PC Camera", "Video/Source");
  Attach("Speaker", "Audio/Sink");
  CaptureDeviceList video, audio;
  EnumerateCaptureDevices(video, audio);
  EXPECT_EQ(Names(video), QStringList{"USB PC Camera"});
  EXPECT_EQ(Names(audio), QStringList{"USB Microphone"});
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].device.get(), camera);
  EXPECT_TRUE(FriendlyNameEquals(video[0].device.get(), "usb pc camera"));
  EXPECT_TRUE(IsPcCameraPresent());

  Detach(camera);
  EXPECT_FALSE(IsPcCameraPresent());
  EnumerateCaptureDevices(video, audio);
  EXPECT_TRUE(video.empty());
  EXPECT_EQ(Names(audio), QStringList{"USB Microphone"});
}

TEST_F(DeviceDiscovery, PresenceNeedsTheConfiguredWholeName) {
  Attach("USB PC Camera", "Video/Source");
  for (const char* configured : {"", "USB PC", "Other Camera"}) {
    test::ScopedProgramFolder folder;
    UseProfile(folder, configured);
    EXPECT_FALSE(IsPcCameraPresent()) << configured;
  }
  test::ScopedProgramFolder folder;
  UseProfile(folder, "USB PC Camera");
  EXPECT_TRUE(IsPcCameraPresent());
}

TEST_F(DeviceDiscovery, OnlyTheFirstTenDevicesCount) {
  for (int i = 1; i <= 10; ++i) Attach(qPrintable(QStringLiteral("Camera %1").arg(i)), "Video/Source");
  Attach("USB PC Camera", "Video/Source");
  CaptureDeviceList video, audio;
  EnumerateCaptureDevices(video, audio);
  ASSERT_EQ(video.size(), 10u);
  EXPECT_EQ(video.front().friendlyName, "Camera 1");
  EXPECT_EQ(video.back().friendlyName, "Camera 10");

  test::ScopedProgramFolder folder;
  UseProfile(folder, "USB PC Camera");
  EXPECT_FALSE(IsPcCameraPresent());
  Detach(attached_.front().get());
  EXPECT_TRUE(IsPcCameraPresent());
}

QString NameOf(GstDevice* device) {
  if (!device) return QStringLiteral("none");
  GCharPtr name(gst_device_get_display_name(device));
  return QString::fromUtf8(name.get());
}

// Which pair the engine takes. The camera's microphone is the audio device that carries the USB
// vendor and product (and interface) named in PC Camera.ini and sits on the camera's USB port; an
// absent or unnamed video device falls back to the first one, and then (with an empty Audio value)
// so does the microphone. Wrong implementations caught: no fallback (no camera at all), taking the
// first microphone whatever its ids, matching ids without the port (the decoy), and a prefix or a
// case-sensitive name match.
TEST_F(DeviceDiscovery, TheEngineChoosesTheCameraAndItsOwnMicrophone) {
  Attach("Other Camera", "Video/Source");
  Attach("USB PC Camera", "Video/Source", "device.bus_path=(string)\"pci-0000:00:14.0-usb-0:2:1.0\"");
  Attach("Headset", "Audio/Source",
         "device.vendor.id=(string)\"046d\", device.product.id=(string)\"0825\", device.bus_path=(string)\"pci-0000:00:14.0-usb-0:4:1.0\"");
  Attach("Decoy Mic", "Audio/Source",
         "device.vendor.id=(string)\"7a53\", device.product.id=(string)\"0c41\", device.bus_path=(string)\"pci-0000:00:14.0-usb-0:3:1.1\"");
  Attach("Camera Mic", "Audio/Source",
         "device.vendor.id=(string)\"7a53\", device.product.id=(string)\"0c41\", device.bus_path=(string)\"pci-0000:00:14.0-usb-0:2:1.1\"");
  test::ScopedProgramFolder folder;
  ASSERT_TRUE(test::WriteFile(ProgramFolder() + "PC Camera.ini",
                              "[WINNT]\nReg_SubName=SYSTEM\\Enum\\USB\\VID_7A53&PID_0C41&MI_01\n"));
  struct Case {
    const char* video;
    const char* audio;
    const char* wantVideo;
    const char* wantAudio;
  } const cases[] = {
      {"USB PC Camera", "x", "USB PC Camera", "Camera Mic"},
      {"usb pc camera", "x", "USB PC Camera", "Camera Mic"},
      {"No Such Camera", "x", "Other Camera", "Decoy Mic"},  // no port to compare: the ids decide
      {"USB PC", "x", "Other Camera", "Decoy Mic"},
      {"", "", "Other Camera", "Headset"},
      {"No Such Camera", "", "Other Camera", "Headset"},
      {"USB PC Camera", "", "USB PC Camera", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.video) + " / " + c.audio);
    ASSERT_TRUE(test::WriteFile(ProfileFilePath(), QByteArray("[CAPTURE_DEVICE]\nVideo=") + c.video +
                                                       "\nAudio=" + c.audio + "\n"));
    test::TickingHost host;
    CaptureEngine engine;
    engine.OpenCaptureEngine(&host, QRect(0, 0, 320, 240));
    EXPECT_EQ(NameOf(engine.CurrentVideoDevice()), c.wantVideo);
    EXPECT_EQ(NameOf(engine.CurrentAudioDevice()), c.wantAudio);
    engine.CloseCaptureEngine();
  }
}

// A device that cannot make its element is no source: nothing is built, silently, and GStreamer is
// never handed a null object (before, its floating reference was sunk unchecked: a GStreamer-CRITICAL).
TEST_F(DeviceDiscovery, ADeviceThatCannotMakeItsElementIsNoSource) {
  Attach("Broken Camera", "Video/Source");
  test::ScopedProgramFolder folder;
  UseProfile(folder, "Broken Camera");
  static int criticals = 0;
  criticals = 0;
  const guint handler = g_log_set_handler(
      "GStreamer", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++criticals; }, nullptr);
  test::TickingHost host;
  CaptureEngine engine;
  engine.OpenCaptureEngine(&host, QRect(0, 0, 320, 240));
  EXPECT_NE(engine.CurrentVideoDevice(), nullptr);
  EXPECT_FALSE(engine.IsGraphBuilt());
  EXPECT_TRUE(engine.CurrentVideoRect().isEmpty());
  StreamFormat f;
  EXPECT_FALSE(engine.GetCurrentStreamFormat(f));
  EXPECT_FALSE(engine.RecordToFile(ProgramFolder() + "x.avi", 30, false, 0));
  EXPECT_FALSE(engine.TakeSnapshot(ProgramFolder() + "x.bmp"));
  engine.CloseCaptureEngine();
  g_log_remove_handler("GStreamer", handler);
  EXPECT_EQ(criticals, 0);
}

// The simulated camera, as the demo and the end-to-end tests use it.
TEST(CameraSimulator, PlugAndUnplugAreSeen) {
  ASSERT_TRUE(camsim::Register());
  RestartCaptureDeviceMonitor();
  camsim::UnplugCamera();
  test::ScopedProgramFolder folder;
  ASSERT_TRUE(test::WriteFile(ProfileFilePath(), "[CAPTURE_DEVICE]\nVideo=USB PC Camera\n"));
  EXPECT_FALSE(IsPcCameraPresent());

  camsim::PlugCamera();
  EXPECT_TRUE(IsPcCameraPresent());
  CaptureDeviceList video, audio;
  EnumerateCaptureDevices(video, audio);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].friendlyName, camsim::kCameraName);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].friendlyName, camsim::kMicrophoneName);

  camsim::UnplugCamera();
  EXPECT_FALSE(IsPcCameraPresent());
  EnumerateCaptureDevices(video, audio);
  EXPECT_TRUE(video.empty());
  EXPECT_TRUE(audio.empty());
}

}  // namespace
}  // namespace tarsel
