/*
 * Checks how removable disks in a made-up system tree become drive letters, disk descriptions and
 * resolved paths. Each test first creates a FakeSysroot, which redirects the process-wide
 * TARSEL_SYSROOT, and calls the lookup functions while that object is alive. The lookups take no
 * tree argument, so the variable is the sole link between fixture and code. Some tests change the
 * tree between calls and expect the next call to see the change, so results must not be kept from
 * an earlier read.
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
  sys.AddDisk({.device = "sdb", .vendor = "Generic", .model = "Flash Disk", .mountPoints = {"/media/b"}});
  sys.AddDisk({.device = "sdd", .vendor = "UNMNT", .model = "X", .mountPoints = {}});
  sys.AddDisk({.device = "sda", .vendor = "ATA", .model = "SSD", .removable = false, .mountPoints = {"/"}});
  sys.AddDisk({.device = "sde", .vendor = "RAW", .model = "WHOLE", .partitions = 0, .mountPoints = {"/media/raw"}});

  // Letters start at C and go to mounted volumes in name order: sda is fixed and takes none, sdb1
  // gets C, sdc1 and sdc2 get D and E. The unmounted sdd uses up no letter, so sde gets F,
  // although sdc was added first.
  const QList<DriveEntry> drives = ListDrives();
  struct Expect { QChar letter; const char* volume; const char* disk; const char* mount; };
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

  // Unlike ListDrives(), this list keeps the unmounted sdd, with empty letters. A disk with two
  // mounted partitions is one entry that joins both letters, as "DE" shows for sdc.
  const QList<RemovableDisk> disks = ListRemovableDisks();
  ASSERT_EQ(disks.size(), 4);  // the fixed disk is left out
  EXPECT_EQ(disks[0].device, "sdb");
  EXPECT_EQ(disks[0].letters, "C");
  EXPECT_EQ(disks[1].letters, "DE");
  EXPECT_EQ(disks[2].device, "sdd");
  EXPECT_TRUE(disks[2].letters.isEmpty());
  // The padding stays and the line end goes: "Generic" has 7 characters and keeps one space to
  // fill 8, "Flash Disk" has 10 and keeps six to fill 16.
  EXPECT_EQ(disks[0].vendor, QByteArray("Generic "));
  EXPECT_EQ(disks[0].model, QByteArray("Flash Disk      "));
  EXPECT_EQ(disks[0].usbVendorId, "04a9");
  EXPECT_EQ(disks[0].usbProductId, "3045");
  EXPECT_FALSE(disks[0].usbSerial.isEmpty());
}

TEST(DriveTable, InquiryFieldsAndUsbParentAreOptional) {
  FakeSysroot sys;
  // The empty idVendor leaves out both USB id files, and inquiryReadable = false leaves out vendor
  // and model. The disk must still be listed and lettered.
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
  // Cutting off the temporary root leaves a path that starts at /sys, which names the right folder
  // only when it is resolved against the fake root.
  const QString inRoot = scsi.mid(sys.root().size());
  ASSERT_TRUE(QFile::remove(block + "/device"));
  ASSERT_TRUE(QFile::link(inRoot, block + "/device"));
  EXPECT_EQ(ListRemovableDisks().value(0).vendor, QByteArray("CAM     "));

  ASSERT_TRUE(QFile::remove(block + "/device"));
  // Forty steps up exceed the depth of the link, so the climb has to stop at the fake root. mid(1)
  // drops the leading slash to keep the target relative.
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
  // The letter matches in either case and backslashes become slashes. A letter without a volume
  // gives an empty string, while a path without a drive prefix passes through unchanged.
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
  // TARSEL_SYSROOT still names the deleted folder, so a fallback to the machine's real disks could
  // show up here as entries.
  QDir(sys.root()).removeRecursively();
  EXPECT_TRUE(ListDrives().isEmpty());
  EXPECT_TRUE(ListRemovableDisks().isEmpty());
}

}  // namespace
}  // namespace tarsel
