#include "platform/device_events.h"

#include <libudev.h>

#include <fcntl.h>

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/drives.h"
#include "platform/unique_fd.h"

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

int& EventFilePollMs() {
  static int ms = kEventFilePollMs;
  return ms;
}

}  // namespace

struct DeviceEventSource::Impl {
  UdevPtr udev;
  MonitorPtr monitor;
  std::unique_ptr<QSocketNotifier> notifier;
  // The event file: its name, how far it has been read, and a last line still being written.
  QString eventFile;
  qint64 eventOffset = 0;
  EventLineSplitter lines;
  std::unique_ptr<QTimer> eventTimer;
  DeviceEventClass kind = DeviceEventClass::Usb;
  // Change notifications of the event file and of a fake mount table; the real mount table's
  // descriptor, which the kernel marks on every mount and unmount.
  std::unique_ptr<QFileSystemWatcher> watcher;
  QString mountTable;
  UniqueFd mountFd;
  std::unique_ptr<QSocketNotifier> mountNotifier;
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
    d_->lines.Reset();
    d_->eventTimer = std::make_unique<QTimer>();
    connect(d_->eventTimer.get(), &QTimer::timeout, this, [this] { ReadEventFile(); });
    if (EventFilePollMs() > 0) d_->eventTimer->start(EventFilePollMs());
  }
  // The camera's source tells of mounts too; the volume source's owner watches the mount table itself.
  const QString sysroot = SysrootFolder();
  if (d_->kind == DeviceEventClass::Usb) {
    if (!sysroot.isEmpty()) {
      d_->mountTable = sysroot + QStringLiteral("/proc/self/mountinfo");
    } else {
      // POLLPRI on the mount table: every mount and unmount in the process's namespace.
      d_->mountFd = UniqueFd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
      if (d_->mountFd) {
        d_->mountNotifier = std::make_unique<QSocketNotifier>(d_->mountFd.get(), QSocketNotifier::Exception);
        connect(d_->mountNotifier.get(), &QSocketNotifier::activated, this, [this] { Q_EMIT mediaChanged(); });
      }
    }
  }
  if (!d_->eventFile.isEmpty() || !d_->mountTable.isEmpty()) {
    d_->watcher = std::make_unique<QFileSystemWatcher>();
    auto changed = [this](const QString& path) {
      WatchFiles();  // a file written afresh under its name is a new file to watch
      if (!d_->eventFile.isEmpty() && (path == d_->eventFile || path == QFileInfo(d_->eventFile).path()))
        ReadEventFile();
      if (!d_->watcher) return;  // a receiver unregistered us
      if (!d_->mountTable.isEmpty() && (path == d_->mountTable || path == QFileInfo(d_->mountTable).path()))
        Q_EMIT mediaChanged();
    };
    connect(d_->watcher.get(), &QFileSystemWatcher::fileChanged, this, changed);
    connect(d_->watcher.get(), &QFileSystemWatcher::directoryChanged, this, changed);
    WatchFiles();
  }
  const bool viaFile = d_->eventTimer != nullptr;
  UdevPtr u(udev_new());
  if (!u) return viaFile;
  MonitorPtr mon(udev_monitor_new_from_netlink(u.get(), "udev"));
  if (!mon) return viaFile;
  // Whole devices only: interfaces of the same device would repeat each event. For the camera's
  // source, disks and video nodes come after their USB device and say that a volume or a webcam may
  // be there now; the volume source takes disks and their partitions (a card put into a built-in SD
  // slot, which no USB event tells of).
  if (d_->kind == DeviceEventClass::Usb) {
    if (udev_monitor_filter_add_match_subsystem_devtype(mon.get(), "usb", "usb_device") < 0) return viaFile;
    udev_monitor_filter_add_match_subsystem_devtype(mon.get(), "block", "disk");
    udev_monitor_filter_add_match_subsystem_devtype(mon.get(), "video4linux", nullptr);
  } else if (udev_monitor_filter_add_match_subsystem_devtype(mon.get(), "block", nullptr) < 0) {
    return viaFile;
  }
  if (udev_monitor_enable_receiving(mon.get()) < 0) return viaFile;
  const int fd = udev_monitor_get_fd(mon.get());
  if (fd < 0) return viaFile;
  d_->udev = std::move(u);
  d_->monitor = std::move(mon);
  d_->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(d_->notifier.get(), &QSocketNotifier::activated, this, [this] { ReadMonitor(); });
  return true;
}

void DeviceEventSource::WatchFiles() {
  if (!d_->watcher) return;
  QStringList wanted;
  for (const QString& file : {d_->eventFile, d_->mountTable}) {
    if (file.isEmpty()) continue;
    // The folder tells when the file appears or is replaced; the file itself when it grows.
    wanted << QFileInfo(file).path();
    if (QFileInfo::exists(file)) wanted << file;
  }
  const QStringList watched = d_->watcher->files() + d_->watcher->directories();
  for (const QString& path : wanted)
    if (!watched.contains(path)) d_->watcher->addPath(path);
}

void DeviceEventSource::Unregister() {
  d_->eventTimer.reset();
  if (d_->mountNotifier) d_->mountNotifier->setEnabled(false);
  // Either may be the sender of what a receiver unregisters from: it goes once that has returned.
  for (QObject* sender : {static_cast<QObject*>(d_->watcher.release()), static_cast<QObject*>(d_->mountNotifier.release())})
    if (sender) {
      sender->disconnect(this);
      sender->deleteLater();
    }
  d_->mountFd.Reset();
  d_->mountTable.clear();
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
    const char* subsystem = udev_device_get_subsystem(dev.get());
    if (d_->kind == DeviceEventClass::Usb && subsystem && qstrcmp(subsystem, "usb") != 0) {
      Q_EMIT mediaChanged();
      if (!d_->monitor) return;
      continue;
    }
    InjectAction(QString::fromLatin1(action ? action : ""));
    if (!d_->monitor) return;  // a receiver unregistered us
  }
}

void DeviceEventSource::ReadEventFile() {
  QFile file(d_->eventFile);
  const qint64 size = file.size();
  if (size < d_->eventOffset) {  // started afresh: read from its beginning
    d_->eventOffset = 0;
    d_->lines.Reset();
  }
  if (size == d_->eventOffset || !file.open(QIODevice::ReadOnly) || !file.seek(d_->eventOffset)) return;
  // A few lines at a time: a runaway writer cannot hold the GUI thread.
  const QByteArray chunk = file.read(64 * 1024);
  d_->eventOffset += chunk.size();
  // Take every line before delivering any: a receiver may open a modal box whose event loop
  // comes back here.
  const QStringList actions = d_->lines.Feed(chunk);
  for (const QString& action : actions) {
    InjectAction(action);
    if (!d_->eventTimer) return;  // a receiver unregistered us
  }
}

QStringList EventLineSplitter::Feed(const QByteArray& bytes) {
  QStringList actions;
  qsizetype from = 0;
  for (;;) {
    const qsizetype eol = bytes.indexOf('\n', from);
    const QByteArrayView piece = QByteArrayView(bytes).sliced(from, (eol < 0 ? bytes.size() : eol) - from);
    if (discarding_) {
      if (eol >= 0) discarding_ = false;  // the over-long line ends here; the next one counts
    } else if (partial_.size() + piece.size() > kMaxEventLineBytes) {
      partial_.clear();
      discarding_ = eol < 0;
    } else {
      partial_ += piece;
      if (eol >= 0) {
        const QByteArray line = partial_.trimmed();
        if (!line.isEmpty()) actions << QString::fromLatin1(line);
        partial_.clear();
      }
    }
    if (eol < 0) return actions;
    from = eol + 1;
  }
}

void EventLineSplitter::Reset() {
  partial_.clear();
  discarding_ = false;
}

void DeviceEventSource::InjectAction(const QString& action) {
  for (unsigned event : DeviceEventsForAction(action)) Q_EMIT deviceChange(event);
}

void SetDeviceEventRegistrationFailsForTesting(bool fail) { RegistrationFails() = fail; }
void SetEventFilePollForTesting(int ms) { EventFilePollMs() = ms; }

}  // namespace tarsel
