// Unmounted camera disks are mounted through UDisks2: a fake UDisks2 on a private bus answers.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

#include "album/camera_automount.h"
#include "album/camera_drives.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "platform/tests/fake_sysroot.h"
#include "platform/volume_mounter.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// A message bus of the test's own (dbus-daemon), standing in for the system bus.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    const QDeadlineTimer deadline(30000);
    while (!daemon_.canReadLine() && !deadline.hasExpired() && daemon_.state() != QProcess::NotRunning)
      daemon_.waitForReadyRead(1000);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished(10000);
  }
  QString address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

// An error UDisks2 answers mount requests with: the first `times` ones, every one when negative.
struct Refusal {
  QString name, message;
  int times = 0;
};
const Refusal kNoRefusal;
const Refusal kNotAuthorized{"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                             "Not authorized to perform operation", -1};

// UDisks2's filesystem interface of one block device: each request is noted in `calls`, refused as
// `refusal` says, else mounted.
class FakeFilesystem : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Filesystem")

 public:
  FakeFilesystem(QString volume, Refusal refusal, std::function<QString()> mount, QStringList* calls)
      : volume_(std::move(volume)), refusal_(std::move(refusal)), mount_(std::move(mount)), calls_(calls) {}

 public Q_SLOTS:
  QString Mount(const QVariantMap& options) {
    Q_UNUSED(options);
    *calls_ << volume_;
    if (refusal_.times < 0 || calls_->count(volume_) <= refusal_.times) {
      sendErrorReply(refusal_.name, refusal_.message);
      return {};
    }
    return mount_();
  }

 private:
  QString volume_;
  Refusal refusal_;
  std::function<QString()> mount_;
  QStringList* calls_;
};

const QByteArray kProfile = "[WINNT]\nVID=DUALCAM\nPID=DV DISK\n";

// A program folder whose profile names the camera, a fake system with the camera's disk plugged in
// but not mounted, and a mounter that has asked for nothing yet.
struct UnmountedCamera {
  UnmountedCamera() {
    VolumeMounter::Instance().ResetForTesting();
    SetExecutableBaseNameForTesting("Tarsel");
    profileWritten = test::WriteFile(folder.file("Tarsel.INI"), kProfile);
    root.AddDisk({.device = "sdb", .vendor = "DUALCAM", .model = "DV DISK", .mountPoints = {""}});
  }
  ~UnmountedCamera() {
    VolumeMounter::Instance().ResetForTesting();
    SetExecutableBaseNameForTesting(QString());
  }

  test::ScopedProgramFolder folder;
  test::FakeSysroot root;
  bool profileWritten = false;
};

// The unmounted camera with a bus of the test's own as the system bus, and a folder to mount into.
struct UnmountedCameraOnPrivateBus {
  ::testing::AssertionResult Ready() const {
    if (bus.address().isEmpty()) return ::testing::AssertionFailure() << "dbus-daemon did not start";
    if (!camera.profileWritten) return ::testing::AssertionFailure() << "the profile was not written";
    return ::testing::AssertionSuccess();
  }

  PrivateBus bus;
  test::ScopedEnv system{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
  UnmountedCamera camera;
  QTemporaryDir media;
};

// What UDisks2 does when it mounts `volume` (minor device number `minor`) at `mountPoint`.
std::function<QString()> MountsAt(test::FakeSysroot& root, const QString& mountPoint, const QString& volume,
                                  const QString& minor) {
  return [&root, mountPoint, volume, minor] {
    QDir().mkpath(mountPoint);
    root.AppendMount(QString("2%1 1 8:%1 / %2 rw - vfat /dev/%3 rw\n").arg(minor, mountPoint, volume));
    return mountPoint;
  };
}

TEST(CameraAutomount, UnmountedCameraDiskIsMountedOnceThenFound) {
  enum class Service { Mounts, Refuses, Absent };
  const struct {
    const char* what;
    Service service;
    bool found;
  } cases[] = {
      {"UDisks2 mounts it", Service::Mounts, true},
      {"UDisks2 refuses", Service::Refuses, false},
      {"no UDisks2 on the bus", Service::Absent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnmountedCameraOnPrivateBus world;
    ASSERT_TRUE(world.Ready());
    const PrivateBus& bus = world.bus;
    test::FakeSysroot& root = world.camera.root;
    root.AddDisk({.device = "sdc", .vendor = "OTHERCO", .model = "STICK", .mountPoints = {""}});
    const QTemporaryDir& media = world.media;

    QStringList calls;
    std::vector<std::unique_ptr<FakeFilesystem>> objects;
    const QString service = QStringLiteral("fake-udisks-%1").arg(int(c.service));
    QDBusConnection udisks = QDBusConnection::connectToBus(bus.address(), service);
    ASSERT_TRUE(udisks.isConnected());
    if (c.service != Service::Absent) {
      ASSERT_TRUE(udisks.registerService(QStringLiteral("org.freedesktop.UDisks2")));
      for (const QString volume : {"sdb1", "sdc1"}) {
        const QString mountPoint = media.path() + "/" + volume;
        const QString minor = volume == "sdb1" ? "17" : "33";
        objects.push_back(std::make_unique<FakeFilesystem>(
            volume, c.service == Service::Mounts ? kNoRefusal : kNotAuthorized,
            MountsAt(root, mountPoint, volume, minor), &calls));
        ASSERT_TRUE(udisks.registerObject(VolumeMounter::BlockObjectPath(volume), objects.back().get(),
                                          QDBusConnection::ExportAllSlots));
      }
    }

    QSignalSpy answers(&VolumeMounter::Instance(), &VolumeMounter::mountFinished);
    EXPECT_FALSE(IsCameraDiskPresent()) << "not mounted yet";
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.count() >= 1; }, 60000)) << "no answer to the mount request";
    EXPECT_EQ(answers.count(), 1);
    EXPECT_EQ(answers.at(0).at(0).toString(), QString("sdb1"));
    EXPECT_EQ(answers.at(0).at(1).toBool(), c.found) << answers.at(0).at(2).toString().toStdString();
    EXPECT_EQ(calls, c.service == Service::Absent ? QStringList() : QStringList{"sdb1"})
        << "only the camera's volume is mounted, once";

    // The frame keeps polling: a refused or mounted volume is not asked for again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(IsCameraDiskPresent(), c.found);
    EXPECT_FALSE(VolumeMounter::Instance().RequestMount("sdb1"));
    QList<QChar> letters;
    FindCameraDrives(nullptr, letters);
    EXPECT_EQ(letters.size(), c.found ? 1 : 0);
    if (c.found) {
      EXPECT_EQ(QDir(DriveRootPath(letters[0])).canonicalPath(), QDir(media.path() + "/sdb1").canonicalPath());
    }

    QDBusConnection::disconnectFromBus(service);
  }
}

// A volume that UDisks2 answers first with an error, then mounts: on a real kernel the partition shows
// in sysfs seconds before udev has probed it, and UDisks2 meanwhile answers a mount request with
// "Object does not exist at path" (org.freedesktop.DBus.Error.UnknownMethod).
TEST(CameraAutomount, VolumeUDisks2DoesNotKnowYetIsAskedForAgain) {
  // Wrong: asking once whatever the answer (the card of a freshly plugged camera is never mounted);
  // asking again after any error (a refused or failed mount would be repeated on every tick).
  const struct {
    const char* error;
    bool askedAgain;
  } cases[] = {
      {"org.freedesktop.DBus.Error.UnknownMethod", true},  // what UDisks2 (GDBus) answers
      {"org.freedesktop.DBus.Error.UnknownObject", true},
      {"org.freedesktop.DBus.Error.UnknownInterface", true},
      {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", false},
      {"org.freedesktop.UDisks2.Error.Failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    UnmountedCameraOnPrivateBus world;
    ASSERT_TRUE(world.Ready());
    const PrivateBus& bus = world.bus;

    QStringList calls;
    FakeFilesystem volume("sdb1", {c.error, "Object does not exist at path", 1},
                          MountsAt(world.camera.root, world.media.path() + "/sdb1", "sdb1", "17"), &calls);
    const QString service = QStringLiteral("fake-udisks-late");
    QDBusConnection udisks = QDBusConnection::connectToBus(bus.address(), service);
    ASSERT_TRUE(udisks.isConnected());
    ASSERT_TRUE(udisks.registerService(QStringLiteral("org.freedesktop.UDisks2")));
    ASSERT_TRUE(udisks.registerObject(VolumeMounter::BlockObjectPath("sdb1"), &volume, QDBusConnection::ExportAllSlots));

    QSignalSpy answers(&VolumeMounter::Instance(), &VolumeMounter::mountFinished);
    EXPECT_FALSE(IsCameraDiskPresent());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.count() >= 1; }, 60000)) << "no answer to the first request";
    EXPECT_FALSE(answers.at(0).at(1).toBool());
    EXPECT_TRUE(answers.at(0).at(2).toString().startsWith(c.error)) << answers.at(0).at(2).toString().toStdString();

    // The frame's next ticks.
    EXPECT_FALSE(IsCameraDiskPresent());
    if (c.askedAgain)
      ASSERT_TRUE(QTest::qWaitFor([&] { return answers.count() >= 2; }, 60000)) << "not asked again";
    else
      QTest::qWait(300);
    for (int i = 0; i < 3; ++i) IsCameraDiskPresent();
    QTest::qWait(300);
    EXPECT_EQ(calls.size(), c.askedAgain ? 2 : 1);
    EXPECT_EQ(IsCameraDiskPresent(), c.askedAgain) << "mounted by the second request";
    EXPECT_FALSE(VolumeMounter::Instance().RequestMount("sdb1")) << "nothing more is asked for";

    QDBusConnection::disconnectFromBus(service);
  }
}

TEST(CameraAutomount, FakeSystemTreeNeverReachesTheRealSystemBus) {
  test::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", {}, false);
  UnmountedCamera camera;
  ASSERT_TRUE(camera.profileWritten);
  QSignalSpy answers(&VolumeMounter::Instance(), &VolumeMounter::mountFinished);
  MountUnmountedCameraDisks();
  EXPECT_EQ(answers.count(), 0);
  // Nothing was asked: a later request for the volume would still go out.
  test::ScopedEnv nowhere("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_FALSE(VolumeMounter::Instance().RequestMount("sdb1")) << "no bus there";
  EXPECT_EQ(answers.count(), 1) << "the request was tried, so it had not been asked before";
}

TEST(VolumeMounterNames, ObjectPathsAndVolumes) {
  EXPECT_EQ(VolumeMounter::BlockObjectPath("sdb1"), QString("/org/freedesktop/UDisks2/block_devices/sdb1"));
  EXPECT_EQ(VolumeMounter::BlockObjectPath("dm-0"), QString("/org/freedesktop/UDisks2/block_devices/dm_2d0"));
  test::FakeSysroot root;
  root.AddDisk({.device = "sdb", .vendor = "A", .model = "B", .partitions = 2});
  root.AddDisk({.device = "sdc", .vendor = "A", .model = "B", .partitions = 0});
  EXPECT_EQ(VolumeMounter::VolumesOfDisk("sdb"), QStringList({"sdb1", "sdb2"}));
  EXPECT_EQ(VolumeMounter::VolumesOfDisk("sdc"), QStringList({"sdc"}));
  EXPECT_EQ(VolumeMounter::VolumesOfDisk("../sdb"), QStringList());
}

}  // namespace
}  // namespace tarsel

#include "camera_automount_test.moc"
