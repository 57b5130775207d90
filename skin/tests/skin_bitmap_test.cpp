// Skin bitmaps at more than one device pixel per pixel: the double-resolution variant is what is
// drawn where the ratio is above 1, the 1x bitmap everywhere else, and sizes, masks and regions
// always come from the 1x bitmap.
#include <gtest/gtest.h>

#include <QPainter>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/paths.h"
#include "skin/drawing.h"
#include "skin/profile.h"
#include "skin/region.h"
#include "skin/skin_bitmap.h"
#include "skin/skin_button.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/support/qt_picture_loader.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

QImage Picture(int w, int h, const std::function<QRgb(int, int)>& color) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, color(x, y));
  return img;
}

// A 1x bitmap of distinct colours per pixel, and a variant whose device pixels form a checkerboard
// inside every pixel: no scaling of the 1x bitmap gives it, so seeing it proves the variant was drawn.
QImage Base(int w, int h) { return Picture(w, h, [](int x, int y) { return qRgb(40 * x, 30 * y, 200); }); }
QImage Variant(int w, int h) {
  return Picture(2 * w, 2 * h, [](int x, int y) { return (x + y) % 2 ? qRgb(255, 255, 0) : qRgb(0, 90 * (x / 2 % 3), 60 * (y / 2)); });
}

// A canvas of `logical` size at `ratio` device pixels per pixel, filled with a colour no test draws.
QImage Canvas(QSize logical, qreal ratio) {
  QImage canvas(QSize(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio))),
                QImage::Format_RGB32);
  canvas.setDevicePixelRatio(ratio);
  canvas.fill(qRgb(1, 2, 3));
  return canvas;
}

TEST(DoubleResolutionPath, AtBeforeTheFileNamesExtension) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"/prog/skin/Close.bmp", "/prog/skin/Close@2x.bmp"},
      {"/prog/skin/Close.BMP", "/prog/skin/Close@2x.BMP"},
      {"/prog/my.skin/Close", "/prog/my.skin/Close@2x"},          // a dot in a folder is no extension
      {"/prog/skin/photo.old.jpg", "/prog/skin/photo.old@2x.jpg"},  // only the last one is
      {"skin\\Logo.bmp", "skin\\Logo@2x.bmp"},
      {"my.skin\\Logo", "my.skin\\Logo@2x"},
      {"/prog/skin/.hidden", "/prog/skin/.hidden@2x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DoubleResolutionPath(QString::fromLatin1(c.path)), QString::fromLatin1(c.want)) << c.path;
}

TEST(DevicePixelRatioOf, TheTargetsRatio) {
  for (const qreal ratio : {1.0, 1.25, 1.5, 2.0, 3.5}) {
    QImage canvas = Canvas(QSize(10, 10), ratio);
    QPainter p(&canvas);
    EXPECT_NEAR(DevicePixelRatioOf(p), ratio, 1e-9) << ratio;
    p.translate(3, 4);  // moving the origin changes nothing
    EXPECT_NEAR(DevicePixelRatioOf(p), ratio, 1e-9) << ratio;
  }
}

TEST(SkinPicture, DrawsTheVariantAtRatioTwoAndTheBitmapAtOne) {
  const QImage base = Base(6, 4), variant = Variant(6, 4);
  const SkinPicture picture = SkinPicture::FromImages(base, variant);
  ASSERT_FALSE(picture.doubled().isNull());
  EXPECT_EQ(picture.size(), QSize(6, 4));  // sizes are the 1x bitmap's

  // Ratio 2: at (3, 2), the part (1, 1, 4, 2) of the picture, device pixel for device pixel.
  QImage canvas = Canvas(QSize(12, 8), 2);
  {
    QPainter p(&canvas);
    picture.Draw(p, QPoint(3, 2), QRect(1, 1, 4, 2));
  }
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x) {
      const bool inside = x >= 6 && x < 14 && y >= 4 && y < 8;
      // A source offset taken in the wrong pixels, or the 1x bitmap scaled, fails here.
      const QRgb want = inside ? variant.pixel(x - 6 + 2, y - 4 + 2) : qRgb(1, 2, 3);
      ASSERT_EQ(canvas.pixel(x, y), want) << x << "," << y;
    }

  // Ratio 1: the 1x bitmap as it is (not the variant made small).
  QImage plain = Canvas(QSize(12, 8), 1);
  {
    QPainter p(&plain);
    picture.Draw(p, QPoint(3, 2));
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(plain.pixel(x + 3, y + 2), base.pixel(x, y)) << x << "," << y;
}

TEST(SkinPicture, WithoutAUsableVariantTheBitmapFillsTheSamePlace) {
  // No variant, and a variant of the wrong size (which would draw the control too large or too
  // small): both draw the 1x bitmap scaled over exactly the picture's place.
  const QImage red = Picture(5, 3, [](int, int) { return qRgb(220, 0, 0); });
  const QImage wrongSize = Picture(15, 9, [](int, int) { return qRgb(0, 0, 220); });
  for (const SkinPicture& picture : {SkinPicture::FromImages(red, QImage()), SkinPicture::FromImages(red, wrongSize)}) {
    EXPECT_TRUE(picture.doubled().isNull());
    for (const qreal ratio : {1.5, 2.0, 3.5}) {
      QImage canvas = Canvas(QSize(9, 7), ratio);
      {
        QPainter p(&canvas);
        picture.Draw(p, QPoint(2, 2));
      }
      // Device pixels wholly inside the place are red; wholly outside untouched.
      const QRectF place(2 * ratio, 2 * ratio, 5 * ratio, 3 * ratio);
      for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
          const QRectF pixel(x, y, 1, 1);
          if (place.contains(pixel))
            ASSERT_EQ(canvas.pixel(x, y), qRgb(220, 0, 0)) << ratio << ": " << x << "," << y;
          else if (!place.intersects(pixel))
            ASSERT_EQ(canvas.pixel(x, y), qRgb(1, 2, 3)) << ratio << ": " << x << "," << y;
        }
    }
  }
}

TEST(SkinPicture, AnyRatioAboveOneDrawsTheVariant) {
  // At 125 % and 150 % the variant, made smaller, is sharper than the 1x bitmap made larger.
  const QImage red = Picture(8, 8, [](int, int) { return qRgb(220, 0, 0); });
  const QImage blue = Picture(16, 16, [](int, int) { return qRgb(0, 0, 220); });
  const SkinPicture picture = SkinPicture::FromImages(red, blue);
  for (const qreal ratio : {1.25, 1.5, 2.0, 3.5}) {
    QImage canvas = Canvas(QSize(8, 8), ratio);
    {
      QPainter p(&canvas);
      picture.Draw(p, QPoint(0, 0));
    }
    EXPECT_EQ(canvas.pixel(canvas.width() / 2, canvas.height() / 2), qRgb(0, 0, 220)) << ratio;
  }
  QImage one = Canvas(QSize(8, 8), 1);
  {
    QPainter p(&one);
    picture.Draw(p, QPoint(0, 0));
  }
  EXPECT_EQ(one.pixel(4, 4), qRgb(220, 0, 0));
}

class SkinPictureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallQtPictureLoader();
    ResetTranslationTableForTesting();
  }
  void TearDown() override {
    SetPictureLoader({});
    ResetTranslationTableForTesting();
  }
  test::ScopedProgramFolder folder;
};

TEST_F(SkinPictureFiles, TheVariantFileIsReadBesideTheBitmap) {
  ASSERT_TRUE(Base(6, 4).save(folder.file("Logo.bmp"), "BMP"));
  ASSERT_TRUE(Variant(6, 4).save(folder.file("Logo@2x.bmp"), "BMP"));
  ASSERT_TRUE(Base(6, 4).save(folder.file("Plain.bmp"), "BMP"));
  ASSERT_TRUE(Base(6, 4).save(folder.file("Odd.bmp"), "BMP"));
  ASSERT_TRUE(test::WriteFile(folder.file("Odd@2x.bmp"), "BM not a bitmap at all"));
  ASSERT_TRUE(Variant(6, 4).save(folder.file("Lonely@2x.bmp"), "BMP"));

  const SkinPicture logo = LoadSkinPicture("Logo.bmp");
  ASSERT_FALSE(logo.isNull());
  EXPECT_EQ(logo.size(), QSize(6, 4));
  EXPECT_EQ(logo.image(), Base(6, 4));
  const QImage doubled = logo.doubled();
  ASSERT_EQ(doubled.size(), QSize(12, 8));
  EXPECT_EQ(doubled.devicePixelRatio(), 2.0);
  EXPECT_EQ(doubled.convertToFormat(QImage::Format_RGB32).pixel(3, 5), Variant(6, 4).pixel(3, 5));

  // No variant, or one that does not decode: the 1x bitmap alone, nothing breaks.
  EXPECT_FALSE(LoadSkinPicture("Plain.bmp").isNull());
  EXPECT_TRUE(LoadSkinPicture("Plain.bmp").doubled().isNull());
  EXPECT_FALSE(LoadSkinPicture("Odd.bmp").isNull());
  EXPECT_TRUE(LoadSkinPicture("Odd.bmp").doubled().isNull());
  // A variant without its 1x bitmap is no bitmap: the 1x bitmap gives the size.
  EXPECT_TRUE(LoadSkinPicture("Lonely.bmp").isNull());
  EXPECT_TRUE(LoadSkinPicture("").isNull());
}

TEST_F(SkinPictureFiles, ButtonAtRatioTwoShowsItsVariantAndKeepsTheOutlineOfTheMask) {
  // A round button: the 1x mask is a disc; its "variant" is that disc scaled up smoothly, whose grey
  // rim counts as inside. An outline built from it and scaled back would be off by pixels.
  const int w = 24, h = 16;
  const QImage mask = Picture(w, h, [&](int x, int y) {
    const double dx = (x + 0.5 - w / 2.0) / (w / 2.0), dy = (y + 0.5 - h / 2.0) / (h / 2.0);
    return dx * dx + dy * dy <= 1 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
  });
  ASSERT_TRUE(mask.save(folder.file("Mask.bmp"), "BMP"));
  ASSERT_TRUE(mask.scaled(2 * w, 2 * h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(folder.file("Mask@2x.bmp"), "BMP"));
  ASSERT_TRUE(Base(w, h).save(folder.file("N.bmp"), "BMP"));
  ASSERT_TRUE(Variant(w, h).save(folder.file("N@2x.bmp"), "BMP"));
  ASSERT_TRUE(test::WriteFile(ProfileFilePath(), "[BTN]\nLocation=3,4\nNormal=N.bmp\nMask=Mask.bmp\n"));

  CSkinView view;
  view.resize(60, 40);
  CSkinButton button;
  ASSERT_TRUE(AddSkinButton(&view, button, 1101, "BTN"));
  EXPECT_EQ(button.geometry(), QRect(3, 4, w, h));  // the 1x bitmap's size at every ratio
  EXPECT_EQ(button.mask(), CreateRegionFromMask(mask));

  QImage canvas = Canvas(QSize(w, h), 2);
  button.render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
  // Inside the outline, device pixel for device pixel the variant.
  const QImage variant = Variant(w, h);
  int compared = 0;
  for (int y = 0; y < 2 * h; ++y)
    for (int x = 0; x < 2 * w; ++x) {
      if (!button.mask().contains(QPoint(x / 2, y / 2))) continue;
      ++compared;
      ASSERT_EQ(canvas.pixel(x, y), variant.pixel(x, y)) << x << "," << y;
    }
  EXPECT_GT(compared, w * h * 2);
}

TEST(COffscreenDC, DrawsAtTheTargetsDevicePixels) {
  // Half a pixel of colour at (1, 1): on a surface of the target's device pixels it is exactly one
  // device pixel; a surface of logical pixels would smear it over a whole 2 x 2 block.
  QImage target = Canvas(QSize(6, 5), 2);
  {
    QPainter tp(&target);
    COffscreenDC off(tp, 4, 3, QPoint(1, 1));
    EXPECT_EQ(off.image().size(), QSize(8, 6));
    off.painter().fillRect(QRect(0, 0, 4, 3), Qt::white);
    off.painter().fillRect(QRectF(1, 1, 0.5, 0.5), QColor(0, 0, 200));
  }
  EXPECT_EQ(target.pixel(4, 4), qRgb(0, 0, 200));
  EXPECT_EQ(target.pixel(5, 5), qRgb(255, 255, 255));
  EXPECT_EQ(target.pixel(5, 4), qRgb(255, 255, 255));
  EXPECT_EQ(target.pixel(1, 1), qRgb(1, 2, 3));   // outside the surface
  EXPECT_EQ(target.pixel(2, 2), qRgb(255, 255, 255));
  EXPECT_EQ(target.pixel(9, 7), qRgb(255, 255, 255));
  EXPECT_EQ(target.pixel(10, 8), qRgb(1, 2, 3));
}

}  // namespace
}  // namespace tarsel

namespace tarsel {
namespace {

// Bitmaps decoded ahead of the first view: off the calling thread, handed out once, never a picture
// of a file that changed since.
class PrefetchedPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTranslationTableForTesting();
    caller_ = std::this_thread::get_id();
    SetPictureLoader([this](QImage& out, const QString& path) {
      (std::this_thread::get_id() == caller_ ? onCaller_ : onThreads_)++;
      QImage image(path);
      if (image.isNull()) return false;
      out = image;
      return true;
    });
  }
  void TearDown() override {
    DropPrefetchedPictures();
    SetPictureLoader({});
  }
  bool WaitDecoded(int count) {
    for (int i = 0; i < 5000 && onThreads_ < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return onThreads_ >= count;
  }
  test::ScopedProgramFolder folder;
  std::thread::id caller_;
  std::atomic<int> onCaller_{0}, onThreads_{0};
};

TEST_F(PrefetchedPictures, AreDecodedAsideHandedOutOnceAndNeverStale) {
  const QImage red = Picture(4, 3, [](int, int) { return qRgb(255, 0, 0); });
  const QImage blue = Picture(5, 2, [](int, int) { return qRgb(0, 0, 255); });
  QStringList paths;
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
    ASSERT_TRUE(red.save(folder.file(name), "BMP"));
    paths << folder.file(name);
  }
  PrefetchPictures(paths, 2);
  ASSERT_TRUE(WaitDecoded(3));
  // Made on the threads: the caller decodes nothing.
  EXPECT_EQ(LoadPictureFromPath(paths[0]).convertToFormat(QImage::Format_RGB32), red);
  EXPECT_EQ(onCaller_, 0);
  // Once: the next load reads the file again.
  EXPECT_EQ(LoadPictureFromPath(paths[0]).convertToFormat(QImage::Format_RGB32), red);
  EXPECT_EQ(onCaller_, 1);
  // A file written anew after it was decoded gives its new picture.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(blue.save(paths[1], "BMP"));
  EXPECT_EQ(LoadPictureFromPath(paths[1]).convertToFormat(QImage::Format_RGB32), blue);
  // What nobody took is forgotten.
  DropPrefetchedPictures();
  const int before = onCaller_;
  EXPECT_EQ(LoadPictureFromPath(paths[2]).convertToFormat(QImage::Format_RGB32), red);
  EXPECT_EQ(onCaller_, before + 1);
}

TEST_F(PrefetchedPictures, TheProfilesBitmapValuesOutsideTheSkippedSections) {
  ASSERT_TRUE(test::WriteFile(folder.file("Tarsel.INI"),
                              "[DSC_VIEW]\nBackground=skin\\Back.bmp\nMask=skin\\Mask.BMP\n"
                              "[BTN_CLOSE]\nNormal=skin\\Close.bmp\nToolTip=Close\nEnterSound=skin\\Hover.wav\n"
                              "[LIVE_VIEW]\nBackground=skin\\Live.bmp\n[BTN_LIVE_DV]\nNormal=skin\\Dv.bmp\n"
                              "[SPLASH]\nPicture=skin\\Back.bmp\nPhoto=skin\\Photo.jpg\n"));
  SetExecutableBaseNameForTesting("Tarsel");
  const QStringList paths = ProfileBitmapPaths({"LIVE_", "btn_live_"});
  SetExecutableBaseNameForTesting(QString());
  EXPECT_EQ(paths, (QStringList{folder.file("skin/Back.bmp"), folder.file("skin/Mask.BMP"),
                                folder.file("skin/Close.bmp"), folder.file("skin/Photo.jpg")}));
}

}  // namespace
}  // namespace tarsel
