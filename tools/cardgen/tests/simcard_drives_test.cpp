// The fake sysroot read back through the program's own drive table.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <vector>

#include "platform/device_events.h"
#include "platform/drives.h"
#include "tools/cardgen/simcard.h"
#include "tests/support/test_support.h"

namespace tarsel::simcard {
namespace {

// Points TARSEL_SYSROOT at a folder for the test's lifetime.
class ScopedSysroot {
 public:
  // The old value is saved before the body replaces it. qgetenv gives a null array for an unset
  // variable and an empty one for a variable set to nothing, and the destructor uses that
  // difference to unset or restore.
  explicit ScopedSysroot(const QString& root) : old_(qgetenv("TARSEL_SYSROOT")) { qputenv("TARSEL_SYSROOT", root.toUtf8()); }
  ~ScopedSysroot() {
    if (old_.isNull()) qunsetenv("TARSEL_SYSROOT");
    else qputenv("TARSEL_SYSROOT", old_);
  }

 private:
  QByteArray old_;
};

// The two MMC volumes share their bus and card type, and one of them is expected in the list, so
// the type "MMC" alone must not rule a card out.
TEST(FakeSysrootDrives, CardsInSdSlotsAreDisksOfTheirOwnAndTheMachinesEmmcIsNot) {
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/sysroot";
  FakeVolume sd;
  sd.bus = FakeBus::SdSlot;
  sd.device = "mmcblk0";
  sd.mountPoint = "/media/u/EOS_DIGITAL";
  sd.label = "EOS DIGITAL";
  FakeVolume emmc;  // the machine's own soldered disk: an MMC card with boot areas
  emmc.bus = FakeBus::SdSlot;
  emmc.device = "mmcblk1";
  emmc.minor = 8;
  emmc.cardType = "MMC";
  emmc.mountPoint = "/";
  // Copied after the eMMC is filled in, so the bus and card type come along and just the name,
  // minor number and mount point are replaced.
  FakeVolume mmcCard = emmc;  // an MMC card in the slot: no boot areas
  mmcCard.device = "mmcblk2";
  mmcCard.minor = 16;
  mmcCard.mountPoint = "/media/u/MMC";
  // The tree must be written before the boot area is added, since WriteFakeSysroot clears
  // sys/block.
  ASSERT_TRUE(WriteFakeSysroot(root.toStdString(), {sd, emmc, mmcCard}));
  // The eMMC's boot areas are block devices of their own beside it.
  ASSERT_TRUE(QDir().mkpath(root + "/sys/block/mmcblk1boot0"));
  // Declared after the temporary folder, so it is destroyed first and the variable is restored
  // before the folder goes.
  ScopedSysroot scoped(root);

  const QList<RemovableDisk> disks = ListRemovableDisks();
  ASSERT_EQ(disks.size(), 2);
  EXPECT_EQ(disks[0].device, "mmcblk0");
  EXPECT_EQ(disks[0].bus, DiskBus::MemoryCard);
  EXPECT_FALSE(disks[0].removableMedia);
  // The SD branch writes no vendor or model file, so there are no strings to read.
  EXPECT_FALSE(disks[0].inquiryReadable);
  EXPECT_EQ(disks[1].device, "mmcblk2");
  const QList<DriveEntry> drives = ListDrives();
  ASSERT_EQ(drives.size(), 2);
  EXPECT_EQ(drives[0].volume, "mmcblk0p1");
  EXPECT_EQ(drives[0].mountPoint, "/media/u/EOS_DIGITAL");
  // The link in by-label is named EOS\x20DIGITAL, so this holds only if the reader undoes the
  // escape.
  EXPECT_EQ(drives[0].label, "EOS DIGITAL");
  // The second listed drive gets D: the eMMC left out between the two cards uses up no letter.
  EXPECT_EQ(drives[1].letter, QChar('D'));
  EXPECT_TRUE(drives[1].label.isEmpty());
}

TEST(FakeSysrootDrives, TheDriveTableSeesTheCamera) {
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/sysroot";
  FakeVolume camera;
  camera.vendor = "DUALCAM";
  camera.product = "DV DISK";
  // The blank in the folder name is written to the mount table as \040, which the mount point
  // check below needs decoded.
  camera.mountPoint = (tmp.path() + "/camera card").toStdString();
  FakeVolume stick;
  stick.device = "sdc";
  stick.minor = 32;
  // With no partition the mount row names sdc itself at 8:32, and no sdc1 is made.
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
  // Seven characters and nine blanks make the 16 of the model field; the line feed after them in
  // the file must not show up here.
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

// Runs the event loop until `events` holds `count` entries or 10 s have passed.
void WaitFor(const std::vector<unsigned>& events, size_t count) {
  QElapsedTimer clock;
  clock.start();
  // Running out of time is not reported here; the caller's comparison then fails on the short
  // list. The sleep keeps the loop from spinning while no events are pending.
  while (events.size() < count && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(5);
  }
}

TEST(SimulatedCameraPlugs, DiskAndWebcamComeAndGoWithTheirUsbEvents) {
  QTemporaryDir tmp;
  const CameraPaths paths = CameraPathsBelow(tmp.path().toStdString());
  FakeVolume disk;
  disk.vendor = "DUALCAM";
  disk.product = "DV DISK";
  disk.mountPoint = (tmp.path() + "/card").toStdString();
  SimulatedCamera camera(paths, disk);
  // This appends an "add" line before the source registers. The exact list expected from the first
  // step would not match if that older line were reported.
  ASSERT_TRUE(camera.InsertDisk());
  ScopedSysroot sysroot(QString::fromStdString(paths.sysroot));
  test::ScopedEnv eventFile("TARSEL_DEVICE_EVENTS", QString::fromStdString(paths.eventFile));
  DeviceEventSource source;
  std::vector<unsigned> events;
  QObject::connect(&source, &DeviceEventSource::deviceChange, [&events](unsigned e) { events.push_back(e); });
  ASSERT_TRUE(source.Register());
  ASSERT_EQ(ListDrives().size(), 1) << "inserted before the program started: no event, but a drive";
  EXPECT_TRUE(camera.DiskInserted());

  struct Step {
    const char* what;
    // Calls through a member pointer get no default arguments, so the error string is passed
    // explicitly.
    bool (SimulatedCamera::*act)(std::string*);
    std::vector<unsigned> events;  // raised by this step
    int drives;
    bool webcam;
  };
  // One udev action arrives as two codes, the arrival or removal and then the node change, so a
  // switch that pulls and plugs yields four.
  const unsigned add = kDbtDeviceArrival, remove = kDbtDeviceRemoveComplete, nodes = kDbtDevNodesChanged;
  // The steps build on one another: each starts from the state the one before left, so moving a
  // row changes what the rows after it should expect.
  const Step steps[] = {
      {"pull the disk", &SimulatedCamera::PullDisk, {remove, nodes}, 0, false},
      {"pull it again", &SimulatedCamera::PullDisk, {}, 0, false},
      {"insert it", &SimulatedCamera::InsertDisk, {add, nodes}, 1, false},
      {"switch to the webcam", &SimulatedCamera::SwitchToWebcam, {remove, nodes, add, nodes}, 0, true},
      {"plug the webcam again", &SimulatedCamera::PlugWebcam, {}, 0, true},
      {"switch to the disk", &SimulatedCamera::SwitchToDisk, {remove, nodes, add, nodes}, 1, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // A marker line after the step's actions shows when the step's events have all been read.
    events.clear();
    std::string error;
    ASSERT_TRUE((camera.*step.act)(&error)) << error;
    {
      // The marker is just a line in the file and changes no disk or webcam. The block closes the
      // file, which flushes the line before the wait begins.
      QFile marker(QString::fromStdString(paths.eventFile));
      ASSERT_TRUE(marker.open(QIODevice::Append));
      marker.write("add\n");
    }
    // Two more codes come from the marker: a switch waits for 4 + 2 = 6, a step that raises
    // nothing for 0 + 2 = 2. An unexpected event would come ahead of the marker's pair and break
    // the comparison.
    WaitFor(events, step.events.size() + 2);
    std::vector<unsigned> expected = step.events;
    expected.insert(expected.end(), {add, nodes});
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ListDrives().size(), step.drives);
    EXPECT_EQ(camera.DiskInserted(), step.drives == 1);
    EXPECT_EQ(camera.WebcamPlugged(), step.webcam);
    EXPECT_EQ(QFile::exists(QString::fromStdString(paths.webcamControl)), step.webcam);
  }
  // The last step leaves the disk in. The guard avoids indexing an empty list, since a failed
  // EXPECT in the loop does not end the test.
  if (!ListDrives().isEmpty()) EXPECT_EQ(DriveRootPath(ListDrives()[0].letter), tmp.path() + "/card");
}

TEST(SimulatedCameraPlugs, TheMicrophoneIsWrittenForTheSimulator) {
  QTemporaryDir tmp;
  const CameraPaths paths = CameraPathsBelow(tmp.path().toStdString());
  SimulatedCamera camera(paths, FakeVolume{});
  auto control = [&paths] {
    QFile file(QString::fromStdString(paths.webcamControl));
    // Tells a missing control file, "(none)", from one holding a lone line feed, which trims to an
    // empty text.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("(none)");
  };
  ASSERT_TRUE(camera.SetMicrophone(false));
  EXPECT_EQ(control(), "(none)") << "setting the microphone plugs nothing";
  ASSERT_TRUE(camera.PlugWebcam());
  EXPECT_EQ(control(), "no-microphone") << "a webcam plugged later keeps the microphone pulled";
  // The webcam is plugged now, so the control file is rewritten at once and no new plug is needed.
  ASSERT_TRUE(camera.SetMicrophone(true));
  EXPECT_EQ(control(), "");
}

}  // namespace
}  // namespace tarsel::simcard
