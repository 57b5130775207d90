// Other cameras' cards beside the profile's camera: a USB card reader of other strings and a card in
// a built-in SD slot (mmcblk, no vendor or model file), as the kernel lays them out in sysfs, found
// by their DCIM folder, named by their labels, and coming and going with their events while the real
// main frame runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "album/camera_cards.h"
#include "album/camera_drives.h"
#include "album/directory_tree.h"
#include "album/dsc_view.h"
#include "app/main_frame.h"
#include "album/slide_viewer.h"
#include "imaging/file_actions.h"
#include "imaging/thumbnail_grid.h"
#include "platform/paths.h"
#include "skin/skin_label.h"
#include "skin/view.h"
#include "tests/support/clip_writer.h"
#include "tests/support/device_files.h"
#include "tests/support/exif_fixture.h"
#include "platform/drives.h"
#include "tests/e2e/main_frame_fixture.h"
#include "tests/support/test_support.h"
#include "tools/cardgen/simcard.h"

namespace tarsel {
namespace {

using simcard::FakeBus;
using simcard::FakeVolume;

class CameraCardsEndToEnd : public test::MainFrameTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MainFrameTest::SetUp());
    test::ClearShownBoxes();
    sysroot_ = std::make_unique<test::ScopedEnv>("TARSEL_SYSROOT", QString::fromStdString(paths_.sysroot));
    events_ = std::make_unique<test::ScopedEnv>("TARSEL_DEVICE_EVENTS", QString::fromStdString(paths_.eventFile));
    std::string error;
    ASSERT_TRUE(simcard::WriteFakeSysroot(paths_.sysroot, {}, &error)) << error;
  }

  // A card folder holding DCIM/<folder>/<picture>, or no DCIM at all.
  QString MakeCard(const QString& name, const QString& folder, bool dcim = true) {
    const QString root = folder_.path() + "/" + name;
    QDir().mkpath(dcim ? root + "/DCIM/" + folder : root + "/" + folder);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkYellow);
    picture.save((dcim ? root + "/DCIM/" : root + "/") + folder + "/IMG_0001.JPG", "JPG");
    return root;
  }

  static FakeVolume Reader(const QString& mount, const std::string& label) {
    FakeVolume v;
    v.device = "sdc";
    v.minor = 32;
    v.vendor = "Generic-";
    v.product = "SD/MMC CRW";
    v.usbVendorId = "0bda";
    v.usbProductId = "0316";
    v.mountPoint = mount.toStdString();
    v.label = label;
    return v;
  }
  static FakeVolume SdSlot(const QString& mount, const std::string& label) {
    FakeVolume v;
    v.bus = FakeBus::SdSlot;
    v.device = "mmcblk0";
    v.minor = 0;
    v.mountPoint = mount.toStdString();
    v.label = label;
    return v;
  }

  QStringList RootTexts() const {
    auto* view = qobject_cast<CDscView*>(frame_->currentView());
    QStringList texts;
    if (!view) return texts;
    for (int i = 0; i < view->tree()->topLevelItemCount(); ++i) texts << view->tree()->topLevelItem(i)->text(0);
    return texts;
  }
  CDscView* View() const { return qobject_cast<CDscView*>(frame_->currentView()); }

  QTemporaryDir folder_;
  const simcard::CameraPaths paths_ = simcard::CameraPathsBelow(folder_.path().toStdString());
  std::unique_ptr<test::ScopedEnv> sysroot_, events_;
};

TEST_F(CameraCardsEndToEnd, CardsAloneAreShownWithoutTheStartUpBoxAndTheViewOpensOnTheFirst) {
  simcard::SimulatedCards cards(paths_);
  std::string error;
  ASSERT_TRUE(cards.Insert(SdSlot(MakeCard("sd", "100CANON"), "EOS_DIGITAL"), &error)) << error;
  ASSERT_TRUE(cards.Insert(Reader(MakeCard("reader", "100NIKON"), "NIKON D850"), &error)) << error;

  ASSERT_NO_FATAL_FAILURE(StartMainFrame());
  EXPECT_TRUE(test::ShownBoxes().isEmpty()) << "a card is a camera: the start-up box has nothing to say";
  // The SD card comes first by its kernel name; the reader's label is udev's escaped "NIKON\x20D850".
  // With cards alone the album follows them.
  EXPECT_EQ(RootTexts(), (QStringList{"EOS_DIGITAL", "NIKON D850", "LIVE ALBUM:"}));
  CDscView* view = View();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->currentFolder(), folder_.path() + "/sd/DCIM/100CANON");
  EXPECT_TRUE(test::WaitFor([&] { return view->grid()->Count() == 1; })) << view->grid()->Count();
  // The profile's camera is still waited for.
  EXPECT_TRUE(test::WaitFor([&] { return frame_->logic().waitForDisk(); }));
}

TEST_F(CameraCardsEndToEnd, NothingAtAllShowsTheStartUpBox) {
  simcard::SimulatedCards cards(paths_);
  std::string error;
  // A card without a DCIM folder is no camera.
  ASSERT_TRUE(cards.Insert(Reader(MakeCard("stick", "Documents", false), "BACKUP"), &error)) << error;
  ASSERT_NO_FATAL_FAILURE(StartMainFrame());
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_EQ(test::ShownBoxes().front().text, "Fail to connect device.Please try again");
  EXPECT_TRUE(RootTexts().isEmpty());
}

TEST_F(CameraCardsEndToEnd, CardsComeAndGoWithTheirEventsBesideTheCamera) {
  simcard::SimulatedCards disks(paths_);
  std::string error;
  const QString cameraCard = MakeCard("camera", "100MEDIA");
  ASSERT_TRUE(disks.Insert(test::CameraDisk(cameraCard), &error)) << error;
  ASSERT_NO_FATAL_FAILURE(StartMainFrame());
  ASSERT_EQ(RootTexts(), (QStringList{"C:DV DISK", "LIVE ALBUM:"}));
  CDscView* view = View();
  ASSERT_NE(view, nullptr);

  // The SD card comes in; its kernel name sorts before the camera's, so it takes C: and the camera D:.
  ASSERT_TRUE(disks.Insert(SdSlot(MakeCard("sd", "100OLYMP"), "OM SYSTEM"), &error)) << error;
  EXPECT_TRUE(test::WaitFor([&] { return RootTexts() == QStringList({"D:DV DISK", "LIVE ALBUM:", "OM SYSTEM"}); }, 10000))
      << RootTexts().join(", ").toStdString();
  // The camera's root still shows the camera's card, whatever letter it has now.
  EXPECT_EQ(view->currentFolder(), cameraCard + "/DCIM/100MEDIA");

  // A reader of other strings with a card comes in too, then the SD card goes.
  ASSERT_TRUE(disks.Insert(Reader(MakeCard("reader", "100GOPRO"), ""), &error)) << error;
  EXPECT_TRUE(test::WaitFor([&] {
    return RootTexts() == QStringList({"D:DV DISK", "LIVE ALBUM:", "OM SYSTEM", "sdc1"});
  }, 10000)) << RootTexts().join(", ").toStdString();
  ASSERT_TRUE(disks.Pull("mmcblk0", &error)) << error;
  EXPECT_TRUE(test::WaitFor([&] { return RootTexts() == QStringList({"C:DV DISK", "LIVE ALBUM:", "sdc1"}); }, 10000))
      << RootTexts().join(", ").toStdString();

  // The reader's card root shows its own folders.
  CDirectoryTree* tree = view->tree();
  QTreeWidgetItem* reader = tree->topLevelItem(2);
  EXPECT_EQ(tree->ItemPath(reader), folder_.path() + "/reader");
  tree->setCurrentItem(reader->child(0));
  EXPECT_EQ(view->currentFolder(), folder_.path() + "/reader/DCIM");
  EXPECT_EQ(frame_->currentView(), view);
}

TEST_F(CameraCardsEndToEnd, ACardInTheSdSlotDoesNotHideTheCameraBehindIt) {
  // The slot's card has the lower letter and answers no INQUIRY; the camera's scan passes it by as a
  // drive that is not removable media, as the kernel marks it.
  simcard::SimulatedCards disks(paths_);
  std::string error;
  ASSERT_TRUE(disks.Insert(SdSlot(MakeCard("sd", "100CANON"), ""), &error)) << error;
  ASSERT_TRUE(disks.Insert(test::CameraDisk(MakeCard("camera", "100MEDIA")), &error)) << error;
  EXPECT_TRUE(IsCameraDiskPresent());
  QList<QChar> letters;
  FindCameraDrives(nullptr, letters);
  EXPECT_EQ(letters, QList<QChar>{'D'});
  const QList<CameraCard> cards = SelectCameraCards(ListDrives(), letters);
  ASSERT_EQ(cards.size(), 1);
  EXPECT_EQ(cards[0].letter, QChar('C'));
  EXPECT_EQ(cards[0].text, "mmcblk0p1");
}

TEST_F(CameraCardsEndToEnd, ACardOfTodaysFilesShowsThumbnailsPicturesAndCopiesOnce) {
  // A phone's and a camera's files on one card in a reader of other strings.
  const QString card = folder_.path() + "/today";
  const QString media = card + "/DCIM/100MEDIA";
  ASSERT_TRUE(QDir().mkpath(media));
  const QImage upright = test::QuarterImage(400, 300);
  ASSERT_TRUE(test::WriteFile(media + "/IMG_0001.HEIC", test::MakeHeic(test::StoredForOrientation(upright, 6), {6, true, 160})));
  ASSERT_TRUE(test::WriteFile(media + "/Screenshot.png", test::MakePng(upright)));
  ASSERT_TRUE(test::WriteFile(media + "/PXL_0002.dng", test::MakeRaw({test::RawLayout::kDng, upright, QImage(), 1}).bytes));
  ASSERT_TRUE(test::WriteFile(media + "/IMG_0003.CR3",
                              test::MakeRaw({test::RawLayout::kCr3, upright, upright.scaled(160, 120), 1}).bytes));
  for (const char* clip : {"MVI_0004.MP4", "IMG_0005.MOV"}) {
    test::ClipSpec spec;
    spec.codec = test::ClipCodec::H264;
    spec.width = 320;
    spec.height = 240;
    spec.frames = 20;
    spec.fps = 10;
    spec.audio = true;
    std::string error;
    ASSERT_TRUE(test::WriteClip((media + "/" + clip).toStdString(), spec, &error)) << error;
  }
  simcard::SimulatedCards cards(paths_);
  std::string error;
  ASSERT_TRUE(cards.Insert(Reader(card, "PHONE"), &error)) << error;
  ASSERT_NO_FATAL_FAILURE(StartMainFrame());
  CDscView* view = View();
  ASSERT_NE(view, nullptr);
  CThumbnailGrid* grid = view->grid();
  ASSERT_EQ(view->currentFolder(), media);
  ASSERT_EQ(grid->Count(), 6);

  // Every cell gets its picture (no placeholder), the clips their length.
  EXPECT_TRUE(test::WaitFor([&] {
    grid->viewport()->update();
    for (int i = 0; i < grid->Count(); ++i)
      if (!grid->ItemImage(i)) return false;
    return true;
  }, 20000));
  for (int i = 0; i < grid->Count(); ++i) {
    SCOPED_TRACE(grid->ItemText(i).toStdString());
    ASSERT_NE(grid->ItemImage(i), nullptr);
    EXPECT_FALSE(grid->ItemImage(i)->IsEmpty());
    const bool clip = grid->ItemText(i).endsWith("MP4") || grid->ItemText(i).endsWith("MOV");
    EXPECT_EQ(grid->ItemClipLength(i), clip ? QString("0:02") : QString());
  }

  // The viewer opens on the first picture and steps through the four pictures, clips left out.
  SendCommand(view, kIdSlideShowOpen);
  ASSERT_NE(view->viewer(), nullptr);
  QStringList shown;
  for (int step = 0; step < 4; ++step) {
    shown << view->statusLabel()->text();
    EXPECT_TRUE(view->viewer()->message().isEmpty()) << view->viewer()->message().toStdString();
    EXPECT_EQ(view->viewer()->picture().GetSize().height(), view->viewer()->picture().GetSize().width() * 3 / 4)
        << shown.last().toStdString();
    SendCommand(view, kIdSlideNext);
  }
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"IMG_0001.HEIC", "IMG_0003.CR3", "PXL_0002.dng", "Screenshot.png"}));
  SendCommand(view, kIdSlideStop);
  ASSERT_TRUE(test::WaitFor([&] { return grid->Count() == 6; }));

  // Copied into the album: everything the first time; the second time nothing, and said so.
  const QString album = WorkFolder();
  SetSaveDialogHandlerForTesting([&](QWidget*, const QString&, const QString&, const QString&) {
    return JoinPath(album, "chosen");
  });
  grid->SelectAllItems();
  grid->CopySelectedTo();
  for (int i = 0; i < grid->Count(); ++i)
    EXPECT_EQ(test::ReadFile(JoinPath(album, grid->ItemText(i))), test::ReadFile(grid->ItemFullPath(i)));
  test::ClearShownBoxes();
  grid->CopySelectedTo();
  EXPECT_TRUE(test::ShownBoxes().isEmpty()) << "nothing to ask: the album holds every file";
  EXPECT_EQ(view->statusLabel()->text(), "0 copied, 6 already in the album");
  SetSaveDialogHandlerForTesting({});
  // Another folder: the report goes with the folder it was made from.
  view->tree()->setCurrentItem(view->tree()->topLevelItem(0)->child(0));
  EXPECT_NE(view->statusLabel()->text(), "0 copied, 6 already in the album");
}

}  // namespace
}  // namespace tarsel
