#pragma once
// Other cameras' cards. Every camera writes its pictures into a DCIM folder at the root of its card
// (the camera file system rule), so any mounted volume of a card disk (platform/drives.h: USB disks
// and card readers of any maker, SD and MMC slots) whose root holds one is a camera root of its own
// in the tree, beside the camera the profile names. The profile's camera keeps its identity rule:
// its volumes are never taken for cards.

#include <QChar>
#include <QList>
#include <QString>
#include <functional>

#include "platform/drives.h"

namespace tarsel {

struct CameraCard {
  QChar letter;        // the drive letter of its volume
  QString volume;      // kernel name of the volume ("sdc1", "mmcblk0p1")
  QString disk;        // kernel name of its disk
  QString mountPoint;  // where the volume is mounted
  QString text;        // the root's text in the tree: the volume label, else the volume's name
  bool operator==(const CameraCard&) const = default;
};

// Whether `mountPoint` holds a folder named DCIM (in any letter case) at its root.
bool HasDcimFolder(const QString& mountPoint);

// The cards among `drives`: every volume whose letter is not one of `cameraLetters` (the profile's
// camera, as FindCameraDrives found it) and whose mount point `hasDcim` accepts, in letter order.
// Each is named by its label, else by its volume; names that two cards share get the volume added
// ("EOS_DIGITAL (sdc1)") so that the roots can be told apart.
QList<CameraCard> SelectCameraCards(const QList<DriveEntry>& drives, const QList<QChar>& cameraLetters,
                                    const std::function<bool(const QString& mountPoint)>& hasDcim = HasDcimFolder);

// The setting that lets Tarsel mount cards the desktop left unmounted, to look for their DCIM folder:
// key "Mount" of section "CARDS" (the user's settings first, as for the camera's keys), off unless 1.
bool MountCardsSetting();

// The disks whose volumes the card setting asks to have mounted: memory cards and disks of removable
// media that are not the profile's camera (`isCamera` says which are) and have no mounted volume.
QStringList CardDisksToMount(const QList<RemovableDisk>& disks, const std::function<bool(const RemovableDisk&)>& isCamera);

}  // namespace tarsel
