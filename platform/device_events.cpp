#include "platform/device_events.h"

#include <libudev.h>

#include <QSocketNotifier>

namespace tarsel {
namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
};
struct MonitorDeleter {
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
struct DeviceDeleter {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using MonitorPtr = std::unique_ptr<udev_monitor, MonitorDeleter>;
using DevicePtr = std::unique_ptr<udev_device, DeviceDeleter>;

bool& RegistrationFails() {
  static bool fail = false;
  return fail;
}

}  // namespace

struct DeviceEventSource::Impl {
  UdevPtr udev;
  MonitorPtr monitor;
  std::unique_ptr<QSocketNotifier> notifier;
};

std::vector<unsigned> DeviceEventsForAction(const QString& action) {
  if (action == QLatin1String("add")) return {kDbtDeviceArrival, kDbtDevNodesChanged};
  if (action == QLatin1String("remove")) return {kDbtDeviceRemoveComplete, kDbtDevNodesChanged};
  return {};
}

DeviceEventSource::DeviceEventSource(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>()) {}

DeviceEventSource::~DeviceEventSource() { Unregister(); }

bool DeviceEventSource::Register() {
  Unregister();
  if (RegistrationFails()) return false;
  UdevPtr u(udev_new());
  if (!u) return false;
  MonitorPtr mon(udev_monitor_new_from_netlink(u.get(), "udev"));
  if (!mon) return false;
  // Whole devices only: interfaces of the same device would repeat each event.
  if (udev_monitor_filter_add_match_subsystem_devtype(mon.get(), "usb", "usb_device") < 0) return false;
  if (udev_monitor_enable_receiving(mon.get()) < 0) return false;
  const int fd = udev_monitor_get_fd(mon.get());
  if (fd < 0) return false;
  d_->udev = std::move(u);
  d_->monitor = std::move(mon);
  d_->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(d_->notifier.get(), &QSocketNotifier::activated, this, [this] { ReadMonitor(); });
  return true;
}

void DeviceEventSource::Unregister() {
  d_->notifier.reset();
  d_->monitor.reset();
  d_->udev.reset();
}

bool DeviceEventSource::isRegistered() const { return d_->monitor != nullptr; }

void DeviceEventSource::ReadMonitor() {
  if (!d_->monitor) return;
  // The socket is non-blocking: take every queued device, then wait for the next notification.
  while (DevicePtr dev{udev_monitor_receive_device(d_->monitor.get())}) {
    const char* action = udev_device_get_action(dev.get());
    InjectAction(QString::fromLatin1(action ? action : ""));
    if (!d_->monitor) return;  // a receiver unregistered us
  }
}

void DeviceEventSource::InjectAction(const QString& action) {
  for (unsigned event : DeviceEventsForAction(action)) Q_EMIT deviceChange(event);
}

void SetDeviceEventRegistrationFailsForTesting(bool fail) { RegistrationFails() = fail; }

}  // namespace tarsel
