#include "platform/device_events.h"

#include <libudev.h>

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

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
  // The event file: its name, how far it has been read, and a last line still being written.
  QString eventFile;
  qint64 eventOffset = 0;
  QByteArray partialLine;
  std::unique_ptr<QTimer> eventTimer;
  DeviceEventClass kind = DeviceEventClass::Usb;
};

std::vector<unsigned> DeviceEventsForAction(const QString& action) {
  if (action == QLatin1String("add")) return {kDbtDeviceArrival, kDbtDevNodesChanged};
  if (action == QLatin1String("remove")) return {kDbtDeviceRemoveComplete, kDbtDevNodesChanged};
  return {};
}

DeviceEventSource::DeviceEventSource(QObject* parent, DeviceEventClass kind)
    : QObject(parent), d_(std::make_unique<Impl>()) {
  d_->kind = kind;
}

DeviceEventSource::~DeviceEventSource() { Unregister(); }

bool DeviceEventSource::Register() {
  Unregister();
  if (RegistrationFails()) return false;
  const QString eventFile = qEnvironmentVariable("TARSEL_DEVICE_EVENTS");
  if (!eventFile.isEmpty()) {
    d_->eventFile = eventFile;
    d_->eventOffset = QFile(eventFile).size();  // 0 when it does not exist yet
    d_->partialLine.clear();
    d_->eventTimer = std::make_unique<QTimer>();
    connect(d_->eventTimer.get(), &QTimer::timeout, this, [this] { ReadEventFile(); });
    d_->eventTimer->start(kEventFilePollMs);
  }
  const bool viaFile = d_->eventTimer != nullptr;
  UdevPtr u(udev_new());
  if (!u) return viaFile;
  MonitorPtr mon(udev_monitor_new_from_netlink(u.get(), "udev"));
  if (!mon) return viaFile;
  // Whole USB devices only: interfaces of the same device would repeat each event.
  const int filtered = d_->kind == DeviceEventClass::Usb
                           ? udev_monitor_filter_add_match_subsystem_devtype(mon.get(), "usb", "usb_device")
                           : udev_monitor_filter_add_match_subsystem_devtype(mon.get(), "block", nullptr);
  if (filtered < 0) return viaFile;
  if (udev_monitor_enable_receiving(mon.get()) < 0) return viaFile;
  const int fd = udev_monitor_get_fd(mon.get());
  if (fd < 0) return viaFile;
  d_->udev = std::move(u);
  d_->monitor = std::move(mon);
  d_->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(d_->notifier.get(), &QSocketNotifier::activated, this, [this] { ReadMonitor(); });
  return true;
}

void DeviceEventSource::Unregister() {
  d_->eventTimer.reset();
  d_->notifier.reset();
  d_->monitor.reset();
  d_->udev.reset();
}

bool DeviceEventSource::isRegistered() const { return d_->monitor != nullptr || d_->eventTimer != nullptr; }

void DeviceEventSource::ReadMonitor() {
  if (!d_->monitor) return;
  // The socket is non-blocking: take every queued device, then wait for the next notification.
  while (DevicePtr dev{udev_monitor_receive_device(d_->monitor.get())}) {
    const char* action = udev_device_get_action(dev.get());
    InjectAction(QString::fromLatin1(action ? action : ""));
    if (!d_->monitor) return;  // a receiver unregistered us
  }
}

void DeviceEventSource::ReadEventFile() {
  QFile file(d_->eventFile);
  const qint64 size = file.size();
  if (size < d_->eventOffset) {  // started afresh: read from its beginning
    d_->eventOffset = 0;
    d_->partialLine.clear();
  }
  if (size == d_->eventOffset || !file.open(QIODevice::ReadOnly) || !file.seek(d_->eventOffset)) return;
  // A few lines at a time: a runaway writer cannot hold the GUI thread.
  const QByteArray chunk = file.read(64 * 1024);
  d_->eventOffset += chunk.size();
  QByteArray text = d_->partialLine + chunk;
  const qsizetype end = text.lastIndexOf('\n');
  d_->partialLine = text.mid(end + 1);
  if (d_->partialLine.size() > 4096) d_->partialLine.clear();  // no action is that long
  text.truncate(end < 0 ? 0 : end);
  // Take every line before delivering any: a receiver may open a modal box whose event loop
  // comes back here.
  QStringList actions;
  for (const QByteArray& line : text.split('\n'))
    if (!line.trimmed().isEmpty()) actions << QString::fromLatin1(line.trimmed());
  for (const QString& action : actions) {
    InjectAction(action);
    if (!d_->eventTimer) return;  // a receiver unregistered us
  }
}

void DeviceEventSource::InjectAction(const QString& action) {
  for (unsigned event : DeviceEventsForAction(action)) Q_EMIT deviceChange(event);
}

void SetDeviceEventRegistrationFailsForTesting(bool fail) { RegistrationFails() = fail; }

}  // namespace tarsel
