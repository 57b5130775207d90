#pragma once
// The drive table: removable disks seen through sysfs and the mount table, each mounted volume given
// a drive letter so the rest of the program can keep thinking in "G:" terms. Everything is read below
// the root folder named by the environment variable TARSEL_SYSROOT (default "/"), so tests and the
// camera simulator can lay out a fake tree.

#include <QChar>
#include <QList>
#include <QString>

namespace tarsel {

// How a disk is attached. A card in a built-in SD or MMC slot ("mmcblk0") answers no SCSI INQUIRY
// and, as the kernel sees it, is not removable media (its block device comes and goes with the card).
enum class DiskBus { Scsi, MemoryCard };

// One disk that can hold a camera's card: a whole block device such as "sdb" that the kernel marks
// removable, any disk on a USB bus (card readers and USB disks whatever their flag), or a card in an
// SD or MMC slot.
struct RemovableDisk {
  QString device;           // kernel name, "sdb", "mmcblk0"
  DiskBus bus = DiskBus::Scsi;
  bool removableMedia = true;    // the kernel's removable flag
  bool inquiryReadable = false;  // vendor and model could both be read
  QByteArray vendor;        // INQUIRY vendor identification, at most 8 bytes, blank padded
  QByteArray model;         // INQUIRY product identification, at most 16 bytes
  QString usbVendorId;      // idVendor of the parent USB device ("04a9"); empty when not on USB
  QString usbProductId;     // idProduct of the parent USB device
  QString usbSerial;        // serial of the parent USB device, or its sysfs folder name
  QString letters;          // letters of its mounted volumes, in order ("G", "GH"); empty when none
};

// One mounted volume of a removable disk, with its letter.
struct DriveEntry {
  QChar letter;        // 'C' upward
  QString volume;      // kernel name of the partition or whole disk ("sdb1")
  QString disk;        // kernel name of the disk ("sdb")
  QString mountPoint;  // absolute path of the mounted file system
  QString label;       // the file system's label as udev names it (dev/disk/by-label), empty when none
};

// The root every system file is read below, ending without a separator ("" for "/").
QString SysrootFolder();

// Every disk that can hold a camera's card (see RemovableDisk), sorted by kernel name. Unmounted disks
// are listed with no letters.
QList<RemovableDisk> ListRemovableDisks();

// Every mounted volume of those disks, lettered from C: upward in the order of the volumes'
// kernel names (at most 24: C: to Z:). Read afresh on every call.
QList<DriveEntry> ListDrives();

// udev's escaping of a name in /dev/disk/by-label undone: "\x20" is a blank, and so on.
QString UnescapeUdevName(const QString& name);

// The mount point of the volume with that letter (case ignored); empty when there is none.
QString DriveRootPath(QChar letter);

// Turns a path that starts with a drive letter and a colon ("G:", "G:\DCIM", "G:/DCIM") into a local
// path below the volume's mount point. Any other path is returned unchanged. A letter without a
// volume gives an empty string.
QString ResolveDrivePath(const QString& path);

}  // namespace tarsel
