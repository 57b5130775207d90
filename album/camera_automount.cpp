/*
 * Walks the removable disks once, requests mounts for the matching ones, then gives the mounter
 * the set of volumes seen.
 */
#include "album/camera_automount.h"

#include <QSet>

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
  for (const RemovableDisk& disk : ListRemovableDisks()) {
    const QStringList volumes = VolumeMounter::VolumesOfDisk(disk.device);
    // Recorded before the filters, so volumes of skipped disks still count as present.
    for (const QString& v : volumes) present.insert(v);
    // One lettered volume is enough to skip the whole disk.
    if (!disk.letters.isEmpty() || !disk.inquiryReadable) continue;
    if (!InquiryMatches(disk.vendor, disk.model, vid, pid)) continue;
    for (const QString& v : volumes) mounter.RequestMount(v);
  }
  // Runs after the loop because a partial set would omit disks not yet visited.
  mounter.ForgetAllBut(present);
}

}  // namespace tarsel
