// The still-camera view inside the real main frame, on a simulated camera disk: a fake sysroot
// names a removable USB disk whose "mount point" is a generated card folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cstdlib>
#include <memory>

#include <unistd.h>

#include "album/camera_drives.h"
#include "platform/message_box.h"
#include "platform/native_file.h"
#include "album/directory_tree.h"
#include "album/dsc_view.h"
#include "album/enhancement_dlg.h"
#include "album/slide_timer_dlg.h"
#include "album/slide_viewer.h"
#include "app/main_frame.h"
#include "capture/devices/device_discovery.h"
#include "imaging/install.h"
#include "imaging/thumbnail_grid.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "skin/skin_button.h"
#include "skin/skin_label.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/e2e/main_frame_fixture.h"
#include "tests/support/test_support.h"
#include "tools/cardgen/simcard.h"

namespace tarsel {
namespace {

// A picture whose size tells which file the viewer shows.
bool WritePicture(const QString& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((width * 7) % 360, 160, 220));
  QPainter(&image).drawEllipse(QRect(2, 2, width - 4, height - 4));
  QDir().mkpath(QFileInfo(path).path());
  return image.save(path, path.endsWith("bmp", Qt::CaseInsensitive) ? "BMP" : "JPG");
}

// Lets the event loop run out of work once, which runs the idle-time button update.
void Idle() {
  QApplication::processEvents();
  RunIdleUpdate();
}

class DscEndToEnd : public test::MainFrameTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MainFrameTest::SetUp());
    media_ = card_.path() + "/DCIM/100MEDIA";
    // Created in this order; the viewer steps in the order the folder listing returns them.
    ASSERT_TRUE(WritePicture(media_ + "/b.jpg", 64, 48));
    ASSERT_TRUE(WritePicture(media_ + "/a.jpg", 80, 60));
    ASSERT_TRUE(WritePicture(media_ + "/x.bmp", 96, 72));
    ASSERT_TRUE(test::WriteFile(media_ + "/notes.txt", "camera notes"));
    InsertCard(true);
    test::ClearShownBoxes();
  }

  void TearDown() override {
    MainFrameTest::TearDown();
    SetDesktopOpenerForTesting({});
  }

  // Lays out the sysroot with the camera disk mounted on the card folder, or with no disk at all.
  void InsertCard(bool present) { test::WriteCameraSysroot(sysroot_.path(), present ? card_.path() : QString()); }

  // The files the desktop is asked to open from now on, recorded instead of opened.
  const QStringList& RecordDesktopOpens() {
    SetDesktopOpenerForTesting([this](const QString& path) {
      opened_ << path;
      return true;
    });
    return opened_;
  }

  CDscView* Start() {
    StartMainFrame();
    auto* view = qobject_cast<CDscView*>(frame_->currentView());
    EXPECT_NE(view, nullptr);
    return view;
  }

  static CSkinButton* Button(CDscView* view, int id) {
    for (CSkinButton* b : view->findChildren<CSkinButton*>())
      if (b->id() == id) return b;
    return nullptr;
  }
  static QStringList Enabled(CDscView* view, std::initializer_list<int> ids) {
    QStringList on;
    for (int id : ids)
      if (CSkinButton* b = Button(view, id); b && b->isEnabled()) on << QString::number(id);
    return on;
  }
  static QStringList GridTexts(CDscView* view) {
    QStringList texts;
    for (int i = 0; i < view->grid()->count(); ++i) texts << view->grid()->item(i)->text();
    return texts;
  }
  static QStringList TopLevelTexts(CDirectoryTree* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
    return texts;
  }
  static QTreeWidgetItem* FindNode(CDirectoryTree* tree, const QString& text) {
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  }
  // The pictures of a folder as the file system lists them: the order the viewer must step in.
  static QStringList ListedPictures(const QString& folder) {
    QStringList names;
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
      const QString name = QFileInfo(it.next()).fileName();
      const QString ext = name.right(4).toLower();
      if (ext == ".jpg" || ext == ".bmp") names << name;
    }
    return names;
  }
  static QString Status(CDscView* view) { return view->statusLabel()->text(); }
  static QSize Shown(CDscView* view) { return view->viewer() ? view->viewer()->picture().GetSize() : QSize(); }
  static QSize SizeOf(const QString& name) {
    if (name == "b.jpg") return {64, 48};
    if (name == "a.jpg") return {80, 60};
    if (name == "x.bmp") return {96, 72};
    return {};
  }
  // Answers the next Slide Timer dialog with `interval` (0 cancels it).
  static void AnswerSlideTimer(int interval, int* shownValue = nullptr) {
    QTimer::singleShot(0, [=] {
      auto* dlg = qobject_cast<CSlideTimerDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      if (shownValue) *shownValue = dlg->interval();
      if (interval == 0) {
        dlg->reject();
        return;
      }
      dlg->slider()->setValue(interval);
      dlg->accept();
    });
  }

  QTemporaryDir card_;
  QTemporaryDir sysroot_;
  QString media_;
  QStringList opened_;
};

const std::initializer_list<int> kGridButtons = {kIdSlideShowOpen, kIdDscSaveAs, kIdDscMail, kIdDscSelectAll,
                                                 kIdDscDelete};
const std::initializer_list<int> kViewerButtons = {kIdSlidePrevious, kIdSlideNext, kIdSlidePlay, kIdSlideStop,
                                                   kIdSlidePause};

TEST_F(DscEndToEnd, StartsOnTheCardAndStepsThroughItsPictures) {
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
  EXPECT_EQ(view->findChildren<CSkinButton*>().size(), 16);
  EXPECT_EQ(view->size(), LoadPictureFromPath(program_.file("skin/DscView.bmp")).size());

  // The tree shows the camera root and the album root; the walk selected the deepest folder.
  EXPECT_EQ(TopLevelTexts(view->tree()), (QStringList{"C:DV DISK", "LIVE ALBUM:"}));
  ASSERT_NE(view->tree()->currentItem(), nullptr);
  EXPECT_EQ(view->tree()->currentItem()->text(0), "100MEDIA");
  EXPECT_EQ(QDir(view->currentFolder()).canonicalPath(), QDir(media_).canonicalPath());
  EXPECT_EQ(GridTexts(view), (QStringList{"a.jpg", "b.jpg", "notes.txt", "x.bmp"}));
  EXPECT_EQ(Status(view), GetProfileString("DSC_STATUS", "STATUS1"));

  // Nothing selected: the viewer can open, select-all is offered, the selection actions are not.
  Idle();
  EXPECT_EQ(Enabled(view, kGridButtons), (QStringList{"1001", "1008"}));
  EXPECT_TRUE(Enabled(view, kViewerButtons).isEmpty());
  view->grid()->item(1)->setSelected(true);
  Idle();
  EXPECT_EQ(Enabled(view, kGridButtons), (QStringList{"1001", "1006", "1007", "1008", "1009"}));
  view->grid()->selectAll();
  Idle();
  EXPECT_EQ(Enabled(view, kGridButtons), (QStringList{"1001", "1006", "1007", "1009"}));
  view->grid()->clearSelection();

  // The viewer opens on the first picture of the grid and steps in the folder's listing order.
  ASSERT_TRUE(SendCommand(view, kIdSlideShowOpen));
  ASSERT_NE(view->viewer(), nullptr);
  EXPECT_TRUE(view->viewer()->isVisible());
  EXPECT_EQ(view->viewer()->geometry(), QRect(260, 72, 656, 466));
  EXPECT_EQ(view->grid()->count(), 0);
  EXPECT_EQ(Status(view), "a.jpg");
  EXPECT_EQ(Shown(view), SizeOf("a.jpg"));
  Idle();
  EXPECT_EQ(Enabled(view, kViewerButtons), (QStringList{"1019", "1020", "1021", "1022"}));
  EXPECT_TRUE(Enabled(view, kGridButtons).isEmpty());

  const QStringList order = ListedPictures(media_);
  ASSERT_EQ(order.size(), 3);
  int at = order.indexOf("a.jpg");
  for (int step = 0; step < 4; ++step) {
    SendCommand(view, kIdSlideNext);
    at = (at + 1) % 3;
    EXPECT_EQ(Status(view), order[at]) << step;
    EXPECT_EQ(Shown(view), SizeOf(order[at])) << step;
  }
  SendCommand(view, kIdSlidePrevious);
  at = (at + 2) % 3;
  EXPECT_EQ(Status(view), order[at]);

  // The wheel steps too: toward the user is back, away is forward.
  QWheelEvent back(QPointF(400, 300), QPointF(400, 300), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &back);
  at = (at + 2) % 3;
  EXPECT_EQ(Status(view), order[at]);

  // Tree selections do not touch the grid while the viewer is open.
  view->tree()->setCurrentItem(FindNode(view->tree(), "ALBUM"));
  EXPECT_EQ(view->grid()->count(), 0);

  ASSERT_TRUE(SendCommand(view, kIdSlideStop));
  EXPECT_EQ(view->viewer(), nullptr);
  EXPECT_EQ(Status(view), GetProfileString("DSC_STATUS", "STATUS1"));
  EXPECT_EQ(QDir(view->grid()->folder()).canonicalPath(), QDir(WorkFolder()).canonicalPath());
}

TEST_F(DscEndToEnd, SlideShowPlaysPausesAndRemembersTheInterval) {
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  SendCommand(view, kIdSlideShowOpen);
  const QStringList order = ListedPictures(media_);

  int shown = -1;
  AnswerSlideTimer(1, &shown);  // 0.5 s
  SendCommand(view, kIdSlidePlay);
  EXPECT_EQ(shown, 5);
  ASSERT_NE(view->slideShow().slideTimer(), 0);
  Idle();
  EXPECT_EQ(Enabled(view, kViewerButtons), (QStringList{"1022", "1023"}));
  // Stepping commands are refused while the show plays.
  SendCommand(view, kIdSlideNext);
  EXPECT_EQ(Status(view), "a.jpg");

  const QString next = order[(order.indexOf("a.jpg") + 1) % 3];
  EXPECT_TRUE(test::WaitFor([&] { return Status(view) == next; }, 3000));

  SendCommand(view, kIdSlidePause);
  EXPECT_EQ(view->slideShow().slideTimer(), 0);
  const QString paused = Status(view);
  QTest::qWait(800);
  EXPECT_EQ(Status(view), paused);

  AnswerSlideTimer(0, &shown);  // cancel keeps everything
  SendCommand(view, kIdSlidePlay);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(view->slideShow().slideTimer(), 0);

  AnswerSlideTimer(8);
  SendCommand(view, kIdSlidePlay);
  SendCommand(view, kIdSlideStop);
  EXPECT_EQ(view->slideShow().slideTimer(), 0);
  SendCommand(view, kIdSlideShowOpen);
  AnswerSlideTimer(0, &shown);
  SendCommand(view, kIdSlidePlay);
  EXPECT_EQ(shown, 8) << "the interval survives closing the viewer";
}

TEST_F(DscEndToEnd, AlbumRootAlbumFolderAndRescan) {
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  ASSERT_FALSE(QFileInfo::exists(WorkFolder()));

  // The frame's rescan selects the same folder again; the grid picks up the new file.
  ASSERT_TRUE(WritePicture(media_ + "/c.jpg", 40, 30));
  SendCommand(view, kIdDscDiskArrived);
  EXPECT_EQ(GridTexts(view), (QStringList{"a.jpg", "b.jpg", "c.jpg", "notes.txt", "x.bmp"}));

  view->tree()->setCurrentItem(FindNode(view->tree(), "LIVE ALBUM:"));
  EXPECT_EQ(view->grid()->count(), 0);
  EXPECT_EQ(view->currentFolder(), QString());

  view->tree()->setCurrentItem(FindNode(view->tree(), "ALBUM"));
  EXPECT_TRUE(QFileInfo(WorkFolder()).isDir()) << "the album folder is made when first shown";
  EXPECT_EQ(view->grid()->count(), 0);
  ASSERT_TRUE(test::WriteFile(WorkFolder() + "/VIDEO01.AVI", "not really a clip"));
  ASSERT_TRUE(test::WriteFile(WorkFolder() + "/REC01.WAV", "not really a sound"));
  view->tree()->setCurrentItem(FindNode(view->tree(), "LIVE ALBUM:"));
  view->tree()->setCurrentItem(FindNode(view->tree(), "ALBUM"));
  EXPECT_EQ(GridTexts(view), (QStringList{"REC01.WAV", "VIDEO01.AVI"}));
  Idle();
  EXPECT_TRUE(Enabled(view, {kIdSlideShowOpen}).isEmpty()) << "clips and sounds open no viewer";
  // The context menu's slide-show command is refused by the same rule.
  SendCommand(view, kIdSlideShowOpen);
  EXPECT_FALSE(view->slideShow().viewerMode());
}

TEST_F(DscEndToEnd, EnhancementChoiceReachesTheGrid) {
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(EnhancementChoice());
  QTimer::singleShot(0, [] {
    auto* dlg = qobject_cast<CEnhancementDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->normalButton()->isChecked());
    dlg->enhanceButton()->setChecked(true);
    dlg->accept();
  });
  SendCommand(view, kIdDscEnhancement);
  EXPECT_TRUE(view->grid()->EnhanceOnCopy());
  // A new view starts with enhancement off again.
  frame_.reset();
  Start();
  EXPECT_FALSE(EnhancementChoice());
}

TEST_F(DscEndToEnd, MailTakesWholePathsThatFitTheBuffer) {
  const QString longName = QString(200, 'm');
  for (int i = 0; i < 400; ++i)
    ASSERT_TRUE(test::WriteFile(QStringLiteral("%1/%2%3.jpg").arg(media_, longName).arg(i, 3, 10, QChar('0')), "x"));
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  view->grid()->item(3)->setSelected(true);
  view->grid()->item(1)->setSelected(true);
  const QStringList two = view->MailPaths();
  ASSERT_EQ(two.size(), 2);
  EXPECT_EQ(QFileInfo(two[0]).fileName(), view->grid()->item(1)->text()) << "index order";

  view->grid()->selectAll();
  const QStringList paths = view->MailPaths();
  EXPECT_LT(paths.size(), view->grid()->count());
  EXPECT_LE(paths.join(';').toLocal8Bit().size() + 1, kMailTextBytes);
  for (const QString& p : paths) EXPECT_TRUE(QFileInfo(p).isFile()) << qPrintable(p);
}

TEST_F(DscEndToEnd, DoubleClickOpensOneFileInTheDesktop) {
  const QStringList& opened = RecordDesktopOpens();
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  CThumbnailGrid* grid = view->grid();
  grid->setCurrentRow(2);  // notes.txt
  Q_EMIT grid->itemDoubleClicked(grid->item(2));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(QFileInfo(opened[0]).canonicalFilePath(), QFileInfo(media_ + "/notes.txt").canonicalFilePath());

  grid->item(0)->setSelected(true);
  Q_EMIT grid->itemDoubleClicked(grid->item(2));
  EXPECT_EQ(opened.size(), 1) << "two selected entries open nothing";
}

TEST_F(DscEndToEnd, NoDiskAtStartWaitsForTheDiskAndRebuildsTheTree) {
  InsertCard(false);
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_EQ(test::ShownBoxes()[0].text, "Fail to connect device.Please try again");
  EXPECT_EQ(view->tree()->topLevelItemCount(), 0);
  EXPECT_TRUE(test::WaitFor([&] { return frame_->logic().waitForDisk(); }, 2000));

  InsertCard(true);  // the camera disk appears; the frame's tick finds it and tells the view
  ASSERT_TRUE(test::WaitFor([&] { return view->tree()->topLevelItemCount() == 2; }, 4000));
  // The view may see the volume come before the frame's tick does: the watch ends on that tick.
  EXPECT_TRUE(test::WaitFor([&] { return !frame_->logic().waitForDisk(); }, 2000));
  EXPECT_EQ(GridTexts(view), (QStringList{"a.jpg", "b.jpg", "notes.txt", "x.bmp"}));
  EXPECT_EQ(frame_->currentView(), view);
}

// With no webcam attached the "Live camera" tab did nothing and said nothing. Now its click says
// why in the status line, naming the webcam the profile asks for; the view stays.
TEST_F(DscEndToEnd, LiveTabWithoutTheWebcamSaysWhyInTheStatusLine) {
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  CaptureDeviceList video, audio;
  EnumerateCaptureDevices(video, audio);
  ASSERT_TRUE(video.empty()) << "this test needs a machine without webcams";
  const QString wanted = GetProfileString("CAPTURE_DEVICE", "Video");
  ASSERT_FALSE(wanted.isEmpty());
  EXPECT_EQ(Status(view), GetProfileString("DSC_STATUS", "STATUS1"));

  CSkinButton* live = Button(view, kIdDscLive);
  ASSERT_NE(live, nullptr);
  Idle();
  ASSERT_TRUE(live->isEnabled());
  QTest::mouseClick(live, Qt::LeftButton, Qt::NoModifier, QPoint(live->width() / 2, live->height() / 2));
  ASSERT_TRUE(test::WaitFor([&] { return Status(view) != GetProfileString("DSC_STATUS", "STATUS1"); }, 2000));
  EXPECT_EQ(Status(view), NoWebcamStatusText(wanted, {}));
  EXPECT_TRUE(Status(view).contains(wanted));
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
  EXPECT_EQ(frame_->currentView(), view);
}

TEST_F(DscEndToEnd, CardPluggedWhileTheStartUpBoxIsOpenIsFound) {
  // The natural order: the box asks, the user plugs the camera in, then answers the box. The box's
  // nested loop runs the frame's tick, which finds the disk and tells the view.
  InsertCard(false);
  CDscView* seen = nullptr;
  bool treeBuiltWhileOpen = false;
  SetMessageBoxHandler([&](QWidget* parent, const QString& text, const QString&, MsgButtons, MsgIcon) {
    EXPECT_EQ(text, "Fail to connect device.Please try again");
    seen = qobject_cast<CDscView*>(parent);
    InsertCard(true);
    treeBuiltWhileOpen = seen && test::WaitFor([&] { return seen->tree()->topLevelItemCount() == 2; }, 8000);
    return MsgResult::Ok;
  });
  CDscView* view = Start();
  test::InstallMessageBoxRecorder();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(seen, view);
  ASSERT_TRUE(treeBuiltWhileOpen);
  // Answering the box keeps the tree, and the view shows the card's folder.
  Idle();
  EXPECT_EQ(TopLevelTexts(view->tree()), (QStringList{"C:DV DISK", "LIVE ALBUM:"}));
  EXPECT_EQ(GridTexts(view), (QStringList{"a.jpg", "b.jpg", "notes.txt", "x.bmp"}));
  EXPECT_TRUE(test::WaitFor([&] { return !frame_->logic().waitForDisk(); }, 2000));
  EXPECT_EQ(GridTexts(view), (QStringList{"a.jpg", "b.jpg", "notes.txt", "x.bmp"}));
}

TEST_F(DscEndToEnd, MailCommandHandsTheSelectedFilesToTheComposer) {
  test::RecordingProgramOnPath mailer("xdg-email");
  const QString record = mailer.record();
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  view->grid()->item(3)->setSelected(true);  // x.bmp
  view->grid()->item(1)->setSelected(true);  // b.jpg
  Idle();
  ASSERT_TRUE(SendCommand(view, kIdDscMail));
  ASSERT_TRUE(test::WaitFor([&] { return test::ReadFile(record).contains("end"); }, 10000));
  const QStringList args = mailer.Calls();
  ASSERT_EQ(args.size(), 5);
  EXPECT_EQ(args[0], "--attach");
  EXPECT_EQ(QFileInfo(args[1]).canonicalFilePath(), QFileInfo(media_ + "/b.jpg").canonicalFilePath()) << "index order";
  EXPECT_EQ(args[2], "--attach");
  EXPECT_EQ(QFileInfo(args[3]).canonicalFilePath(), QFileInfo(media_ + "/x.bmp").canonicalFilePath());
  EXPECT_EQ(args[4], "end");
}

TEST_F(DscEndToEnd, NamesThatAreNotUtf8ShowOpenAndStep) {
  // A card written by another system: the name holds a Latin-1 byte.
  const QByteArray latin = QFile::encodeName(media_) + "/caf\xE9.bmp";
  ASSERT_TRUE(WritePicture(media_ + "/tmp.bmp", 112, 84));
  ASSERT_EQ(::rename(QFile::encodeName(media_ + "/tmp.bmp").constData(), latin.constData()), 0);
  const QStringList& opened = RecordDesktopOpens();
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  const QString name = DecodeFileName("caf\xE9.bmp");
  EXPECT_EQ(GridTexts(view), (QStringList{"a.jpg", "b.jpg", name, "notes.txt", "x.bmp"}));
  const int row = view->grid()->FindExact(name);
  ASSERT_GE(row, 0);
  // Its thumbnail is made from the file itself.
  QImage cell(view->grid()->CellSize(), QImage::Format_RGB32);
  auto draw = [&] {
    QPainter painter(&cell);
    view->grid()->DrawCell(painter, QRect(QPoint(0, 0), cell.size()), row, false);
  };
  draw();
  EXPECT_TRUE(test::WaitFor([&] { return view->grid()->ThumbnailsIdle(); }, 30000));
  draw();
  ASSERT_NE(view->grid()->ItemImage(row), nullptr);
  // Double-click opens it by its bytes.
  view->grid()->setCurrentRow(row);
  Q_EMIT view->grid()->itemDoubleClicked(view->grid()->item(row));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(EncodeFileName(opened[0]), latin);
  // The viewer steps onto it and shows it, its status text readable.
  SendCommand(view, kIdSlideShowOpen);
  bool shown = false;
  for (int step = 0; step < 4 && !shown; ++step) {
    SendCommand(view, kIdSlideNext);
    shown = Shown(view) == QSize(112, 84);
  }
  EXPECT_TRUE(shown);
  SendCommand(view, kIdSlideStop);
  ::unlink(latin.constData());
}

TEST_F(DscEndToEnd, AHugePictureShowsInTheViewer) {
  // Beyond what the image object holds when decoded whole; the viewer needs far fewer pixels.
  QImage big(8200, 8200, QImage::Format_Grayscale8);
  big.fill(90);
  ASSERT_TRUE(big.save(media_ + "/a.jpg", "JPG", 30));
  big = QImage();
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  SendCommand(view, kIdSlideShowOpen);
  EXPECT_EQ(Status(view), "a.jpg");
  const QSize shown = Shown(view);
  EXPECT_GE(shown.width(), 656);
  EXPECT_GE(shown.height(), 466);
  EXPECT_LE(shown.width(), 2050) << "the smallest scale that covers the window";
}

TEST_F(DscEndToEnd, ViewerWithoutAPlaceStillStops) {
  QString profile = QString::fromUtf8(test::ReadFile(program_.file("Tarsel.INI")));
  profile.replace("WindowRect=260,72,656,466", "WindowRect=260,72");
  ASSERT_TRUE(test::WriteFile(program_.file("Tarsel.INI"), profile.toUtf8()));
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  SendCommand(view, kIdSlideShowOpen);
  ASSERT_NE(view->viewer(), nullptr);
  EXPECT_FALSE(view->viewer()->isVisible());
  EXPECT_TRUE(view->slideShow().viewerMode());
  Idle();
  EXPECT_EQ(Enabled(view, {kIdSlideStop}), QStringList{"1022"});
  SendCommand(view, kIdSlideStop);
  EXPECT_FALSE(view->slideShow().viewerMode());
  EXPECT_EQ(view->grid()->count(), 4);
}

// Every place and size of the profile at the ends of the integer range: the view starts, lays out,
// draws and opens the viewer, with nothing wrapping around or placed beyond what a screen holds.
TEST_F(DscEndToEnd, ExtremeNumbersInTheProfileStayOnScreen) {
  const QString original = QString::fromUtf8(test::ReadFile(program_.file("Tarsel.INI")));
  for (const char* extreme : {"2147483647", "-2147483648"}) {
    SCOPED_TRACE(extreme);
    const QString n = QString::fromLatin1(extreme);
    QStringList lines = original.split('\n');
    for (QString& line : lines) {
      const QString key = line.section('=', 0, 0).trimmed();
      const QString value = line.section('=', 1);
      if (key == "Rows" || key == "Columns") {
        line = key + "=" + n;
      } else if (key == "Location" || key == "LabelRect" || key == "WindowRect" || key == "Label" ||
                 key == "Thumbnail") {
        QStringList parts = value.split(',');
        for (QString& part : parts) part = n;
        line = key + "=" + parts.join(',');
      }
    }
    ASSERT_TRUE(test::WriteFile(program_.file("Tarsel.INI"), lines.join('\n').toUtf8()));
    CDscView* view = Start();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->grid() && view->tree());
    // Every edge stays within what a window system can place.
    auto onScreen = [&](QWidget* w) {
      const QRect g = w->geometry();
      for (qint64 edge : {qint64(g.x()), qint64(g.y()), qint64(g.x()) + g.width(), qint64(g.y()) + g.height()})
        EXPECT_LE(std::abs(edge), 32767) << w->metaObject()->className() << " at " << g.x() << "," << g.y()
                                         << " size " << g.width() << "x" << g.height();
    };
    for (QWidget* w : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) onScreen(w);
    frame_->grab();
    SendCommand(view, kIdSlideShowOpen);
    ASSERT_NE(view->viewer(), nullptr);
    onScreen(view->viewer());
    frame_->grab();
    Idle();
    SendCommand(view, kIdSlideStop);
    frame_.reset();
    SetAppMainWindow(nullptr);
  }
}

TEST_F(DscEndToEnd, PicturesThatCannotBeShown) {
  // A name the opening test takes but the list does not, and a picture that does not decode.
  ASSERT_TRUE(QFile::rename(media_ + "/a.jpg", media_ + "/a.jpg.bak"));
  ASSERT_TRUE(test::WriteFile(media_ + "/x.bmp", "BM broken"));
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  SendCommand(view, kIdSlideShowOpen);
  EXPECT_EQ(Status(view), "a.jpg.bak");
  ASSERT_NE(view->viewer(), nullptr);
  EXPECT_TRUE(view->viewer()->picture().IsEmpty());
  SendCommand(view, kIdSlideNext);
  SendCommand(view, kIdSlidePrevious);
  EXPECT_EQ(Status(view), "a.jpg.bak");
  EXPECT_EQ(view->slideShow().currentIndex(), -1);
  SendCommand(view, kIdSlideStop);

  // Stepping onto the broken picture keeps the one shown; the next step goes on past it.
  ASSERT_TRUE(QFile::rename(media_ + "/a.jpg.bak", media_ + "/a.jpg"));
  SendCommand(view, kIdDscDiskArrived);
  SendCommand(view, kIdSlideShowOpen);
  const QStringList order = ListedPictures(media_);
  QString last = "a.jpg";
  for (int step = 0; step < 3; ++step) {
    SendCommand(view, kIdSlideNext);
    const QString name = order[(order.indexOf("a.jpg") + step + 1) % 3];
    if (name != "x.bmp") last = name;
    EXPECT_EQ(Status(view), last) << step;
    EXPECT_EQ(Shown(view), SizeOf(last)) << step;
  }
}

TEST_F(DscEndToEnd, CardPulledWhileTheShowPlays) {
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  SendCommand(view, kIdSlideShowOpen);
  SendCommand(view, kIdSlideNext);  // the list is built
  const QString shown = Status(view);
  AnswerSlideTimer(1);
  SendCommand(view, kIdSlidePlay);
  InsertCard(false);
  ASSERT_TRUE(QDir(card_.path() + "/DCIM").removeRecursively());
  QTest::qWait(1500);
  EXPECT_EQ(Status(view), shown);
  EXPECT_EQ(Shown(view), SizeOf(shown));
  SendCommand(view, kIdSlideStop);
  EXPECT_FALSE(view->slideShow().viewerMode());
  EXPECT_EQ(view->grid()->count(), 0);
}

}  // namespace
}  // namespace tarsel
