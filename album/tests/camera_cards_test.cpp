/*
 * Checks which mounted volumes are offered as camera cards and under what text, how a DCIM folder
 * is recognised, and which disks the mount setting would ask for. The selection tests work on
 * hand-built records, with lambdas answering the DCIM and camera questions, so their results don't
 * depend on the machine; the folder test uses real folders in a temporary directory.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "album/camera_cards.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

DriveEntry Entry(char letter, const char* volume, const char* mount, const char* label = "") {
  return {QChar(letter), volume, QString(volume).left(3), mount, label};
}

TEST(CameraCards, VolumesWithADcimFolderThatAreNotTheCameraAreCardsNamedByTheirLabel) {
  const QList<DriveEntry> drives = {Entry('C', "mmcblk0p1", "/m/sd", "EOS_DIGITAL"),
                                    Entry('D', "sdb1", "/m/camera", "DV"),
                                    Entry('E', "sdc1", "/m/stick", "BACKUP"),
                                    Entry('F', "sdd1", "/m/reader", ""),
                                    Entry('G', "sde1", "/m/other", "EOS_DIGITAL")};
  const QStringList withDcim = {"/m/sd", "/m/camera", "/m/reader", "/m/other"};
  // The camera's letter D is passed in, so its volume drops out although it has a DCIM folder; E
  // drops out because its mount point is not in withDcim.
  const QList<CameraCard> cards =
      SelectCameraCards(drives, {'D'}, [&](const QString& mount) { return withDcim.contains(mount); });
  struct Expect {
    QChar letter;
    const char* volume;
    const char* text;
  } expected[] = {{'C', "mmcblk0p1", "EOS_DIGITAL (mmcblk0p1)"},  // two cards share the label
                  {'F', "sdd1", "sdd1"},                          // no label: the volume's name
                  {'G', "sde1", "EOS_DIGITAL (sde1)"}};
  ASSERT_EQ(cards.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cards[i].letter, expected[i].letter);
    EXPECT_EQ(cards[i].volume, expected[i].volume);
    EXPECT_EQ(cards[i].text, expected[i].text);
    // The letter serves as an index into drives: 'F' minus 'C' is 3, the sdd1 entry. The entries
    // must therefore keep consecutive letters starting at C.
    EXPECT_EQ(cards[i].mountPoint, drives[cards[i].letter.unicode() - 'C'].mountPoint);
  }
}

TEST(CameraCards, TheDcimFolderIsAFolderAtTheRootInAnyCase) {
  QTemporaryDir tmp;
  const struct {
    const char* make;  // folder to make (ends in /) or file
    bool found;
  } cases[] = {{"a/DCIM/", true}, {"b/dcim/", true}, {"c/DCIM", false}, {"d/x/DCIM/", false}, {"e/DCIMX/", false}};
  for (const auto& c : cases) {
    const QString path = tmp.path() + "/" + c.make;
    if (path.endsWith('/')) ASSERT_TRUE(QDir().mkpath(path));
    else ASSERT_TRUE(test::WriteFile(path, "not a folder"));
    // Only the first path part is handed over: "d/x/DCIM/" asks about "d", where DCIM lies one
    // level too deep to count. Separate top folders keep the cases from affecting each other.
    EXPECT_EQ(HasDcimFolder(tmp.path() + "/" + QString(c.make).section('/', 0, 0)), c.found) << c.make;
  }
  EXPECT_FALSE(HasDcimFolder(tmp.path() + "/missing"));
  EXPECT_FALSE(HasDcimFolder(QString()));
}

TEST(CameraCards, TheMountSettingAsksOnlyForUnmountedCardsThatAreNotTheCamera) {
  auto disk = [](const char* name, DiskBus bus, bool removable, const char* letters) {
    RemovableDisk d;
    d.device = name;
    d.bus = bus;
    d.removableMedia = removable;
    d.letters = letters;
    return d;
  };
  // The first and fourth disks both report no removable media; the memory card bus alone lets
  // mmcblk0 through.
  const QList<RemovableDisk> disks = {disk("mmcblk0", DiskBus::MemoryCard, false, ""),
                                      disk("sdb", DiskBus::Scsi, true, ""),    // the camera
                                      disk("sdc", DiskBus::Scsi, true, "E"),   // mounted already
                                      disk("sdd", DiskBus::Scsi, false, ""),   // a USB hard disk
                                      disk("sde", DiskBus::Scsi, true, "")};
  EXPECT_EQ(CardDisksToMount(disks, [](const RemovableDisk& d) { return d.device == "sdb"; }),
            (QStringList{"mmcblk0", "sde"}));
}

}  // namespace
}  // namespace tarsel
