#include "platform/volume_mounter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

#include "platform/drives.h"

namespace tarsel {
namespace {

constexpr int kMountTimeoutMs = 120000;  // the desktop may ask the user for a password first

}  // namespace

VolumeMounter& VolumeMounter::Instance() {
  static VolumeMounter* mounter = new VolumeMounter;  // lives as long as the process; owns no window
  return *mounter;
}

QString VolumeMounter::BlockObjectPath(const QString& volume) {
  QString path = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
  for (const char c : volume.toUtf8()) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      path += QLatin1Char(c);
    else
      path += QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
  }
  return path;
}

QStringList VolumeMounter::VolumesOfDisk(const QString& disk) {
  if (disk.isEmpty() || disk.contains('/') || disk.startsWith('.')) return {};
  const QDir dir(SysrootFolder() + QStringLiteral("/sys/block/") + disk);
  QStringList volumes;
  for (const QString& entry : dir.entryList({disk + '*'}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
    if (QFileInfo(dir.filePath(entry) + QStringLiteral("/partition")).isFile()) volumes << entry;
  if (volumes.isEmpty()) volumes << disk;
  return volumes;
}

bool VolumeMounter::Connect() {
  if (!connectionName_.isEmpty() && QDBusConnection(connectionName_).isConnected()) return true;
  if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
  connectionName_ = QStringLiteral("tarsel-volume-mounter-%1").arg(++generation_);
  // The address is read here on every connection: the bus library remembers the first one it saw.
  const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
  const QDBusConnection bus = address.isEmpty()
                                  ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName_)
                                  : QDBusConnection::connectToBus(address, connectionName_);
  return bus.isConnected();
}

bool VolumeMounter::RequestMount(const QString& volume) {
  if (volume.isEmpty() || asked_.contains(volume)) return false;
  asked_.insert(volume);
  if (!Connect()) {
    Q_EMIT mountFinished(volume, false, QStringLiteral("no system bus"));
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.UDisks2"), BlockObjectPath(volume),
                                                     QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                                                     QStringLiteral("Mount"));
  call << QVariantMap();
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection(connectionName_).asyncCall(call, kMountTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, volume](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<QString> reply = *w;
    w->deleteLater();
    if (reply.isError())
      Q_EMIT mountFinished(volume, false, reply.error().name() + QStringLiteral(": ") + reply.error().message());
    else
      Q_EMIT mountFinished(volume, true, reply.value());
  });
  return true;
}

void VolumeMounter::ForgetAllBut(const QSet<QString>& present) { asked_.intersect(present); }

void VolumeMounter::ResetForTesting() {
  asked_.clear();
  if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
  connectionName_.clear();
}

}  // namespace tarsel
