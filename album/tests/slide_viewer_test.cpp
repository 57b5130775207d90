#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <QSignalSpy>

#include "album/slide_viewer.h"
#include "imaging/decode_budget.h"
#include "platform/paths.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/hostile_jpeg.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// A viewer of `size` laid over its parent, showing.
struct ShownViewer {
  QWidget parent;
  CSlideViewer viewer;
  explicit ShownViewer(QSize size = QSize(320, 240)) {
    viewer.Create(&parent, kSlideViewerId);
    viewer.setGeometry(QRect(QPoint(0, 0), size));
    viewer.SetShowing(true);
  }
};

// Four numbers are needed, with or without spaces after the commas; too few, none or letters leave
// the viewer hidden.
TEST(SlideViewer, PlacedFromTheProfileOrLeftHidden) {
  const struct {
    const char* value;
    bool placed;
  } cases[] = {{"260,72,656,466", true}, {"10, 20, 30, 40", true}, {"260,72", false}, {"", false},
               {"a,b,c,d", false}};
  for (const auto& c : cases) {
    test::ScopedProgramFolder program;
    // Set before ProfileFilePath is called, so that the file is written where the viewer will look
    // for it.
    SetExecutableBaseNameForTesting("Tarsel");
    ASSERT_TRUE(test::WriteFile(ProfileFilePath(), QByteArray("[WND_SLD_VIEWER]\nWindowRect=") + c.value + "\n"));
    QWidget parent;
    parent.resize(1000, 700);
    auto* viewer = new CSlideViewer();
    ASSERT_TRUE(viewer->Create(&parent, kSlideViewerId));
    EXPECT_EQ(viewer->objectName(), "1024");
    EXPECT_EQ(viewer->Layout("WND_SLD_VIEWER"), c.placed) << c.value;
    // The parent is never shown, so isVisible would be false in every case; isVisibleTo asks
    // whether the viewer would appear along with its parent.
    EXPECT_EQ(viewer->isVisibleTo(&parent), c.placed) << c.value;
    if (c.placed) {
      EXPECT_EQ(viewer->geometry(), viewer->placement()) << c.value;
    }
    // The name is program-wide and would otherwise carry over into later tests.
    SetExecutableBaseNameForTesting(QString());
  }
}

// The 2 by 1 picture fills 40 by 20 pixels, so each source pixel covers 20 columns. Columns 19 and
// 20 lie on either side of the seam and must hold pure colours, which rules out blending.
TEST(SlideViewer, StretchesThePictureOverTheWholeWindow) {
  QWidget parent;
  CSlideViewer viewer;
  viewer.Create(&parent, kSlideViewerId);
  viewer.setGeometry(0, 0, 40, 20);
  QImage picture(2, 1, QImage::Format_RGB32);
  picture.setPixel(0, 0, qRgb(255, 0, 0));
  picture.setPixel(1, 0, qRgb(0, 0, 255));
  ASSERT_TRUE(viewer.picture().CopyFromBitmap(picture));
  viewer.SetShowing(true);
  const QImage shot = viewer.grab().toImage();
  ASSERT_EQ(shot.size(), QSize(40, 20));
  for (const QPoint p : {QPoint(0, 0), QPoint(19, 19), QPoint(10, 5)}) EXPECT_EQ(shot.pixel(p), qRgb(255, 0, 0));
  for (const QPoint p : {QPoint(20, 0), QPoint(39, 19), QPoint(30, 12)}) EXPECT_EQ(shot.pixel(p), qRgb(0, 0, 255));
}

// The viewer and the slide show show every picture upright, whatever way the camera stored its rows:
// each quarter of the window shows the matching quarter of the upright picture.
TEST(SlideViewer, ShowsTurnedPicturesUpright) {
  QTemporaryDir dir;
  ShownViewer shownViewer(QSize(80, 60));
  CSlideViewer& viewer = shownViewer.viewer;
  const QImage upright = test::QuarterImage(96, 128);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(::testing::Message() << "orientation " << orientation);
    const QString path = dir.filePath(QStringLiteral("DSC%1.JPG").arg(orientation));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(test::StoredForOrientation(upright, orientation).save(&buffer, "JPEG", 95));
    ASSERT_TRUE(test::WriteFile(path, test::InsertApp1(jpeg, test::OrientationPayload(orientation))));
    viewer.ShowPicture(path);
    ASSERT_TRUE(test::WaitFor([&] { return !viewer.loading(); }, 20000));
    EXPECT_EQ(viewer.picture().GetSize().height() > viewer.picture().GetSize().width(), true);
    const std::vector<QColor> seen = test::QuarterColors(viewer.grab().toImage());
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(test::Near(seen[size_t(i)], test::kQuarterColors[i])) << "quarter " << i << " is "
                                                                       << seen[size_t(i)].name().toStdString();
  }
}

TEST(SlideViewer, WithoutAPicturePaintsItsBlackGround) {
  // What lay under the window before (the grid's cells) must not stay on screen.
  QWidget parent;
  CSlideViewer viewer;
  viewer.Create(&parent, kSlideViewerId);
  viewer.setGeometry(0, 0, 40, 20);
  viewer.SetShowing(true);
  QImage shot(40, 20, QImage::Format_RGB32);
  // Green stands for the old screen content. Rendering goes into this same image, so a pixel the
  // viewer fails to paint stays green.
  shot.fill(qRgb(0, 200, 0));
  viewer.render(&shot);
  for (const QPoint p : {QPoint(0, 0), QPoint(39, 19), QPoint(20, 10)}) EXPECT_EQ(shot.pixel(p), qRgb(0, 0, 0));
}

// Camera-sized pictures (a JPEG of each colour set and a BMP) that decode at once.
struct ViewerFiles {
  QTemporaryDir dir;
  QString quick = dir.filePath(QStringLiteral("DSC0001.JPG"));
  QString other = dir.filePath(QStringLiteral("DSC0002.JPG"));
  QString bmp = dir.filePath(QStringLiteral("IMAGE01.BMP"));
  ViewerFiles() {
    auto write = [](const QString& path, const QImage& picture) {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      picture.save(&buffer, path.endsWith(QLatin1String(".BMP")) ? "BMP" : "JPEG", 90);
      test::WriteFile(path, bytes);
    };
    write(quick, test::QuarterImage(1600, 1200));
    write(other, test::QuarterImage(1600, 1200, test::kDarkQuarterColors));
    write(bmp, test::QuarterImage(640, 480, test::kDarkQuarterColors).convertToFormat(QImage::Format_RGB888));
  }
};

bool Settled(const CSlideViewer& viewer) { return test::WaitFor([&] { return !viewer.loading(); }, 30000); }

// The window never waits for a picture: ShowPicture() returns before the picture is decoded, the
// picture shown before stays until the new one is ready, and a picture that cannot be had within the
// viewer's time budget (here: no memory to decode it in, all of it held elsewhere) is given up with
// the one before still shown.
TEST(SlideViewer, DecodesAwayFromTheWindowAndKeepsThePictureMeanwhile) {
  ViewerFiles files;
  ShownViewer shownViewer;
  CSlideViewer& viewer = shownViewer.viewer;
  QSignalSpy shown(&viewer, &CSlideViewer::pictureShown);
  QSignalSpy failed(&viewer, &CSlideViewer::pictureFailed);

  viewer.ShowPicture(files.quick);
  EXPECT_TRUE(viewer.picture().IsEmpty()) << "nothing is decoded on the window's thread";
  ASSERT_TRUE(Settled(viewer));
  ASSERT_EQ(shown.count(), 1);
  EXPECT_EQ(shown.takeFirst().at(0).toString(), files.quick);
  const QSize quickSize = viewer.picture().GetSize();
  EXPECT_EQ(quickSize, QSize(400, 300)) << "decoded at the smallest scale covering the window";

  viewer.ShowPicture(files.other);
  EXPECT_EQ(viewer.picture().GetSize(), quickSize) << "the picture shown stays while the next decodes";
  EXPECT_TRUE(test::Near(test::QuarterColors(viewer.grab().toImage())[0], test::kQuarterColors[0]));
  ASSERT_TRUE(Settled(viewer));
  EXPECT_TRUE(test::Near(test::QuarterColors(viewer.grab().toImage())[0], test::kDarkQuarterColors[0]));
  shown.clear();

  DecodeBudget::Reservation everything = DecodeBudget::Process().Reserve(DecodeBudget::Process().total());
  ASSERT_TRUE(everything);
  viewer.ShowPicture(files.quick);
  ASSERT_TRUE(test::WaitFor([&] { return !viewer.loading(); }, 60000));
  EXPECT_TRUE(test::Near(test::QuarterColors(viewer.grab().toImage())[0], test::kDarkQuarterColors[0]))
      << "a picture over its time budget is not shown";
  EXPECT_EQ(shown.count(), 0);
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed.takeFirst().at(0).toString(), files.quick);
}

// A damaged ".jpg" keeps the picture shown; a damaged picture of today's kinds (".png", ".HEIC")
// shows instead why it shows nothing, which counts as shown (the view names it in its status line).
TEST(SlideViewer, APictureThatGivesNothingKeepsThePictureOrSaysWhy) {
  ViewerFiles files;
  ShownViewer shownViewer;
  CSlideViewer& viewer = shownViewer.viewer;
  viewer.ShowPicture(files.quick);
  ASSERT_TRUE(Settled(viewer));
  const QSize quickSize = viewer.picture().GetSize();
  QSignalSpy shown(&viewer, &CSlideViewer::pictureShown);
  QSignalSpy failed(&viewer, &CSlideViewer::pictureFailed);
  const QString brokenJpg = files.dir.filePath(QStringLiteral("BROKEN.JPG"));
  const QString brokenPng = files.dir.filePath(QStringLiteral("Screenshot.png"));
  ASSERT_TRUE(test::WriteFile(brokenJpg, QByteArray("\xFF\xD8\xFF\xE0 cut", 8)));
  ASSERT_TRUE(test::WriteFile(brokenPng, QByteArray("\x89PNG\r\n\x1A\n cut", 12)));
  viewer.ShowPicture(brokenJpg);
  ASSERT_TRUE(Settled(viewer));
  EXPECT_EQ(failed.count(), 1);
  EXPECT_EQ(viewer.picture().GetSize(), quickSize);
  EXPECT_TRUE(viewer.message().isEmpty());
  viewer.ShowPicture(brokenPng);
  ASSERT_TRUE(Settled(viewer));
  ASSERT_EQ(shown.count(), 1);
  EXPECT_EQ(shown.at(0).at(0).toString(), brokenPng);
  EXPECT_TRUE(viewer.picture().IsEmpty());
  EXPECT_TRUE(viewer.message().contains(QStringLiteral("Screenshot.png"))) << viewer.message().toStdString();
}

// Stepping on before a picture is ready makes it unwanted: it stops at once (here it waits for memory
// another holds, which it would otherwise do until its time budget ends), it never shows, and the
// newest picture asked for does. A viewer closed while a picture is on its way goes without waiting.
TEST(SlideViewer, ANewerPictureStopsTheOneOnItsWay) {
  ViewerFiles files;
  QWidget parent;
  auto* viewer = new CSlideViewer();
  viewer->Create(&parent, kSlideViewerId);
  viewer->setGeometry(0, 0, 320, 240);
  viewer->SetShowing(true);
  QSignalSpy shown(viewer, &CSlideViewer::pictureShown);
  DecodeBudget& budget = DecodeBudget::Process();
  DecodeBudget::Reservation everything = budget.Reserve(budget.total());
  ASSERT_TRUE(everything);

  viewer->ShowPicture(files.quick);
  ASSERT_TRUE(test::WaitFor([&] { return budget.waiting() == 1; }, 20000)) << "the JPEG waits for memory";
  viewer->ShowPicture(files.bmp);  // a BMP needs no memory beyond its file when it can be reduced in place
  ASSERT_TRUE(Settled(*viewer));
  EXPECT_TRUE(test::WaitFor([&] { return budget.waiting() == 0; }, 2000)) << "the unwanted picture still waits";
  ASSERT_EQ(shown.count(), 1);
  EXPECT_EQ(shown.at(0).at(0).toString(), files.bmp);
  everything.Release();
  test::WaitFor([] { return false; }, 300);
  EXPECT_EQ(shown.count(), 1) << "the unwanted picture never shows";
  EXPECT_EQ(viewer->picture().GetSize(), QSize(320, 240)) << "no larger than the window shows it";

  everything = budget.Reserve(budget.total());
  viewer->ShowPicture(files.quick);
  ASSERT_TRUE(test::WaitFor([&] { return budget.waiting() == 1; }, 20000));
  delete viewer;
  EXPECT_TRUE(test::WaitFor([&] { return budget.waiting() == 0; }, 2000));
}

}  // namespace
}  // namespace tarsel
