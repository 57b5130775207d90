// The fake sysroot read back through the program's own drive table.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "platform/drives.h"
#include "tools/cardgen/simcard.h"

namespace tarsel::simcard {
namespace {

// Points TARSEL_SYSROOT at a folder for the test's lifetime.
class ScopedSysroot {
 public:
  explicit ScopedSysroot(const QString& root) : old_(qgetenv("TARSEL_SYSROOT")) { qputenv("TARSEL_SYSROOT", root.toUtf8()); }
  ~ScopedSysroot() {
    if (old_.isNull()) qunsetenv("TARSEL_SYSROOT");
    else qputenv("TARSEL_SYSROOT", old_);
  }

 private:
  QByteArray old_;
};

TEST(FakeSysrootDrives, TheDriveTableSeesTheCamera) {
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/sysroot";
  FakeVolume camera;
  camera.vendor = "DUALCAM";
  camera.product = "DV DISK";
  camera.mountPoint = (tmp.path() + "/camera card").toStdString();
  FakeVolume stick;
  stick.device = "sdc";
  stick.minor = 32;
  stick.partitioned = false;
  stick.vendor = "FLASH";
  stick.product = "KEY";
  stick.usbVendorId = "1b2c";
  stick.mountPoint = (tmp.path() + "/stick").toStdString();
  ASSERT_TRUE(WriteFakeSysroot(root.toStdString(), {camera, stick}));
  ScopedSysroot scoped(root);

  const QList<RemovableDisk> disks = ListRemovableDisks();
  ASSERT_EQ(disks.size(), 2);
  EXPECT_EQ(disks[0].device, "sdb");
  EXPECT_TRUE(disks[0].inquiryReadable);
  EXPECT_EQ(disks[0].vendor, QByteArray("DUALCAM "));
  EXPECT_EQ(disks[0].model, QByteArray("DV DISK         "));
  EXPECT_EQ(disks[0].usbVendorId, "7a53");
  EXPECT_EQ(disks[0].usbProductId, "0c41");
  EXPECT_EQ(disks[1].usbVendorId, "1b2c");

  const QList<DriveEntry> drives = ListDrives();
  ASSERT_EQ(drives.size(), 2);
  EXPECT_EQ(drives[0].letter, QChar('C'));
  EXPECT_EQ(drives[0].volume, "sdb1");
  EXPECT_EQ(drives[0].mountPoint, tmp.path() + "/camera card");
  EXPECT_EQ(drives[1].volume, "sdc") << "a disk without partitions is mounted whole";
  EXPECT_EQ(DriveRootPath('D'), tmp.path() + "/stick");
}

}  // namespace
}  // namespace tarsel::simcard
