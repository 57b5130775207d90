/*
 * Takes one snapshot of the removable disks, asks the shared mounter for the volumes of matching
 * disks without a drive letter, and finally tells it which volumes are still present.
 */
#include "album/camera_automount.h"

#include <QSet>

#include "album/camera_cards.h"
#include "album/camera_drives.h"
#include "platform/drives.h"
#include "platform/volume_mounter.h"
#include "skin/profile.h"

namespace tarsel {

void MountUnmountedCameraDisks() {
  if (!SysrootFolder().isEmpty() && qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")) return;
  VolumeMounter& mounter = VolumeMounter::Instance();
  const QString vid = GetProfileString(QStringLiteral("WINNT"), QStringLiteral("VID"));
  const QString pid = GetProfileString(QStringLiteral("WINNT"), QStringLiteral("PID"));
  QSet<QString> present;
  const QList<RemovableDisk> disks = ListRemovableDisks();
  auto isCamera = [&](const RemovableDisk& disk) {
    // A disk without a readable inquiry is never the camera; the check matters because empty keys
    // would make InquiryMatches accept its blank fields.
    return disk.inquiryReadable && InquiryMatches(disk.vendor, disk.model, vid, pid);
  };
  for (const RemovableDisk& disk : disks) {
    const QStringList volumes = VolumeMounter::VolumesOfDisk(disk.device);
    // Recorded before the skip below, so volumes of mounted and non-camera disks also count as
    // present in the closing ForgetAllBut call.
    for (const QString& v : volumes) present.insert(v);
    if (!disk.letters.isEmpty() || !isCamera(disk)) continue;
    for (const QString& v : volumes) mounter.RequestMount(v);
  }
  // Other cards only when the user asked for it: the desktop mounts them otherwise.
  if (MountCardsSetting())
    for (const QString& disk : CardDisksToMount(disks, isCamera))
      for (const QString& v : VolumeMounter::VolumesOfDisk(disk)) mounter.RequestMount(v);
  mounter.ForgetAllBut(present);
}

}  // namespace tarsel
