/*
 * Asks UDisks2 to mount volumes over a private, named bus connection and reports the answers
 * through mountFinished. A request passes the `asked_` table, then Connect, and leaves as an
 * asynchronous call; its watcher writes back to the same table when the volume was not known yet,
 * which opens the way for one more request. The answers arrive through the event loop, so that
 * must be running.
 */
#include "platform/volume_mounter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>
#include <chrono>

#include "platform/drives.h"

namespace tarsel {
namespace {

constexpr int kMountTimeoutMs = 120000;  // the desktop may ask the user for a password first

// A steady clock, so that setting the system time neither stretches nor cuts the retry period.
qint64 SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// UDisks2 has no object for the volume yet, or the object has no file system interface yet: udev has
// not finished probing the new partition. Any other error is a real answer.
bool VolumeNotKnownYet(const QString& errorName) {
  return errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
         errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
         errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface");
}

}  // namespace

VolumeMounter& VolumeMounter::Instance() {
  static VolumeMounter* mounter = new VolumeMounter;  // lives as long as the process; owns no window
  return *mounter;
}

QString VolumeMounter::BlockObjectPath(const QString& volume) {
  QString path = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
  // Works on UTF-8 bytes: "dm-0" becomes "dm_2d0". The cast to unsigned char keeps a byte above
  // 127 from turning into a negative number.
  for (const char c : volume.toUtf8()) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      path += QLatin1Char(c);
    else
      path += QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
  }
  return path;
}

QStringList VolumeMounter::VolumesOfDisk(const QString& disk) {
  // The name must be a single entry of /sys/block; a slash or a leading dot, as in "..", could
  // lead out of it.
  if (disk.isEmpty() || disk.contains('/') || disk.startsWith('.')) return {};
  const QDir dir(SysrootFolder() + QStringLiteral("/sys/block/") + disk);
  QStringList volumes;
  // The pattern is only a first sieve. The `partition` file, which sysfs gives to partitions,
  // decides whether an entry counts.
  for (const QString& entry : dir.entryList({disk + '*'}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
    if (QFileInfo(dir.filePath(entry) + QStringLiteral("/partition")).isFile()) volumes << entry;
  if (volumes.isEmpty()) volumes << disk;
  return volumes;
}

bool VolumeMounter::Connect() {
  if (!connectionName_.isEmpty() && QDBusConnection(connectionName_).isConnected()) return true;
  if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
  // Every connection gets a fresh name, because connectToBus hands back the existing connection
  // when the name is already taken.
  connectionName_ = QStringLiteral("tarsel-volume-mounter-%1").arg(++generation_);
  // The address is read here on every connection: the bus library remembers the first one it saw.
  const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
  const QDBusConnection bus = address.isEmpty()
                                  ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName_)
                                  : QDBusConnection::connectToBus(address, connectionName_);
  return bus.isConnected();
}

bool VolumeMounter::RequestMount(const QString& volume) {
  if (volume.isEmpty()) return false;
  const qint64 now = SteadyMs();
  const auto it = asked_.find(volume);
  if (it == asked_.end()) {
    asked_.insert(volume, Asked{now, false});
  } else {
    // The period counts from the first request and is not renewed: after a first request at 0 ms
    // and an unknown-volume answer, a call at 5000 ms is sent, one at 61000 ms is not.
    if (!it->mayAskAgain || now - it->firstMs > kUnknownVolumeRetryMs) return false;
    // Closed again until the answer comes, so that calls made meanwhile do not send the same
    // request twice.
    it->mayAskAgain = false;
  }
  if (!Connect()) {
    // Emitted before this call returns. The volume is already in `asked_` by now, so a missing bus
    // is reported once and not on each later call.
    Q_EMIT mountFinished(volume, false, QStringLiteral("no system bus"));
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.UDisks2"), BlockObjectPath(volume),
                                                     QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                                                     QStringLiteral("Mount"));
  // Mount takes a map of options; it has to be sent even when empty.
  call << QVariantMap();
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection(connectionName_).asyncCall(call, kMountTimeoutMs), this);
  // `volume` is captured by value, since the caller's string may be gone when the answer arrives.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, volume](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<QString> reply = *w;
    w->deleteLater();
    if (reply.isError()) {
      // Looked up anew, because ForgetAllBut may have dropped the entry while the call was under
      // way.
      const auto asked = asked_.find(volume);
      if (asked != asked_.end() && VolumeNotKnownYet(reply.error().name())) asked->mayAskAgain = true;
      Q_EMIT mountFinished(volume, false, reply.error().name() + QStringLiteral(": ") + reply.error().message());
    } else {
      Q_EMIT mountFinished(volume, true, reply.value());
    }
  });
  return true;
}

void VolumeMounter::ForgetAllBut(const QSet<QString>& present) {
  for (auto it = asked_.begin(); it != asked_.end();) {
    if (present.contains(it.key()))
      ++it;
    else
      it = asked_.erase(it);
  }
}

void VolumeMounter::ResetForTesting() {
  asked_.clear();
  if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
  // `generation_` is kept, so the next connection still gets an unused name.
  connectionName_.clear();
}

}  // namespace tarsel
