/*
 * Runs the drive and disk lookups against a made-up system tree and compares letters, mount points
 * and disk details with what that tree should yield. A test that needs disks builds a FakeSysroot,
 * which points TARSEL_SYSROOT at a temporary folder, then adds disks to it, and only then calls
 * the lookups. The variable belongs to the whole process and is restored when the object dies, so
 * the object has to outlive the last lookup, and two of them at once would override each other.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/drives.h"
#include "platform/tests/fake_sysroot.h"

namespace tarsel {
namespace {

using test::FakeSysroot;

TEST(DriveTable, LettersFollowVolumeNamesAndOnlyMountedRemovableVolumesGetOne) {
  FakeSysroot sys;
  // Added out of name order on purpose: letters follow the kernel names, not discovery.
  sys.AddDisk({.device = "sdc", .vendor = "ZOOM", .model = "CARD", .partitions = 2,
               .mountPoints = {"/media/c one", "/media/c2"}});
  // The fake mount lines name the disk, not the partition: both of sdc's say /dev/sdc. Only the
  // device number tells them apart, 8:17 for sdc1 and 8:18 for sdc2, since sdc was added first and
  // its numbers start at 16.
  sys.AddDisk({.device = "sdb", .vendor = "Generic", .model = "Flash Disk", .mountPoints = {"/media/b"}});
  sys.AddDisk({.device = "sdd", .vendor = "UNMNT", .model = "X", .mountPoints = {}});
  sys.AddDisk({.device = "sda", .vendor = "ATA", .model = "SSD", .idVendor = "", .removable = false, .mountPoints = {"/"}});
  // Without partitions the mount line carries the disk's own number, here 8:80 for the fifth disk,
  // so the volume is called sde like the disk.
  sys.AddDisk({.device = "sde", .vendor = "RAW", .model = "WHOLE", .partitions = 0, .mountPoints = {"/media/raw"}});

  const QList<DriveEntry> drives = ListDrives();
  struct Expect { QChar letter; const char* volume; const char* disk; const char* mount; };
  // Letters start at C. The unmounted sdd takes none and leaves no gap, so sde gets F straight
  // after sdc2's E.
  const Expect expected[] = {{'C', "sdb1", "sdb", "/media/b"},
                             {'D', "sdc1", "sdc", "/media/c one"},
                             {'E', "sdc2", "sdc", "/media/c2"},
                             {'F', "sde", "sde", "/media/raw"}};
  ASSERT_EQ(drives.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(drives[i].letter, expected[i].letter);
    EXPECT_EQ(drives[i].volume, expected[i].volume);
    EXPECT_EQ(drives[i].disk, expected[i].disk);
    EXPECT_EQ(drives[i].mountPoint, expected[i].mount);
    EXPECT_EQ(DriveRootPath(expected[i].letter.toLower()), expected[i].mount);
  }
  EXPECT_TRUE(DriveRootPath('G').isEmpty());

  const QList<RemovableDisk> disks = ListRemovableDisks();
  ASSERT_EQ(disks.size(), 4);  // the fixed disk is left out
  EXPECT_EQ(disks[0].device, "sdb");
  EXPECT_EQ(disks[0].letters, "C");
  EXPECT_EQ(disks[1].letters, "DE");
  EXPECT_EQ(disks[2].device, "sdd");
  EXPECT_TRUE(disks[2].letters.isEmpty());
  // The kernel's padding is kept and only the line end goes: seven letters plus one space make 8,
  // ten characters plus six spaces make 16.
  EXPECT_EQ(disks[0].vendor, QByteArray("Generic "));
  EXPECT_EQ(disks[0].model, QByteArray("Flash Disk      "));
  EXPECT_EQ(disks[0].usbVendorId, "04a9");
  EXPECT_EQ(disks[0].usbProductId, "3045");
  // The fake tree has no serial file, yet the field must still be filled.
  EXPECT_FALSE(disks[0].usbSerial.isEmpty());
}

TEST(DriveTable, UsbDisksCountWhateverTheirRemovableFlagSaysFixedDisksElsewhereDoNot) {
  FakeSysroot sys;
  sys.AddDisk({.device = "sda", .vendor = "ATA", .model = "SSD", .idVendor = "", .removable = false, .mountPoints = {"/"}});
  sys.AddDisk({.device = "sdb", .vendor = "Samsung", .model = "Portable SSD T7", .removable = false,
               .mountPoints = {"/media/t7"}});
  const QList<RemovableDisk> disks = ListRemovableDisks();
  ASSERT_EQ(disks.size(), 1);
  EXPECT_EQ(disks[0].device, "sdb");
  // The flag is reported as the kernel gives it, even though being below a USB device is what puts
  // the disk in the list.
  EXPECT_FALSE(disks[0].removableMedia);
  EXPECT_EQ(disks[0].bus, DiskBus::Scsi);
  ASSERT_EQ(ListDrives().size(), 1);
  EXPECT_EQ(ListDrives()[0].mountPoint, "/media/t7");
}

TEST(DriveTable, UdevLabelEscapesAreUndone) {
  // An escape takes exactly two hex digits: in a\x2fb the final b stays a letter. Escaped bytes
  // must be joined before UTF-8 decoding, or c3 and a9 would become two characters.
  const struct {
    const char* link;
    const char* label;
  } cases[] = {{"EOS_DIGITAL", "EOS_DIGITAL"},
               {"NIKON\\x20D850", "NIKON D850"},
               {"a\\x2fb", "a/b"},
               {"caf\\xc3\\xa9", "caf\u00e9"},   // UTF-8 bytes, escaped one by one
               {"odd\\x2", "odd\\x2"},            // cut short: kept as written
               {"odd\\xzz", "odd\\xzz"}};
  for (const auto& c : cases) EXPECT_EQ(UnescapeUdevName(QString::fromUtf8(c.link)), QString::fromUtf8(c.label)) << c.link;
}

TEST(DriveTable, InquiryFieldsAndUsbParentAreOptional) {
  FakeSysroot sys;
  // With no USB parent, the removable flag, true by default, is all that gets this disk listed.
  sys.AddDisk({.device = "sdb", .idVendor = "", .inquiryReadable = false, .mountPoints = {"/m"}});
  const QList<RemovableDisk> disks = ListRemovableDisks();
  ASSERT_EQ(disks.size(), 1);
  EXPECT_FALSE(disks[0].inquiryReadable);
  EXPECT_TRUE(disks[0].usbVendorId.isEmpty());
  EXPECT_EQ(disks[0].letters, "C");
}

TEST(DriveTable, LinksAreResolvedInsideTheSysroot) {
  FakeSysroot sys;
  const QString block = sys.AddDisk({.device = "sdb", .vendor = "CAM", .model = "DISK", .mountPoints = {"/m"}});
  // Replace the relative device link by an absolute one and by one with far too many "..": both must
  // land inside the fake tree, as they would below a changed root.
  const QString scsi = QDir(block + "/../..").canonicalPath();
  // Cutting off the temporary folder leaves a path starting with /sys, which leads to the fake
  // disk only if it is resolved below the sysroot.
  const QString inRoot = scsi.mid(sys.root().size());
  ASSERT_TRUE(QFile::remove(block + "/device"));
  ASSERT_TRUE(QFile::link(inRoot, block + "/device"));
  EXPECT_EQ(ListRemovableDisks().value(0).vendor, QByteArray("CAM     "));

  ASSERT_TRUE(QFile::remove(block + "/device"));
  // Forty steps up are more than the folder is deep, so the surplus has to stop at the fake root.
  // The repeated text ends in a slash, hence mid(1) drops the path's own.
  ASSERT_TRUE(QFile::link(QString("../").repeated(40) + inRoot.mid(1), block + "/device"));
  EXPECT_EQ(ListRemovableDisks().value(0).model, QByteArray("DISK            "));

  // A link loop ends the resolution instead of hanging; the disk is then unreadable.
  ASSERT_TRUE(QFile::remove(block + "/device"));
  ASSERT_TRUE(QFile::link("device", block + "/device"));
  EXPECT_FALSE(ListRemovableDisks().value(0).inquiryReadable);
}

TEST(DriveTable, DrivePathsMapOntoMountPoints) {
  FakeSysroot sys;
  sys.AddDisk({.device = "sdb", .mountPoints = {"/media/my card"}});
  // A letter without a drive gives an empty path, while a path without a letter passes through
  // unchanged. The space in the mount point also shows that the table's \040 is decoded.
  const struct { const char* in; const char* out; } cases[] = {
      {"C:", "/media/my card"},
      {"c:\\DCIM\\100MEDIA", "/media/my card/DCIM/100MEDIA"},
      {"C:/DCIM", "/media/my card/DCIM"},
      {"D:/DCIM", ""},
      {"/home/user/x", "/home/user/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveDrivePath(c.in), QString(c.out)) << c.in;
}

TEST(DriveTable, MissingSysrootGivesNoDrives) {
  FakeSysroot sys;
  QDir(sys.root()).removeRecursively();
  EXPECT_TRUE(ListDrives().isEmpty());
  EXPECT_TRUE(ListRemovableDisks().isEmpty());
}

}  // namespace
}  // namespace tarsel
