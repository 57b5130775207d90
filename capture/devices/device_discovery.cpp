#include "capture/devices/device_discovery.h"

#include <QCoreApplication>
#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include "capture/logic/capture_logic.h"
#include "capture/devices/usb_ids.h"
#include "platform/drives.h"
#include "platform/gst/bus_watch.h"

namespace tarsel {

namespace {

std::map<int, std::function<void(GstDevice*)>>& RemovedHandlers() {
  static std::map<int, std::function<void(GstDevice*)>> handlers;
  return handlers;
}

constexpr const char* kVideoClass = "Video/Source";
constexpr const char* kAudioClass = "Audio/Source";

// The running monitor and the device list kept current from its bus.
class DeviceWatch {
 public:
  DeviceWatch() {
    if (!EnsureGStreamer()) return;
    monitor_ = GstRef<GstDeviceMonitor>::Adopt(gst_device_monitor_new());
    if (!monitor_) return;
    gst_device_monitor_add_filter(monitor_.get(), kVideoClass, nullptr);
    gst_device_monitor_add_filter(monitor_.get(), kAudioClass, nullptr);
    bus_ = GstRef<GstBus>::Adopt(gst_device_monitor_get_bus(monitor_.get()));
    started_ = gst_device_monitor_start(monitor_.get()) != FALSE;
    if (!started_) return;
    // Some providers cannot watch for devices (ALSA's, the one a desktop without a sound server
    // has): started, they keep the list they found at the start, so a microphone that arrives with
    // the camera later would never be seen. Their devices are probed afresh whenever a list is read.
    const std::unique_ptr<gchar*, void (*)(gchar**)> names(gst_device_monitor_get_providers(monitor_.get()),
                                                            g_strfreev);
    for (gchar** n = names.get(); n && *n; ++n) {
      auto provider = GstRef<GstDeviceProvider>::Adopt(gst_device_provider_factory_get_by_name(*n));
      if (provider && !gst_device_provider_can_monitor(provider.get())) probedOnly_.push_back(provider);
    }
    // Devices already attached; the bus may also announce some of them, which Add() ignores.
    GstObjectList initial(gst_device_monitor_get_devices(monitor_.get()));
    for (GList* l = initial.get(); l; l = l->next) Add(GST_DEVICE(l->data));
  }

  // Follows the monitor's bus from the GUI thread's event loop (the watch may have been made on
  // another thread, where no bus watch may be made).
  void AttachNotifier() {
    if (watch_.watching() || !bus_ || !started_) return;
    watch_ = BusWatch(bus_.get(), [this] { Drain(); });
  }

  ~DeviceWatch() {
    watch_.reset();
    if (started_) gst_device_monitor_stop(monitor_.get());
    devices_.clear();
  }

  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Applies every message waiting on the monitor's bus to the device list.
  void Drain() {
    if (!bus_) return;
    while (GstMessagePtr msg{gst_bus_pop(bus_.get())}) {
      GstDevice* raw = nullptr;
      GstDevice* rawChanged = nullptr;
      switch (GST_MESSAGE_TYPE(msg.get())) {
        case GST_MESSAGE_DEVICE_ADDED: {
          gst_message_parse_device_added(msg.get(), &raw);
          auto device = GstRef<GstDevice>::Adopt(raw);
          Add(device.get());
          break;
        }
        case GST_MESSAGE_DEVICE_REMOVED: {
          gst_message_parse_device_removed(msg.get(), &raw);
          auto device = GstRef<GstDevice>::Adopt(raw);
          Remove(device.get());
          // A handler may remove itself (or another one): call a copy of the list.
          const auto handlers = RemovedHandlers();
          for (const auto& [key, handler] : handlers)
            if (RemovedHandlers().count(key)) handler(device.get());
          break;
        }
        case GST_MESSAGE_DEVICE_CHANGED: {
          gst_message_parse_device_changed(msg.get(), &raw, &rawChanged);
          auto device = GstRef<GstDevice>::Adopt(raw);
          auto old = GstRef<GstDevice>::Adopt(rawChanged);
          auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [&](const GstRef<GstDevice>& d) { return d.get() == old.get(); });
          if (it != devices_.end()) *it = device;
          break;
        }
        default:
          break;
      }
    }
  }

  // The devices of `klass` now: those the monitor reported, then what the providers that cannot
  // monitor find at this moment.
  std::vector<GstRef<GstDevice>> DevicesOf(const char* klass) const {
    std::vector<GstRef<GstDevice>> out;
    for (const auto& d : devices_)
      if (!FromProbedOnly(d.get()) && gst_device_has_classes(d.get(), klass)) out.push_back(d);
    for (const auto& provider : probedOnly_) {
      GstDeviceProviderFactory* factory = gst_device_provider_get_factory(provider.get());
      if (factory && !gst_device_provider_factory_has_classes(factory, klass)) continue;
      GstDeviceProviderClass* k = GST_DEVICE_PROVIDER_GET_CLASS(provider.get());
      if (!k->probe) continue;
      // The probe hands out new devices, each with one reference for the caller, which may be floating.
      for (GList* l = k->probe(provider.get()); l; l = g_list_delete_link(l, l)) {
        GstDevice* raw = GST_DEVICE(l->data);
        if (g_object_is_floating(raw)) gst_object_ref_sink(raw);
        auto device = GstRef<GstDevice>::Adopt(raw);
        if (gst_device_has_classes(device.get(), klass)) out.push_back(std::move(device));
      }
    }
    return out;
  }

 private:
  void Add(GstDevice* device) {
    if (!device) return;
    for (const auto& d : devices_)
      if (d.get() == device) return;
    devices_.push_back(GstRef<GstDevice>::Share(device));
  }
  void Remove(GstDevice* device) {
    std::erase_if(devices_, [&](const GstRef<GstDevice>& d) { return d.get() == device; });
  }
  // A device the monitor listed for a provider that cannot monitor: what that provider found when
  // it started, possibly long gone.
  bool FromProbedOnly(GstDevice* device) const {
    GstObject* parent = GST_OBJECT_PARENT(device);
    return std::any_of(probedOnly_.begin(), probedOnly_.end(),
                       [&](const GstRef<GstDeviceProvider>& p) { return GST_OBJECT(p.get()) == parent; });
  }

  GstRef<GstDeviceMonitor> monitor_;
  GstRef<GstBus> bus_;
  bool started_ = false;
  std::vector<GstRef<GstDevice>> devices_;
  std::vector<GstRef<GstDeviceProvider>> probedOnly_;
  BusWatch watch_;
};

std::unique_ptr<DeviceWatch>& WatchSlot() {
  static std::unique_ptr<DeviceWatch> watch;
  return watch;
}

// A watch being made on a thread of its own (PrepareCaptureDevicesAside).
std::thread& PreparingThread() {
  static std::thread thread;
  return thread;
}

void TakePreparedWatch() {
  if (PreparingThread().joinable()) PreparingThread().join();
}

// The running watch, started on first use (or taken over from the thread that made it). It is torn
// down with the application object, while the event dispatcher its notifier uses still exists.
DeviceWatch& Watch() {
  auto& watch = WatchSlot();
  TakePreparedWatch();
  if (!watch) watch = std::make_unique<DeviceWatch>();
  static bool hooked = false;
  if (!hooked && QCoreApplication::instance()) {
    hooked = true;
    qAddPostRoutine([] {
      TakePreparedWatch();
      WatchSlot().reset();
    });
  }
  watch->AttachNotifier();
  watch->Drain();
  return *watch;
}

QString PropertyOf(GstDevice* device, const char* key) {
  if (!device) return QString();
  GstStructurePtr props(gst_device_get_properties(device));
  if (!props.get()) return QString();
  const char* value = gst_structure_get_string(props.get(), key);
  return value ? QString::fromUtf8(value) : QString();
}

// The name a device shows and is found by. A USB camera is named by its USB product string, as the
// system names it elsewhere: the kernel's name for the video node adds the name of the camera's video
// function ("USB PC Camera: USB PC Camera") and is cut to 31 bytes, so the profile's name would never
// equal it.
QString DisplayName(GstDevice* device) {
  if (!device) return QString();
  const QString product = UsbProductOfSysfsPath(PropertyOf(device, "sysfs.path"));
  if (!product.isEmpty()) return product;
  GCharPtr name(gst_device_get_display_name(device));
  return name.get() ? QString::fromUtf8(name.get()) : QString();
}

// The watched devices of one class, named, at most kMaxCaptureDevices.
void ListClass(const DeviceWatch& watch, const char* klass, CaptureDeviceList& out) {
  out.clear();
  for (const auto& device : watch.DevicesOf(klass)) {
    if (static_cast<int>(out.size()) >= kMaxCaptureDevices) break;
    QString name = DisplayName(device.get());
    if (name.isNull()) continue;
    out.push_back(CaptureDevice{device, name});
  }
}

}  // namespace

void PrepareCaptureDevicesAside() {
  if (WatchSlot() || PreparingThread().joinable()) return;
  PreparingThread() = std::thread([] { WatchSlot() = std::make_unique<DeviceWatch>(); });
  static bool hooked = false;
  if (!hooked && QCoreApplication::instance()) {
    hooked = true;
    qAddPostRoutine([] { TakePreparedWatch(); });
  }
}

void ListVideoDevices(CaptureDeviceList& videoDevices) { ListClass(Watch(), kVideoClass, videoDevices); }

QString CaptureDeviceProperty(GstDevice* device, const char* key) { return PropertyOf(device, key); }

void EnumerateCaptureDevices(CaptureDeviceList& videoDevices, CaptureDeviceList& audioDevices) {
  videoDevices.clear();
  audioDevices.clear();
  const DeviceWatch& watch = Watch();
  ListClass(watch, kVideoClass, videoDevices);
  ListClass(watch, kAudioClass, audioDevices);
}

bool FriendlyNameEquals(const QString& friendlyName, const QString& name) {
  if (friendlyName.isEmpty() || name.isEmpty()) return false;
  return friendlyName.compare(name, Qt::CaseInsensitive) == 0;
}

bool FriendlyNameEquals(GstDevice* device, const QString& name) {
  return device && FriendlyNameEquals(DisplayName(device), name);
}

bool IsCaptureDeviceListed(GstDevice* device) {
  if (!device) return false;
  // Asked of the camera only: the video devices as they are listed now (a sound card's probe, which
  // takes a while, is not needed for it).
  const std::vector<GstRef<GstDevice>> devices = Watch().DevicesOf(kVideoClass);
  // A device whose properties changed is listed as a new object under the same node.
  const QString path = PropertyOf(device, "device.path");
  const QString name = DisplayName(device);
  return std::any_of(devices.begin(), devices.end(), [&](const GstRef<GstDevice>& d) {
    return d.get() == device || (!path.isEmpty() && PropertyOf(d.get(), "device.path") == path && DisplayName(d.get()) == name);
  });
}

int ChooseVideoDevice(const CaptureDeviceList& videoDevices, const QString& wanted, bool* byName) {
  if (byName) *byName = false;
  if (!wanted.isEmpty())
    for (size_t i = 0; i < videoDevices.size(); ++i)
      if (FriendlyNameEquals(videoDevices[i].friendlyName, wanted)) {
        if (byName) *byName = true;
        return int(i);
      }
  return videoDevices.empty() ? -1 : 0;
}

int AddDeviceRemovedHandler(std::function<void(GstDevice*)> handler) {
  static int lastKey = 0;
  RemovedHandlers().emplace(++lastKey, std::move(handler));
  return lastKey;
}

void RemoveDeviceRemovedHandler(int key) { RemovedHandlers().erase(key); }

void RestartCaptureDeviceMonitor() {
  TakePreparedWatch();
  WatchSlot().reset();
}

}  // namespace tarsel
