/*
 * Keeps a current list of the attached video and audio sources and answers queries from it. One
 * DeviceWatch, built on first use, starts a GStreamer device monitor, takes in the devices already
 * present, then applies the added, removed and changed messages from the monitor's bus. Those
 * messages are drained when the bus descriptor becomes readable and again before a query reads the
 * list, so a query is current even if the event loop has not run. The list has no lock, so keep
 * its use on one thread.
 */
#include "capture/device_discovery.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <memory>

#include "skin/profile.h"

namespace tarsel {

bool EnsureGStreamer() {
  // The static initialiser runs once, so a failed start is remembered and later calls do not try
  // again.
  static const bool ok = [] {
    GErrorPtr error;
    return gst_init_check(nullptr, nullptr, error.out()) != FALSE;
  }();
  return ok;
}

namespace {

constexpr const char* kVideoClass = "Video/Source";
constexpr const char* kAudioClass = "Audio/Source";

// The running monitor and the device list kept current from its bus.
class DeviceWatch {
 public:
  DeviceWatch() {
    if (!EnsureGStreamer()) return;
    monitor_ = GstRef<GstDeviceMonitor>::Adopt(gst_device_monitor_new());
    if (!monitor_) return;
    // Filters must be added before the monitor starts, and a device passes when it matches either
    // of them.
    gst_device_monitor_add_filter(monitor_.get(), kVideoClass, nullptr);
    gst_device_monitor_add_filter(monitor_.get(), kAudioClass, nullptr);
    bus_ = GstRef<GstBus>::Adopt(gst_device_monitor_get_bus(monitor_.get()));
    started_ = gst_device_monitor_start(monitor_.get()) != FALSE;
    if (!started_) return;
    // Devices already attached; the bus may also announce some of them, which Add() ignores.
    GstObjectList initial(gst_device_monitor_get_devices(monitor_.get()));
    for (GList* l = initial.get(); l; l = l->next) Add(GST_DEVICE(l->data));
    // Without an application object no notifier is made; the list then advances only when Watch()
    // drains the bus.
    if (bus_ && QCoreApplication::instance()) {
      GPollFD fd{};
      gst_bus_get_pollfd(bus_.get(), &fd);
      notifier_ = std::make_unique<QSocketNotifier>(fd.fd, QSocketNotifier::Read);
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
    }
  }

  ~DeviceWatch() {
    // The notifier goes first, so no activation can reach Drain() while the rest is taken down.
    notifier_.reset();
    if (started_) gst_device_monitor_stop(monitor_.get());
    devices_.clear();
  }

  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Applies every message waiting on the monitor's bus to the device list.
  void Drain() {
    if (!bus_) return;
    // The pop does not wait: it gives null on an empty bus, which ends the loop.
    while (GstMessagePtr msg{gst_bus_pop(bus_.get())}) {
      GstDevice* raw = nullptr;
      GstDevice* rawChanged = nullptr;
      switch (GST_MESSAGE_TYPE(msg.get())) {
        case GST_MESSAGE_DEVICE_ADDED: {
          gst_message_parse_device_added(msg.get(), &raw);
          // Parsing hands over a reference, which Adopt takes; the list holds its own through
          // Share in Add().
          auto device = GstRef<GstDevice>::Adopt(raw);
          Add(device.get());
          break;
        }
        case GST_MESSAGE_DEVICE_REMOVED: {
          gst_message_parse_device_removed(msg.get(), &raw);
          auto device = GstRef<GstDevice>::Adopt(raw);
          Remove(device.get());
          break;
        }
        case GST_MESSAGE_DEVICE_CHANGED: {
          gst_message_parse_device_changed(msg.get(), &raw, &rawChanged);
          auto device = GstRef<GstDevice>::Adopt(raw);
          auto old = GstRef<GstDevice>::Adopt(rawChanged);
          auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [&](const GstRef<GstDevice>& d) { return d.get() == old.get(); });
          // The new object takes the old one's slot, so the device keeps its place in the listing
          // order.
          if (it != devices_.end()) *it = device;
          break;
        }
        default:
          break;
      }
    }
  }

  const std::vector<GstRef<GstDevice>>& devices() const { return devices_; }

 private:
  void Add(GstDevice* device) {
    if (!device) return;
    // Duplicates are judged by object, not by name, so two cameras of the same model both stay
    // listed.
    for (const auto& d : devices_)
      if (d.get() == device) return;
    devices_.push_back(GstRef<GstDevice>::Share(device));
  }
  void Remove(GstDevice* device) {
    std::erase_if(devices_, [&](const GstRef<GstDevice>& d) { return d.get() == device; });
  }

  GstRef<GstDeviceMonitor> monitor_;
  GstRef<GstBus> bus_;
  bool started_ = false;
  std::vector<GstRef<GstDevice>> devices_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

std::unique_ptr<DeviceWatch>& WatchSlot() {
  static std::unique_ptr<DeviceWatch> watch;
  return watch;
}

// The running watch, started on first use. It is torn down with the application object, while the
// event dispatcher its notifier uses still exists.
DeviceWatch& Watch() {
  auto& watch = WatchSlot();
  if (!watch) {
    watch = std::make_unique<DeviceWatch>();
    // Registered once although the watch can be rebuilt after a restart: the routine empties the
    // slot, whichever watch is in it.
    static bool hooked = false;
    if (!hooked && QCoreApplication::instance()) {
      hooked = true;
      qAddPostRoutine([] { WatchSlot().reset(); });
    }
  }
  watch->Drain();
  return *watch;
}

QString DisplayName(GstDevice* device) {
  if (!device) return QString();
  GCharPtr name(gst_device_get_display_name(device));
  return name.get() ? QString::fromUtf8(name.get()) : QString();
}

// The watched devices of one class, named, at most kMaxCaptureDevices.
void ListClass(const DeviceWatch& watch, const char* klass, CaptureDeviceList& out) {
  out.clear();
  for (const auto& device : watch.devices()) {
    // Only accepted devices count towards the limit. With twelve video sources of which the first
    // has no name, the second to the eleventh are listed.
    if (static_cast<int>(out.size()) >= kMaxCaptureDevices) break;
    if (!gst_device_has_classes(device.get(), klass)) continue;
    QString name = DisplayName(device.get());
    // Null means the device gave no name; an empty name is not null and stays listed, though
    // FriendlyNameEquals never matches it.
    if (name.isNull()) continue;
    out.push_back(CaptureDevice{device, name});
  }
}

}  // namespace

void EnumerateCaptureDevices(CaptureDeviceList& videoDevices, CaptureDeviceList& audioDevices) {
  videoDevices.clear();
  audioDevices.clear();
  const DeviceWatch& watch = Watch();
  ListClass(watch, kVideoClass, videoDevices);
  ListClass(watch, kAudioClass, audioDevices);
}

bool FriendlyNameEquals(const QString& friendlyName, const QString& name) {
  // Without this check two empty names would compare as equal.
  if (friendlyName.isEmpty() || name.isEmpty()) return false;
  return friendlyName.compare(name, Qt::CaseInsensitive) == 0;
}

bool FriendlyNameEquals(GstDevice* device, const QString& name) {
  return device && FriendlyNameEquals(DisplayName(device), name);
}

bool IsPcCameraPresent() {
  CaptureDeviceList video;
  ListClass(Watch(), kVideoClass, video);
  const QString wanted = GetProfileString(QStringLiteral("CAPTURE_DEVICE"), QStringLiteral("Video"));
  if (wanted.isEmpty()) return false;
  return std::any_of(video.begin(), video.end(),
                     [&](const CaptureDevice& d) { return FriendlyNameEquals(d.device.get(), wanted); });
}

void RestartCaptureDeviceMonitor() { WatchSlot().reset(); }

}  // namespace tarsel
