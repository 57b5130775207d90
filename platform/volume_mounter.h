#pragma once
// Mounting a removable volume the desktop left unmounted, the way file managers do it: through
// UDisks2 on the system bus (org.freedesktop.UDisks2.Filesystem.Mount). Requests are asynchronous;
// the GUI thread never waits for an answer, and a refusal (no permission, no UDisks2, no bus) only
// leaves the volume unmounted. The bus address follows DBUS_SYSTEM_BUS_ADDRESS like any client's.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tarsel {

class VolumeMounter : public QObject {
  Q_OBJECT

 public:
  static VolumeMounter& Instance();

  // Asks UDisks2 to mount the block device `volume` ("sdb1"). Each volume is asked once until
  // ForgetAllBut drops it (the device went away), so a refusal is not repeated on every tick and a
  // volume the user unmounted stays unmounted. The one exception: the kernel shows a new partition
  // some seconds before udev has probed it and UDisks2 has made its object, so a request that UDisks2
  // answers with "no such object" or "no such interface" may be sent again by a later call, for
  // kUnknownVolumeRetryMs after the first. False when nothing was sent (asked before, or no bus).
  bool RequestMount(const QString& volume);
  static constexpr qint64 kUnknownVolumeRetryMs = 60000;

  // Forgets the volumes not in `present`, so a camera plugged in again is mounted again.
  void ForgetAllBut(const QSet<QString>& present);

  // The volumes of a disk that can carry a file system: its partitions, or the disk itself when it
  // has none, read from sysfs below the sysroot (platform/drives.h).
  static QStringList VolumesOfDisk(const QString& disk);

  // UDisks2's object path of a block device: non-alphanumerics escaped as _xx (hex).
  static QString BlockObjectPath(const QString& volume);

  // Drops the bus connection and what was asked (tests that start a bus of their own).
  void ResetForTesting();

 Q_SIGNALS:
  // The answer to a request: `detail` is the mount point, or the error UDisks2 or the bus gave.
  void mountFinished(const QString& volume, bool mounted, const QString& detail);

 private:
  VolumeMounter() = default;
  bool Connect();

  struct Asked {
    qint64 firstMs = 0;           // steady clock, when the volume was first asked for
    bool mayAskAgain = false;     // UDisks2 did not know the volume yet
  };
  QHash<QString, Asked> asked_;
  QString connectionName_;
  int generation_ = 0;
};

}  // namespace tarsel
