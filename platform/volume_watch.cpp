/*
 * Funnels several sources of change into one single-shot timer, whose timeout emits the signal.
 * Start sets up the device events in either case, then adds a file watcher below a sysroot or a
 * notifier on the kernel's mount table otherwise. Stop undoes all of it and also runs first in
 * Start and in the destructor.
 */
#include "platform/volume_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include "platform/device_events.h"
#include "platform/drives.h"

namespace tarsel {

VolumeWatch::VolumeWatch(QObject* parent) : QObject(parent) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, [this] { Q_EMIT volumesChanged(); });
}

VolumeWatch::~VolumeWatch() { Stop(); }

void VolumeWatch::Start() {
  // Without this, a second call would lose the open descriptor held in mountFd_.
  Stop();
  events_ = std::make_unique<DeviceEventSource>(nullptr, DeviceEventClass::Block);
  connect(events_.get(), &DeviceEventSource::deviceChange, this, [this](unsigned) { Poke(); });
  events_->Register();
  const QString root = SysrootFolder();
  if (!root.isEmpty()) {
    files_ = std::make_unique<QFileSystemWatcher>();
    files_->addPath(root + QStringLiteral("/proc/self/mountinfo"));
    if (QDir(root + QStringLiteral("/sys/block")).exists()) files_->addPath(root + QStringLiteral("/sys/block"));
    connect(files_.get(), &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
      // A file written by replacing it leaves the watch: take it up again.
      if (!files_->files().contains(path)) files_->addPath(path);
      Poke();
    });
    connect(files_.get(), &QFileSystemWatcher::directoryChanged, this, [this] { Poke(); });
    return;
  }
  // The kernel marks the mount table's file as having an exceptional condition whenever a mount is
  // added or removed.
  mountFd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  // Device events already registered above keep working without the mount table.
  if (mountFd_ < 0) return;
  mounts_ = std::make_unique<QSocketNotifier>(mountFd_, QSocketNotifier::Exception);
  connect(mounts_.get(), &QSocketNotifier::activated, this, [this] { Poke(); });
}

void VolumeWatch::Stop() {
  // A notice still waiting for its delay is dropped.
  settle_.stop();
  events_.reset();
  files_.reset();
  // The notifier has to go before its descriptor is closed, or it would watch a number that is
  // closed or reused.
  mounts_.reset();
  if (mountFd_ >= 0) ::close(mountFd_);
  mountFd_ = -1;
}

// Starting a running timer restarts it: events at 0, 100 and 200 ms give one notice at about 350
// ms.
void VolumeWatch::Poke() { settle_.start(); }

}  // namespace tarsel
