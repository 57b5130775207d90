/*
 * Checks where the slide viewer is placed and what it paints. Each test creates the viewer inside
 * a parent widget that is never shown, then reads its geometry or renders it into an image and
 * compares pixels. Pictures come either straight from a QImage or through ShowPicture from JPEG
 * files written to a temporary folder. The placement test also writes a profile for each case,
 * since Layout takes the rectangle from there.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include "album/slide_viewer.h"
#include "platform/paths.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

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
  QWidget parent;
  CSlideViewer viewer;
  viewer.Create(&parent, kSlideViewerId);
  viewer.setGeometry(0, 0, 80, 60);
  viewer.SetShowing(true);
  // Taller than wide on purpose, so that a picture left lying on its side shows in its size as
  // well as in its colours.
  const QImage upright = test::QuarterImage(96, 128);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(::testing::Message() << "orientation " << orientation);
    const QString path = dir.filePath(QStringLiteral("DSC%1.JPG").arg(orientation));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    // The rows are stored turned, and the orientation value added below tells the viewer how to
    // turn them back. JPEG loses some detail, so the colours are compared with a tolerance.
    ASSERT_TRUE(test::StoredForOrientation(upright, orientation).save(&buffer, "JPEG", 95));
    ASSERT_TRUE(test::WriteFile(path, test::InsertApp1(jpeg, test::OrientationPayload(orientation))));
    ASSERT_TRUE(viewer.ShowPicture(path));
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

}  // namespace
}  // namespace tarsel
