#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>
#include <utility>
#include <vector>

#include "capture/devices/usb_ids.h"
#include "capture/engine/capture_engine.h"
#include "capture/logic/capture_logic.h"
#include "capture/devices/device_discovery.h"
#include "capture/engine/camera_choice.h"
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
  g_autofree gchar* display = gst_device_get_display_name(device);
  const bool broken = g_strcmp0(display, "Broken Camera") == 0;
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

// A provider that cannot monitor, as ALSA's: it only answers probes, each time with new device
// objects for what ProbedDevices() lists (display name, class).
extern "C" {
typedef struct { GstDeviceProvider parent; } TarselProbedProvider;
typedef struct { GstDeviceProviderClass parent_class; } TarselProbedProviderClass;
}
G_DEFINE_TYPE(TarselProbedProvider, tarsel_probed_provider, GST_TYPE_DEVICE_PROVIDER)

static std::vector<std::pair<std::string, std::string>>& ProbedDevices() {
  static std::vector<std::pair<std::string, std::string>> devices;
  return devices;
}
static GList* tarsel_probed_provider_probe(GstDeviceProvider*) {
  GList* list = nullptr;
  for (const auto& [name, klass] : ProbedDevices()) {
    const tarsel::GstCapsPtr caps(gst_caps_new_any());
    list = g_list_append(list, g_object_new(tarsel_test_device_get_type(), "display-name", name.c_str(),
                                            "device-class", klass.c_str(), "caps", caps.get(), nullptr));
  }
  return list;
}
static void tarsel_probed_provider_class_init(TarselProbedProviderClass* klass) {
  GstDeviceProviderClass* dpc = GST_DEVICE_PROVIDER_CLASS(klass);
  dpc->probe = tarsel_probed_provider_probe;
  gst_device_provider_class_set_static_metadata(dpc, "Tarsel probed test devices", "Sink/Source/Audio",
                                                "Sound devices found only by probing", "Tarsel");
}
static void tarsel_probed_provider_init(TarselProbedProvider*) {}

namespace tarsel {
namespace {

std::string DisplayNameOf(GstDevice* d) {
  gchar* name = gst_device_get_display_name(d);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// Registers the provider once and restarts the monitor so it sees it; removes every device the
// test attached when it ends.
class DeviceDiscovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(EnsureGStreamer());
    gst_device_provider_register(nullptr, "tarseltestdevices", GST_RANK_PRIMARY, tarsel_test_provider_get_type());
    gst_device_provider_register(nullptr, "tarseltestprobed", GST_RANK_PRIMARY, tarsel_probed_provider_get_type());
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


// The watch made on a thread of its own at start-up is the one every query then uses: it lists what
// is attached and follows the monitor's bus from the event loop, so an unplug reaches the removal
// handlers without anyone asking.
TEST_F(DeviceDiscovery, AWatchMadeAsideFollowsTheDevicesLikeOneMadeOnFirstUse) {
  test::ScopedProgramFolder folder;
  UseProfile(folder, "USB PC Camera");
  GstDevice* before = Attach("USB PC Camera", "Video/Source");
  RestartCaptureDeviceMonitor();
  PrepareCaptureDevicesAside();
  GstDevice* after = Attach("Second Camera", "Video/Source");
  EXPECT_TRUE(IsPcCameraPresent());
  CaptureDeviceList video, audio;
  EnumerateCaptureDevices(video, audio);
  EXPECT_EQ(Names(video), (QStringList{"USB PC Camera", "Second Camera"}));
  QList<QString> removed;
  const int key = AddDeviceRemovedHandler([&](GstDevice* d) { removed << QString::fromStdString(DisplayNameOf(d)); });
  Detach(after);
  Detach(before);
  EXPECT_TRUE(test::WaitFor([&] { return removed.size() == 2; }, 10000)) << removed.size();
  RemoveDeviceRemovedHandler(key);
  EXPECT_FALSE(IsPcCameraPresent());
  RestartCaptureDeviceMonitor();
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

// A provider that cannot monitor (ALSA's, on a desktop without a sound server) keeps, once started,
// the list it found at the start. The camera's microphone arrives with the webcam, long after the
// program started watching: it must be seen when the lists are read, and one that left must not be.
// Wrong: trusting the started monitor's list (the microphone never appears: recordings without
// sound), or adding fresh probes to it (the one that left stays listed beside the new one).
TEST_F(DeviceDiscovery, SoundDevicesOfAProviderThatCannotMonitorAreProbedAtEachReading) {
  ProbedDevices() = {{"Old Microphone", "Audio/Source"}};
  RestartCaptureDeviceMonitor();
  CaptureDeviceList video, audio;
  EnumerateCaptureDevices(video, audio);
  EXPECT_EQ(Names(audio), QStringList{"Old Microphone"});

  ProbedDevices() = {{"Camera Microphone", "Audio/Source"}, {"Speaker", "Audio/Sink"}};
  EnumerateCaptureDevices(video, audio);
  EXPECT_EQ(Names(audio), QStringList{"Camera Microphone"}) << "the one that left is gone, the sink is no source";
  EXPECT_TRUE(video.empty());

  ProbedDevices().clear();
  EnumerateCaptureDevices(video, audio);
  EXPECT_TRUE(audio.empty());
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

// A fake sysfs below a sysroot of the test's own: a camera on a USB/IP host controller (whose root
// hub has a product string of its own), a USB device without a product string, and a video node of
// no USB device at all.
class SysfsTree {
 public:
  SysfsTree() : old_(qgetenv("TARSEL_SYSROOT")) {
    const QString usb = "/sys/devices/platform/vhci_hcd.0/usb1";
    Write(usb + "/idVendor", "1d6b\n");
    Write(usb + "/product", "USB/IP Virtual Host Controller\n");
    Write(usb + "/1-1/idVendor", "7a53\n");
    Write(usb + "/1-1/product", "USB PC Camera\n");
    Write(usb + "/1-1/1-1:1.0/video4linux/video0/name", "USB PC Camera: USB PC Camera\n");
    Write(usb + "/1-2/idVendor", "046d\n");
    Write(usb + "/1-2/1-2:1.0/video4linux/video2/name", "Nameless\n");
    Write("/sys/devices/platform/vivid.0/video4linux/video4/name", "vivid-000-vid-cap\n");
    qputenv("TARSEL_SYSROOT", dir_.path().toUtf8());
  }
  ~SysfsTree() {
    if (old_.isNull()) qunsetenv("TARSEL_SYSROOT");
    else qputenv("TARSEL_SYSROOT", old_);
  }
  static constexpr const char* kCameraNode = "/sys/devices/platform/vhci_hcd.0/usb1/1-1/1-1:1.0/video4linux/video0";

 private:
  void Write(const QString& path, const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(dir_.path() + path).path()));
    ASSERT_TRUE(test::WriteFile(dir_.path() + path, text));
  }
  QTemporaryDir dir_;
  QByteArray old_;
};

// The USB device's product string names a kernel video node. Wrong implementations caught: the node's
// own name, the first product string found from the top (the host controller's), giving up at the
// interface folder, and an untrimmed line.
TEST(UsbProduct, TheNearestUsbDeviceAboveTheNodeNamesIt) {
  SysfsTree tree;
  struct Case {
    const char* path;
    const char* product;
  } const cases[] = {
      {SysfsTree::kCameraNode, "USB PC Camera"},
      {"/sys/devices/platform/vhci_hcd.0/usb1/1-1/1-1:1.0", "USB PC Camera"},
      {"/sys/devices/platform/vhci_hcd.0/usb1/1-2/1-2:1.0/video4linux/video2", ""},  // no product string
      {"/sys/devices/platform/vivid.0/video4linux/video4", ""},                      // not a USB device
      {"/sys/devices/platform/vhci_hcd.0/usb1/1-1/1-1:1.0/../../1-1/1-1:1.0/video4linux/video0", "USB PC Camera"},
      {"", ""},
      {"video0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(UsbProductOfSysfsPath(c.path), QString::fromUtf8(c.product));
  }
}

// The USB ids among an ALSA card's components. Wrong implementations caught: a partial word, ids kept
// in the card's letter case, and the first four hex digits of another component.
TEST(UsbProduct, AlsaComponentsCarryTheUsbIds) {
  using Ids = std::optional<std::pair<QString, QString>>;
  struct Case {
    const char* components;
    Ids ids;
  } const cases[] = {
      {"USB7a53:0c41", Ids({"7a53", "0c41"})},
      {"HDA:10ec0269,17aa2233,00100100 USB046D:0825", Ids({"046d", "0825"})},
      {"USB046d:0825 HDA:10ec0269", Ids({"046d", "0825"})},
      {"", std::nullopt},
      {"USB7a53", std::nullopt},
      {"XUSB7a53:0c41", std::nullopt},
      {"USB7a53:0c41x", std::nullopt},
      {"HDA:10ec0269", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.components);
    EXPECT_EQ(UsbIdsOfAlsaComponents(c.components), c.ids);
  }
}

// What the kernel's uvcvideo and GStreamer's v4l2 provider report for a camera whose video function
// has a name: "PRODUCT: FUNCTION". The camera is still found by its product's name, and listed by it;
// a device without a sysfs path keeps its display name. Wrong implementation caught: the display name
// as it is (the camera is never found, so Tarsel never shows its live view).
TEST_F(DeviceDiscovery, AKernelCameraIsNamedByItsUsbProduct) {
  SysfsTree tree;
  Attach("USB PC Camera: USB PC Camera", "Video/Source",
         (QByteArray("sysfs.path=(string)\"") + SysfsTree::kCameraNode + "\"").constData());
  Attach("Other Camera", "Video/Source");
  CaptureDeviceList video, audio;
  EnumerateCaptureDevices(video, audio);
  EXPECT_EQ(Names(video), (QStringList{"USB PC Camera", "Other Camera"}));
  test::ScopedProgramFolder folder;
  UseProfile(folder, "USB PC Camera");
  EXPECT_TRUE(IsPcCameraPresent());
  UseProfile(folder, "USB PC Camera: USB PC Camera");
  EXPECT_FALSE(IsPcCameraPresent());
}

// GStreamer's ALSA provider reports no udev ids, only the card's components and its long name; the
// camera's microphone is still told from another card listed before it. Wrong implementation caught:
// ids read from udev's properties alone (the first microphone is taken: the built-in one).
TEST_F(DeviceDiscovery, TheCameraMicrophoneOfAlsaIsFoundByTheCardsComponents) {
  Attach("USB PC Camera", "Video/Source");
  Attach("HDA Intel PCH, ALC269VC Analog", "Audio/Source",
         "alsa.card=(int)0, alsa.components=(string)\"HDA:10ec0269,17aa2233,00100100\"");
  Attach("Other Webcam at usb-0000:00:14.0-3, high speed", "Audio/Source",
         "alsa.card=(int)1, alsa.components=(string)\"USB046d:0825\"");
  Attach("Lab Camera Works USB PC Camera at usb-vhci_hcd.0-1, high speed", "Audio/Source",
         "alsa.card=(int)2, alsa.card_name=(string)\"USB PC Camera\", alsa.components=(string)\"USB7a53:0c41\"");
  test::ScopedProgramFolder folder;
  ASSERT_TRUE(test::WriteFile(ProgramFolder() + "PC Camera.ini",
                              "[WINNT]\nReg_SubName=SYSTEM\\Enum\\USB\\VID_7A53&PID_0C41&MI_01\n"));
  ASSERT_TRUE(test::WriteFile(ProfileFilePath(), "[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n"));
  test::TickingHost host;
  CaptureEngine engine;
  engine.OpenCaptureEngine(&host, QRect(0, 0, 320, 240));
  EXPECT_EQ(NameOf(engine.CurrentVideoDevice()), "USB PC Camera");
  EXPECT_EQ(NameOf(engine.CurrentAudioDevice()), "Lab Camera Works USB PC Camera at usb-vhci_hcd.0-1, high speed");
  engine.CloseCaptureEngine();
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
