#include "tools/camsim/camsim.h"
#include "tools/camsim/camsim_type.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// GObject types of the simulator. The C structs are laid out the way GObject expects: the parent
// instance first, nothing else needed.
namespace {

enum class DeviceKind { kVideo, kAudio };

}  // namespace

struct TarselCamsimDevice {
  GstDevice parent;
  DeviceKind kind;
};
struct TarselCamsimDeviceClass {
  GstDeviceClass parent_class;
};
struct TarselCamsimProvider {
  GstDeviceProvider parent;
};
struct TarselCamsimProviderClass {
  GstDeviceProviderClass parent_class;
};

G_DEFINE_TYPE(TarselCamsimDevice, tarsel_camsim_device, GST_TYPE_DEVICE)
G_DEFINE_TYPE(TarselCamsimProvider, tarsel_camsim_provider, GST_TYPE_DEVICE_PROVIDER)

namespace tarsel::camsim {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// A list of devices as gst_device_provider_get_devices returns it: every entry holds a reference.
class DeviceList {
 public:
  explicit DeviceList(GList* list) : list_(list) {}
  ~DeviceList() { g_list_free_full(list_, gst_object_unref); }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  GList* get() const { return list_; }

 private:
  GList* list_;
};

struct State {
  std::mutex mutex;
  bool plugged = false;
  std::vector<GstDeviceProvider*> started;  // not owned: a provider leaves the list when it stops
  std::string controlFile;
  std::thread watcher;
  std::condition_variable wake;
  bool stopWatcher = false;
};

State& Shared() {
  static State* state = new State;  // lives until exit; providers may stop during teardown
  return *state;
}

GstDevice* NewDevice(DeviceKind kind) {
  const bool video = kind == DeviceKind::kVideo;
  GstCaps* caps = gst_caps_from_string(
      video ? "video/x-raw, format=(string){ I420, RGB, YUY2 }, width=(int)640, height=(int)480, "
              "framerate=(fraction)[ 1/1, 30/1 ]; "
              "video/x-raw, format=(string){ I420, RGB, YUY2 }, width=(int)320, height=(int)240, "
              "framerate=(fraction)[ 1/1, 30/1 ]; "
              "video/x-raw, format=(string){ I420, RGB, YUY2 }, width=(int)160, height=(int)120, "
              "framerate=(fraction)[ 1/1, 30/1 ]"
            : "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)[ 8000, 48000 ], "
              "channels=(int)[ 1, 2 ]");
  GstStructure* props = gst_structure_new("camsim-properties", "device.api", G_TYPE_STRING, "camsim",
                                          "device.bus", G_TYPE_STRING, "usb", "device.vendor.id",
                                          G_TYPE_STRING, "7a53", "device.product.id", G_TYPE_STRING, "0c41",
                                          nullptr);
  auto* device = static_cast<TarselCamsimDevice*>(g_object_new(
      tarsel_camsim_device_get_type(), "display-name", video ? kCameraName : kMicrophoneName, "caps", caps,
      "device-class", video ? "Video/Source" : "Audio/Source", "properties", props, nullptr));
  gst_caps_unref(caps);
  gst_structure_free(props);
  device->kind = kind;
  return GST_DEVICE(device);
}

std::vector<ObjectPtr<GstDeviceProvider>> StartedProviders() {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  std::vector<ObjectPtr<GstDeviceProvider>> out;
  for (GstDeviceProvider* p : s.started) out.emplace_back(GST_DEVICE_PROVIDER(gst_object_ref(p)));
  return out;
}

void AddDevices(GstDeviceProvider* provider) {
  gst_device_provider_device_add(provider, NewDevice(DeviceKind::kVideo));
  gst_device_provider_device_add(provider, NewDevice(DeviceKind::kAudio));
}

void RemoveDevices(GstDeviceProvider* provider) {
  DeviceList devices(gst_device_provider_get_devices(provider));
  for (GList* item = devices.get(); item; item = item->next)
    gst_device_provider_device_remove(provider, GST_DEVICE(item->data));
}

// Changes the plug state; the providers hear about it outside the lock, because their messages
// reach the monitor's handlers synchronously and those may ask for the device list again.
void SetPlugged(bool plugged) {
  {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    if (s.plugged == plugged) return;
    s.plugged = plugged;
  }
  for (auto& provider : StartedProviders()) {
    if (plugged) AddDevices(provider.get());
    else RemoveDevices(provider.get());
  }
}

bool FileExists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

void WatchControlFile() {
  State& s = Shared();
  std::unique_lock lock(s.mutex);
  while (!s.stopWatcher) {
    const std::string path = s.controlFile;
    lock.unlock();
    if (!path.empty()) SetPlugged(FileExists(path));
    lock.lock();
    s.wake.wait_for(lock, std::chrono::milliseconds(200), [&s] { return s.stopWatcher; });
  }
}

gboolean ProviderStart(GstDeviceProvider* provider) {
  State& s = Shared();
  bool plugged;
  {
    std::lock_guard lock(s.mutex);
    s.started.push_back(provider);
    if (!s.controlFile.empty()) s.plugged = FileExists(s.controlFile);
    plugged = s.plugged;
    if (s.started.size() == 1 && !s.controlFile.empty() && !s.watcher.joinable()) {
      s.stopWatcher = false;
      s.watcher = std::thread(WatchControlFile);
    }
  }
  if (plugged) AddDevices(provider);
  return TRUE;
}

void ForgetProvider(GstDeviceProvider* provider) {
  State& s = Shared();
  std::thread watcher;
  {
    std::lock_guard lock(s.mutex);
    s.started.erase(std::remove(s.started.begin(), s.started.end(), provider), s.started.end());
    if (s.started.empty() && s.watcher.joinable()) {
      s.stopWatcher = true;
      watcher = std::move(s.watcher);
    }
  }
  s.wake.notify_all();
  if (watcher.joinable()) watcher.join();
}

void ProviderStop(GstDeviceProvider* provider) { ForgetProvider(provider); }

GList* ProviderProbe(GstDeviceProvider*) {
  State& s = Shared();
  bool plugged;
  {
    std::lock_guard lock(s.mutex);
    plugged = s.controlFile.empty() ? s.plugged : FileExists(s.controlFile);
  }
  if (!plugged) return nullptr;
  GList* list = nullptr;
  list = g_list_append(list, NewDevice(DeviceKind::kVideo));
  list = g_list_append(list, NewDevice(DeviceKind::kAudio));
  return list;
}

GstElement* DeviceCreateElement(GstDevice* device, const gchar* name) {
  const bool video = reinterpret_cast<TarselCamsimDevice*>(device)->kind == DeviceKind::kVideo;
  GstElement* element = gst_element_factory_make(video ? "videotestsrc" : "audiotestsrc", name);
  if (!element) return nullptr;
  g_object_set(element, "is-live", TRUE, nullptr);
  // A moving picture and a quiet tone: something a preview and a recording can be checked against.
  gst_util_set_object_arg(G_OBJECT(element), video ? "pattern" : "wave", video ? "ball" : "sine");
  if (!video) g_object_set(element, "volume", 0.1, nullptr);
  return element;
}

}  // namespace

GType ProviderType() { return tarsel_camsim_provider_get_type(); }

bool Register() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr)) return;
    registered = gst_device_provider_register(nullptr, kProviderName, GST_RANK_PRIMARY, ProviderType());
  });
  return registered;
}

void PlugCamera() { SetPlugged(true); }
void UnplugCamera() { SetPlugged(false); }

bool IsPlugged() {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  return s.controlFile.empty() ? s.plugged : FileExists(s.controlFile);
}

void SetControlFile(const char* path) {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  s.controlFile = path ? path : "";
}

}  // namespace tarsel::camsim

static void tarsel_camsim_device_class_init(TarselCamsimDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = tarsel::camsim::DeviceCreateElement;
}
static void tarsel_camsim_device_init(TarselCamsimDevice* self) { self->kind = DeviceKind::kVideo; }

static void tarsel_camsim_provider_finalize(GObject* object) {
  tarsel::camsim::ForgetProvider(GST_DEVICE_PROVIDER(object));
  G_OBJECT_CLASS(tarsel_camsim_provider_parent_class)->finalize(object);
}

static void tarsel_camsim_provider_class_init(TarselCamsimProviderClass* klass) {
  GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  provider->probe = tarsel::camsim::ProviderProbe;
  provider->start = tarsel::camsim::ProviderStart;
  provider->stop = tarsel::camsim::ProviderStop;
  G_OBJECT_CLASS(klass)->finalize = tarsel_camsim_provider_finalize;
  gst_device_provider_class_set_static_metadata(provider, "Tarsel camera simulator", "Source/Video/Audio",
                                                "A dual-mode camera's webcam and microphone, made of test sources",
                                                "Tarsel");
}
static void tarsel_camsim_provider_init(TarselCamsimProvider*) {}
