// Phones and cameras that speak PTP/MTP, in the still-camera view, on a simulated device behind the
// camera store's driver seam: the root named by the model, the walk into DCIM, thumbnails from the
// device, the viewer's fetched pictures, copy, delete, a device held by another program and one
// pulled mid-copy.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QTest>
#include <QTreeWidgetItem>

#include "album/directory_tree.h"
#include "album/dsc_view.h"
#include "imaging/device_thumbnail.h"
#include "imaging/exif_thumbnail.h"
#include "imaging/file_actions.h"
#include "imaging/thumb_cache.h"
#include "imaging/thumbnail_grid.h"
#include "skin/view.h"
#include "platform/camera_source.h"
#include "platform/camera_store.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "skin/skin_label.h"
#include "tests/e2e/main_frame_fixture.h"
#include "tests/support/clip_writer.h"
#include "tests/support/device_files.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/fake_camera.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

using test::FakeCameraDevice;
using test::FakeCameraDriver;
using test::FakeCameraFile;
using test::WaitFor;

QByteArray Jpeg(const QImage& image, int quality = 85) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  writer.write(image);
  return bytes;
}

// A phone's picture: a 1600 x 1200 JPEG whose EXIF block holds a 160 x 120 thumbnail of it.
QByteArray PhonePicture(int hue) {
  QImage image(1600, 1200, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(hue, 200, 220));
  const QByteArray picture = Jpeg(image, 80);
  return AddExifThumbnail(picture, Jpeg(image.scaled(160, 120)));
}

// A clip's bytes: what matters here is that they arrive whole (size 3 MB, a pattern no prefix repeats).
QByteArray ClipBytes(qint64 size) {
  QByteArray b(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) b[i] = char((i * 131 + (i >> 10)) & 0xFF);
  return b;
}

const QStringList kCamera{"store_00010001", "DCIM", "Camera"};

bool SetFileTime(const QString& path, qint64 seconds) {
  QFile f(path);
  return f.open(QIODevice::ReadWrite) &&
         f.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
}

class PhoneEndToEnd : public test::MainFrameTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MainFrameTest::SetUp());
    test::WriteCameraSysroot(sysroot_.path(), QString());  // no camera disk
    phone_ = std::make_shared<FakeCameraDevice>("usb:001,005", "USB PTP Class Camera", "Pixel 7");
    phone_->AddStorage("store_00010001", "Internal shared storage", 128LL << 30, 60LL << 30);
    phone_->AddFolder({"store_00010001", "Android", "data"});
    phone_->AddFolder({"store_00010001", "DCIM", ".thumbnails"});
    pictures_ = {PhonePicture(10), PhonePicture(120), PhonePicture(240)};
    phone_->AddFile(kCamera, {.name = "IMG_20260105_120000.jpg", .content = pictures_[0], .modified = 1767614400});
    // The device's own thumbnail for this one; the others have only their EXIF thumbnails.
    phone_->AddFile(kCamera, {.name = "IMG_20260105_120100.jpg", .content = pictures_[1], .modified = 1767614460,
                              .preview = Jpeg(QImage(160, 120, QImage::Format_RGB32))});
    phone_->AddFile(kCamera, {.name = "IMG_20260105_120200.jpg", .content = pictures_[2], .modified = 1767614520});
    phone_->AddFile(kCamera, {.name = "VID_20260105_130000.avi", .content = ClipBytes(3 << 20), .modified = 1767618000});
    driver_ = std::make_shared<FakeCameraDriver>();
    scoped_ = std::make_unique<test::ScopedCameraDriver>(driver_);
    test::ClearShownBoxes();
  }
  void TearDown() override {
    SetSaveDialogHandlerForTesting({});
    MainFrameTest::TearDown();
    scoped_.reset();
  }

  // Starts the program with nothing plugged in; the start-up box (no camera disk, no webcam, no
  // device once the store has looked) is awaited, answered and forgotten.
  CDscView* Start() {
    StartMainFrame();
    auto* view = qobject_cast<CDscView*>(frame_->currentView());
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(WaitFor([] { return !test::ShownBoxes().isEmpty(); }));
    test::ClearShownBoxes();
    return view;
  }
  // Plugs the phone in as the kernel would tell the view: a USB arrival.
  void Plug(CDscView* view) {
    driver_->Plug(phone_);
    view->cameras()->Rescan();
  }
  void Pull(CDscView* view) {
    driver_->Pull(phone_);
    view->cameras()->Rescan();
  }
  static QStringList GridTexts(CDscView* view) {
    QStringList texts;
    for (int i = 0; i < view->grid()->count(); ++i) texts << view->grid()->item(i)->text();
    return texts;
  }
  static QStringList Path(QTreeWidgetItem* item) {
    QStringList texts;
    for (; item; item = item->parent()) texts.prepend(item->text(0));
    return texts;
  }
  static QStringList FilesIn(const QString& folder) {
    QStringList names;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden); it.hasNext();) names << QFileInfo(it.next()).fileName();
    names.sort();
    return names;
  }
  // Every file and folder below `folder`, by its path from there.
  static QStringList AllBelow(const QString& folder) {
    QStringList paths;
    for (QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();)
      paths << QDir(folder).relativeFilePath(it.next());
    paths.sort();
    return paths;
  }
  void SelectNames(CDscView* view, const QStringList& names) {
    view->grid()->clearSelection();
    for (const QString& n : names) {
      const int i = view->grid()->FindExact(n);
      ASSERT_GE(i, 0) << n.toStdString();
      view->grid()->item(i)->setSelected(true);
    }
  }
  // Copies the grid's selection into `dest` through Copy to and its dialog.
  void CopySelectionTo(CDscView* view, const QString& dest) {
    SetSaveDialogHandlerForTesting([dest](QWidget*, const QString&, const QString&, const QString&) {
      return dest + "/chosen";
    });
    view->grid()->CopySelectedTo();
  }
  // Shows the phone's camera folder, as the walk does when it arrives.
  CDscView* StartOnCameraFolder() {
    CDscView* view = Start();
    Plug(view);
    EXPECT_TRUE(WaitFor([&] { return view->grid()->count() == 4; }));
    return view;
  }

  QTemporaryDir sysroot_;
  std::shared_ptr<FakeCameraDevice> phone_;
  std::shared_ptr<FakeCameraDriver> driver_;
  std::unique_ptr<test::ScopedCameraDriver> scoped_;
  QList<QByteArray> pictures_;
};

TEST_F(PhoneEndToEnd, APluggedPhoneIsARootNamedByItsModelAndTheViewWalksIntoItsCameraFolder) {
  CDscView* view = Start();
  CDirectoryTree* tree = view->tree();
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  Plug(view);
  ASSERT_TRUE(WaitFor([&] { return view->grid()->count() == 4; }));
  // The root bears the model the phone reports, the album root comes with it, and the walk went
  // through the storage and DCIM to DCIM's last folder.
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "Pixel 7");
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "LIVE ALBUM:");
  EXPECT_EQ(Path(tree->currentItem()), (QStringList{"Pixel 7", "Internal shared storage", "DCIM", "Camera"}));
  EXPECT_EQ(tree->CurrentDeviceFolder(), kCamera);
  EXPECT_TRUE(tree->CurrentPath().isEmpty());
  EXPECT_EQ(GridTexts(view), (QStringList{"IMG_20260105_120000.jpg", "IMG_20260105_120100.jpg",
                                          "IMG_20260105_120200.jpg", "VID_20260105_130000.avi"}));
  EXPECT_FALSE(view->grid()->IsLocal());
  EXPECT_TRUE(view->grid()->ItemFullPath(0).isEmpty());
  EXPECT_EQ(view->grid()->ItemEntry(0).size, pictures_[0].size());
  EXPECT_EQ(view->grid()->ItemEntry(0).modified, 1767614400);
}

// The start-up box says that no camera is there: with a phone plugged in at start it has nothing to
// say, though the phone opens only after the view's first update has run and well after the store's
// look found it. Without any camera the box still comes, also when the look is slow to end.
TEST_F(PhoneEndToEnd, APhonePluggedInAtStartKeepsTheStartUpBoxAway) {
  phone_->SetFault(FakeCameraDevice::kOpen, {.delay = std::chrono::milliseconds(600)});
  driver_->Plug(phone_);
  StartMainFrame();
  auto* view = qobject_cast<CDscView*>(frame_->currentView());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
  ASSERT_TRUE(WaitFor([&] { return view->grid()->count() == 4; }));
  QTest::qWait(200);
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
  EXPECT_EQ(view->tree()->topLevelItem(0)->text(0), "Pixel 7");
}

TEST_F(PhoneEndToEnd, WithNothingPluggedInTheStartUpBoxWaitsForTheStoresLookButNotForever) {
  for (const int detectMs : {0, kFirstCameraLookMs + 3000}) {
    SCOPED_TRACE(detectMs);
    driver_->SetDetectDelay(std::chrono::milliseconds(detectMs));
    test::ClearShownBoxes();
    QElapsedTimer clock;
    clock.start();
    StartMainFrame();
    ASSERT_TRUE(WaitFor([] { return !test::ShownBoxes().isEmpty(); }, kFirstCameraLookMs + 2000));
    // The GUI thread kept running meanwhile: the box came from the event loop, in time.
    EXPECT_LT(clock.elapsed(), kFirstCameraLookMs + 1500);
    ASSERT_EQ(test::ShownBoxes().size(), 1);
    EXPECT_EQ(test::ShownBoxes()[0].text, "Fail to connect device.Please try again");
    frame_.reset();
  }
}

TEST_F(PhoneEndToEnd, ThumbnailsComeFromTheDeviceAndAreCachedUnderTheDevicesStamps) {
  CDscView* view = StartOnCameraFolder();
  CThumbnailGrid* grid = view->grid();
  ASSERT_TRUE(WaitFor([&] { return grid->ThumbnailsIdle() && grid->ItemImage(0) && grid->ItemImage(1) && grid->ItemImage(2); }));
  // The device's thumbnail for the one that has it; the EXIF thumbnail in the head for the others:
  // 4:3 pictures in the 4:3 box of the default skin.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(grid->ItemImage(i)->IsEmpty());
    const QSize s = grid->ItemImage(i)->GetSize();
    EXPECT_NEAR(double(s.width()) / s.height(), 4.0 / 3.0, 0.05);
  }
  EXPECT_GE(phone_->calls(FakeCameraDevice::kPreview), 4);  // every picture and the clip were asked for theirs
  EXPECT_GE(phone_->calls(FakeCameraDevice::kPart), 2);
  EXPECT_EQ(phone_->calls(FakeCameraDevice::kRead), 0);    // no file was fetched whole for a thumbnail
  // The colour of the cached thumbnail is the picture's own (the head's thumbnail, not another's).
  const QImage first = grid->ItemImage(0)->CreateDeviceBitmap();
  EXPECT_NEAR(first.pixelColor(first.width() / 2, first.height() / 2).hue(), 10, 6);
  const QString cache = ThumbCacheFilePath("IMG_20260105_120000.jpg");
  ASSERT_TRUE(QFileInfo::exists(cache));
  EXPECT_EQ(QFileInfo(cache).lastModified().toSecsSinceEpoch(), 1767614400);
  // The clip has no thumbnail of its own: its cell keeps the frame and the label.
  EXPECT_EQ(grid->ItemImage(3), nullptr);
}

// A phone without thumbnails of its own (as the lab's responder): a HEIC picture and an MP4 clip get
// theirs from the parts of the files their readers ask for, the clip with its length; neither is
// fetched whole.
TEST_F(PhoneEndToEnd, TodaysPicturesAndClipsGetThumbnailsFromTheirParts) {
  const QImage upright = QImage(test::QuarterImage(1600, 1200));
  phone_->AddFile(kCamera, {.name = "PXL_20260105_120300.HEIC",
                            .content = test::MakeHeic(test::StoredForOrientation(upright, 6), {6, true, 320}),
                            .modified = 1767614580});
  test::ClipSpec spec;
  spec.codec = test::ClipCodec::H264;
  spec.width = 640;
  spec.height = 480;
  spec.fps = 30;
  spec.frames = 90;
  spec.audio = true;
  QTemporaryDir dir;
  const QString clip = dir.path() + "/PXL_20260105_130100.mp4";
  std::string error;
  ASSERT_TRUE(test::WriteClip(clip.toStdString(), spec, &error)) << error;
  phone_->AddFile(kCamera, {.name = "PXL_20260105_130100.mp4", .content = test::ReadFile(clip), .modified = 1767618060});
  CDscView* view = Start();
  Plug(view);
  ASSERT_TRUE(WaitFor([&] { return view->grid()->count() == 6; }));
  CThumbnailGrid* grid = view->grid();
  const int heic = grid->FindExact("PXL_20260105_120300.HEIC"), mp4 = grid->FindExact("PXL_20260105_130100.mp4");
  ASSERT_TRUE(WaitFor([&] { return grid->ThumbnailsIdle() && grid->ItemImage(heic) && grid->ItemImage(mp4); }, 15000));
  // Upright: the top left quarter is red.
  const QImage shown = grid->ItemImage(heic)->CreateDeviceBitmap();
  EXPECT_TRUE(test::Near(shown.pixelColor(shown.width() / 4, shown.height() / 4), test::kQuarterColors[0]));
  EXPECT_EQ(grid->ItemClipLength(mp4), "0:03");
  EXPECT_EQ(phone_->calls(FakeCameraDevice::kRead), 0);
  EXPECT_TRUE(AllBelow(ClipPartsFolder()).isEmpty());
}

TEST_F(PhoneEndToEnd, TwoPicturesAndTheClipAreCopiedWholeWithTheirTimesAndNothingElse) {
  CDscView* view = StartOnCameraFolder();
  const QString album = WorkFolder();
  SelectNames(view, {"IMG_20260105_120000.jpg", "IMG_20260105_120200.jpg", "VID_20260105_130000.avi"});
  CopySelectionTo(view, album);
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
  EXPECT_EQ(test::ReadFile(album + "/IMG_20260105_120000.jpg"), pictures_[0]);
  EXPECT_EQ(test::ReadFile(album + "/IMG_20260105_120200.jpg"), pictures_[2]);
  EXPECT_EQ(test::ReadFile(album + "/VID_20260105_130000.avi"), ClipBytes(3 << 20));
  EXPECT_EQ(QFileInfo(album + "/VID_20260105_130000.avi").lastModified().toSecsSinceEpoch(), 1767618000);
  EXPECT_EQ(FilesIn(album), (QStringList{"IMG_20260105_120000.jpg", "IMG_20260105_120200.jpg", "VID_20260105_130000.avi"}));
  // Copying a file of the album's name again asks first; "No" keeps the album's file.
  ASSERT_TRUE(test::WriteFile(album + "/IMG_20260105_120000.jpg", "mine"));
  test::QueueMessageBoxAnswer(MsgResult::No);
  SelectNames(view, {"IMG_20260105_120000.jpg"});
  CopySelectionTo(view, album);
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_TRUE(test::ShownBoxes()[0].text.contains("Do you want to replace it?"));
  EXPECT_EQ(test::ReadFile(album + "/IMG_20260105_120000.jpg"), "mine");
}

// A second copy into an album that holds a file of the same name: the same file (by the listed
// size and time, or by its bytes when only the time differs) is passed over without a question and
// counted; any other file of that name gets the question, and "No" keeps it.
TEST_F(PhoneEndToEnd, ACopyLeavesAloneWhatTheAlbumHoldsAlreadyAndAsksAboutAnythingElse) {
  const QString name = "IMG_20260105_120000.jpg";
  const qint64 deviceTime = 1767614400;
  QByteArray sameSizeOtherBytes = pictures_[0];
  sameSizeOtherBytes[sameSizeOtherBytes.size() / 2] = char(~sameSizeOtherBytes[sameSizeOtherBytes.size() / 2]);
  const struct Case {
    const char* what;
    QByteArray albumBytes;
    qint64 albumTime;
    bool asked;
    int reads;  // of the file from the device
  } cases[] = {
      {"the same file", pictures_[0], deviceTime, false, 0},
      {"the same bytes at another time", pictures_[0], deviceTime + 3600, false, 1},
      {"other bytes of the same size at another time", sameSizeOtherBytes, deviceTime + 3600, true, 1},
      {"another file", "mine", deviceTime, true, 0},
  };
  CDscView* view = StartOnCameraFolder();
  const QString album = WorkFolder();
  QDir().mkpath(album);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(test::WriteFile(album + "/" + name, c.albumBytes));
    ASSERT_TRUE(SetFileTime(album + "/" + name, c.albumTime));
    test::ClearShownBoxes();
    view->statusLabel()->setText(QString());
    const int readsBefore = phone_->calls(FakeCameraDevice::kRead);
    if (c.asked) test::QueueMessageBoxAnswer(MsgResult::No);
    SelectNames(view, {name});
    CopySelectionTo(view, album);
    EXPECT_EQ(phone_->calls(FakeCameraDevice::kRead) - readsBefore, c.reads);
    // The album's file is left as it was either way, and nothing else is left beside it.
    EXPECT_EQ(test::ReadFile(album + "/" + name), c.albumBytes);
    EXPECT_EQ(FilesIn(album), QStringList{name});
    if (c.asked) {
      ASSERT_EQ(test::ShownBoxes().size(), 1);
      EXPECT_TRUE(test::ShownBoxes()[0].text.contains("Do you want to replace it?"));
      EXPECT_TRUE(view->statusLabel()->text().isEmpty());
    } else {
      EXPECT_TRUE(test::ShownBoxes().isEmpty());
      EXPECT_EQ(view->statusLabel()->text(), "0 copied, 1 already in the album");
    }
  }
  // With one new file beside one already there, both are counted.
  ASSERT_TRUE(test::WriteFile(album + "/" + name, pictures_[0]));
  ASSERT_TRUE(SetFileTime(album + "/" + name, deviceTime));
  SelectNames(view, {name, "IMG_20260105_120200.jpg"});
  CopySelectionTo(view, album);
  EXPECT_EQ(test::ReadFile(album + "/IMG_20260105_120200.jpg"), pictures_[2]);
  EXPECT_EQ(view->statusLabel()->text(), "1 copied, 1 already in the album");
}

TEST_F(PhoneEndToEnd, PulledMidCopyLeavesNoPartialFileAndSaysSoOnce) {
  CDscView* view = StartOnCameraFolder();
  const QString album = WorkFolder();
  phone_->SetReadPieceDelay(std::chrono::milliseconds(20), 256 * 1024);
  SelectNames(view, {"IMG_20260105_120000.jpg", "VID_20260105_130000.avi", "IMG_20260105_120200.jpg"});
  // The plug goes when a megabyte of the clip has arrived.
  phone_->PullAfterBytes(1 << 20);
  CopySelectionTo(view, album);
  // Copied in the grid's order: the pictures came whole (each is smaller than the megabyte after
  // which the plug goes); the clip is not there, not even in part.
  EXPECT_EQ(test::ReadFile(album + "/IMG_20260105_120000.jpg"), pictures_[0]);
  EXPECT_EQ(test::ReadFile(album + "/IMG_20260105_120200.jpg"), pictures_[2]);
  EXPECT_EQ(FilesIn(album), (QStringList{"IMG_20260105_120000.jpg", "IMG_20260105_120200.jpg"}));
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  const QString text = test::ShownBoxes()[0].text;
  EXPECT_TRUE(text.contains("Pixel 7")) << text.toStdString();
  EXPECT_TRUE(text.contains("unplugged")) << text.toStdString();
  EXPECT_TRUE(text.contains("VID_20260105_130000.avi")) << text.toStdString();
  EXPECT_FALSE(text.contains("IMG_20260105_120200.jpg")) << text.toStdString();
  // The device is gone from the tree, with no second message.
  Pull(view);
  ASSERT_TRUE(WaitFor([&] { return view->tree()->topLevelItemCount() == 1; }));
  QTest::qWait(100);
  EXPECT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_EQ(view->grid()->count(), 0);
}

TEST_F(PhoneEndToEnd, DeleteAsksFirstAndRemovesOnlyWhatTheDeviceDeleted) {
  CDscView* view = StartOnCameraFolder();
  SelectNames(view, {"IMG_20260105_120100.jpg"});
  test::QueueMessageBoxAnswer(MsgResult::No);
  view->grid()->DeleteSelected();
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_EQ(test::ShownBoxes()[0].text, "Are you sure you want to permanently delete 'IMG_20260105_120100.jpg'?");
  EXPECT_TRUE(phone_->HasFile(kCamera, "IMG_20260105_120100.jpg"));
  EXPECT_EQ(view->grid()->count(), 4);

  test::ClearShownBoxes();
  SelectNames(view, {"IMG_20260105_120100.jpg", "VID_20260105_130000.avi"});
  test::QueueMessageBoxAnswer(MsgResult::Yes);
  view->grid()->DeleteSelected();
  EXPECT_FALSE(phone_->HasFile(kCamera, "IMG_20260105_120100.jpg"));
  EXPECT_FALSE(phone_->HasFile(kCamera, "VID_20260105_130000.avi"));
  EXPECT_EQ(GridTexts(view), (QStringList{"IMG_20260105_120000.jpg", "IMG_20260105_120200.jpg"}));
  ASSERT_EQ(test::ShownBoxes().size(), 1);  // the question, and no error

  // A device that refuses keeps the file listed, and the user hears why.
  test::ClearShownBoxes();
  phone_->SetFault(FakeCameraDevice::kDelete, {.status = CameraStatus::kFailed});
  SelectNames(view, {"IMG_20260105_120200.jpg"});
  test::QueueMessageBoxAnswer(MsgResult::Yes);
  view->grid()->DeleteSelected();
  EXPECT_TRUE(phone_->HasFile(kCamera, "IMG_20260105_120200.jpg"));
  EXPECT_EQ(GridTexts(view), (QStringList{"IMG_20260105_120000.jpg", "IMG_20260105_120200.jpg"}));
  ASSERT_EQ(test::ShownBoxes().size(), 2);
  EXPECT_TRUE(test::ShownBoxes()[1].text.startsWith("Cannot delete:"));
}

TEST_F(PhoneEndToEnd, TheViewerShowsFetchedCopiesAndRemovesEachWhenItIsNoLongerShown) {
  CDscView* view = StartOnCameraFolder();
  const QString fetched = FetchFolder();
  PostCommand(view, kIdSlideShowOpen);
  ASSERT_TRUE(WaitFor([&] { return view->viewerFile() != nullptr; }));
  const QString first = view->viewerFile()->path();
  // In a folder of its own below the fetch folder, under the device's own name (which the viewer's
  // messages and the program opening it show).
  EXPECT_TRUE(first.startsWith(fetched + "/"));
  EXPECT_EQ(QFileInfo(first).fileName(), "IMG_20260105_120000.jpg");
  EXPECT_NE(QFileInfo(first).path(), fetched);
  EXPECT_EQ(test::ReadFile(first), pictures_[0]);
  const QSize shown = view->viewer()->picture().GetSize();
  EXPECT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.width() * 3, shown.height() * 4);
  EXPECT_EQ(AllBelow(fetched).size(), 2);  // the file and its folder

  PostCommand(view, kIdSlideNext);
  ASSERT_TRUE(WaitFor([&] { return view->viewerFile() && view->viewerFile()->path() != first; }));
  EXPECT_EQ(QFileInfo(view->viewerFile()->path()).fileName(), "IMG_20260105_120100.jpg");
  EXPECT_FALSE(QFileInfo::exists(first));  // no longer shown: gone, with its folder
  EXPECT_EQ(AllBelow(fetched).size(), 2);

  PostCommand(view, kIdSlideStop);
  ASSERT_TRUE(WaitFor([&] { return !view->viewerFile() && view->grid()->count() == 4; }));
  EXPECT_TRUE(AllBelow(fetched).isEmpty());
}

TEST_F(PhoneEndToEnd, APhoneHeldByTheDesktopsMounterIsNamedOnceAndShowsWhenFreed) {
  phone_->SetFault(FakeCameraDevice::kOpen, {.status = CameraStatus::kBusy});
  phone_->SetHolder("gvfsd-mtp");
  CDscView* view = Start();
  Plug(view);
  ASSERT_TRUE(WaitFor([&] { return !test::ShownBoxes().isEmpty(); }));
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  const QString text = test::ShownBoxes()[0].text;
  EXPECT_TRUE(text.startsWith("\u201CUSB PTP Class Camera\u201D")) << text.toStdString();
  EXPECT_TRUE(text.contains("gvfsd-mtp")) << text.toStdString();
  EXPECT_TRUE(text.contains("Eject it in the file manager")) << text.toStdString();
  EXPECT_EQ(view->tree()->topLevelItemCount(), 0);
  phone_->SetFault(FakeCameraDevice::kOpen, {});
  ASSERT_TRUE(WaitFor([&] { return view->grid()->count() == 4; }, CameraMonitor::kBusyRetryMs + 5000));
  EXPECT_EQ(test::ShownBoxes().size(), 1);
}

TEST_F(PhoneEndToEnd, NamesAndSizesThatCannotBeTakenAsTheyStandStayInsideTheAlbum) {
  phone_->AddFile(kCamera, {.name = "../../escape.jpg", .content = PhonePicture(60)});
  phone_->AddFile(kCamera, {.name = "huge.avi", .content = ClipBytes(1000), .listedSize = 5LL << 40});
  CDscView* view = Start();
  Plug(view);
  ASSERT_TRUE(WaitFor([&] { return view->grid()->count() == 6; }));
  const QString album = WorkFolder();
  QDir().mkpath(album);
  const QStringList outside = FilesIn(QFileInfo(album).path());
  SelectNames(view, {"../../escape.jpg", "huge.avi"});
  CopySelectionTo(view, album);
  // The name with separators lands in the album under a name of its own; the file larger than
  // any album is refused before a byte is written, and the user is told.
  EXPECT_EQ(FilesIn(album), QStringList{".._.._escape.jpg"});
  EXPECT_EQ(FilesIn(QFileInfo(album).path()), outside);
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_TRUE(test::ShownBoxes()[0].text.contains("huge.avi"));
  EXPECT_EQ(phone_->calls(FakeCameraDevice::kRead), 1);
}

TEST_F(PhoneEndToEnd, MailIsOffForADevicesFolder) {
  CDscView* view = StartOnCameraFolder();
  SelectNames(view, {"IMG_20260105_120000.jpg"});
  CommandState mail;
  view->OnUpdateCommand(kIdDscMail, mail);
  EXPECT_FALSE(mail.enabled());
  CommandState copy;
  view->OnUpdateCommand(kIdDscSaveAs, copy);
  EXPECT_TRUE(copy.enabled());
}

}  // namespace
}  // namespace tarsel
