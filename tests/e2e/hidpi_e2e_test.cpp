// The main frame with the default skin on a simulated camera disk, drawn at the pixel ratios of
// screens at 125 %, 150 %, 200 % and 350 %, and at the ratio it runs at (ctest also runs this file
// under QT_SCALE_FACTOR): the window keeps its size, outline and controls, every part of it is drawn,
// it looks the same as at 100 % (only finer), and its buttons still work.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

#include "album/dsc_view.h"
#include "app/main_frame.h"
#include "imaging/thumbnail_grid.h"
#include "platform/paths.h"
#include "skin/profile.h"
#include "skin/region.h"
#include "skin/skin_bitmap.h"
#include "skin/skin_button.h"
#include "tests/e2e/main_frame_fixture.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

const QRgb kUndrawn = qRgb(255, 0, 255);

class HiDpiWindow : public test::MainFrameTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MainFrameTest::SetUp());
    QImage picture(120, 90, QImage::Format_RGB32);
    picture.fill(QColor(30, 140, 90));
    QPainter(&picture).fillRect(10, 10, 50, 30, QColor(240, 220, 40));
    QDir().mkpath(card_.path() + "/DCIM/100MEDIA");
    ASSERT_TRUE(picture.save(card_.path() + "/DCIM/100MEDIA/a.jpg", "JPG"));
    test::WriteCameraSysroot(sysroot_.path(), card_.path());
  }

  CDscView* Start() {
    LoadMainFrame();
    // As the application does at start: the frame takes the view's size and outline.
    frame_->FitToView();
    EXPECT_TRUE(frame_->ApplyMask(QStringLiteral("DSC_VIEW")));
    frame_->show();
    return qobject_cast<CDscView*>(frame_->currentView());
  }

  // What the frame shows: its view, which covers it (the toolkit's render() of a top-level window
  // with a mask drew nothing at ratios above 1 here; the screen is not drawn that way).
  QImage Render(qreal ratio) {
    QWidget* view = frame_->currentView();
    QImage canvas(QSize(int(std::ceil(view->width() * ratio)), int(std::ceil(view->height() * ratio))),
                  QImage::Format_RGB32);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(kUndrawn);
    view->render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
    return canvas;
  }

  QTemporaryDir card_;
  QTemporaryDir sysroot_;
};

TEST_F(HiDpiWindow, WholeSharpAndWorkingAtEveryRatio) {
  CDscView* view = Start();
  ASSERT_NE(view, nullptr);
  const qreal running = frame_->devicePixelRatioF();
  // Sizes and the outline are the 1x skin's whatever the ratio.
  const QImage background = LoadPictureFromPath(program_.file("skin/DscView.bmp"));
  const QImage mask = LoadSkinBitmap(GetProfileString("DSC_VIEW", "Mask"));
  ASSERT_FALSE(mask.isNull());
  EXPECT_EQ(frame_->size(), background.size());
  EXPECT_EQ(frame_->mask(), CreateRegionFromMask(mask));
  // The thumbnails are in before the pictures are compared.
  ASSERT_TRUE(test::WaitFor([&] { return view->grid()->count() > 0 && view->grid()->ThumbnailsIdle(); }, 20000));
  QApplication::processEvents();

  const QImage one = Render(1).convertToFormat(QImage::Format_RGB32);
  // Pixels well inside the outline (a pixel on its edge may be cut either way at a fractional ratio).
  const QRegion outline = frame_->mask();
  const QRegion inside = outline.intersected(outline.translated(1, 0))
                             .intersected(outline.translated(-1, 0))
                             .intersected(outline.translated(0, 1))
                             .intersected(outline.translated(0, -1));
  for (const qreal ratio : {1.25, 1.5, 2.0, 3.5, running}) {
    SCOPED_TRACE(ratio);
    const QImage big = Render(ratio).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(big.size(), QSize(int(std::ceil(view->width() * ratio)), int(std::ceil(view->height() * ratio))));
    int undrawn = 0;
    for (int y = 0; y < big.height(); y += 2)
      for (int x = 0; x < big.width(); x += 2)
        if (inside.contains(QPoint(int(x / ratio), int(y / ratio))) && big.pixel(x, y) == kUndrawn) ++undrawn;
    EXPECT_EQ(undrawn, 0) << "parts of the window are not drawn";
    // Made small again it is the window at 100 %: nothing moved, nothing missing.
    const QImage small = big.scaled(one.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double diff = 0;
    int pixels = 0;
    for (const QRect& r : inside)
      for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
          const QRgb p = one.pixel(x, y), q = small.pixel(x, y);
          diff += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
          ++pixels;
        }
    ASSERT_GT(pixels, 1000);
    EXPECT_LT(diff / (3.0 * pixels), 6.0) << "the window differs from the window at 100 %";
  }

  // The buttons work at the ratio the window runs at: select-all selects the grid's entry.
  QApplication::processEvents();
  RunIdleUpdate();
  CSkinButton* selectAll = nullptr;
  for (CSkinButton* b : view->findChildren<CSkinButton*>())
    if (b->id() == kIdDscSelectAll) selectAll = b;
  ASSERT_NE(selectAll, nullptr);
  ASSERT_TRUE(selectAll->isEnabled());
  view->grid()->clearSelection();
  QTest::mouseClick(selectAll, Qt::LeftButton, {}, selectAll->rect().center());
  EXPECT_TRUE(test::WaitFor([&] { return view->grid()->selectedItems().size() == view->grid()->count(); }, 3000));
}

}  // namespace
}  // namespace tarsel
