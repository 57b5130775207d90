// The shipped skin on screens above 100 %: every bitmap has a double-resolution variant drawn from
// the same art, and a button drawn at 200 % is as sharp, per device pixel, as at 100 % (its
// caption, which the program writes at run time, and its bitmap's own edges alike).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QPainter>

#include "platform/paths.h"
#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "skin/skin_button.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/support/sharpness.h"
#include "tools/skingen/art.h"
#include "tools/skingen/skin_check.h"
#include "tools/skingen/skin_layout.h"
#include "tools/skingen/tests/shipped_skin.h"

namespace tarsel::skingen {
namespace {


// The share of 2 x 2 blocks of `doubled` that are not one colour. A 1x picture with every pixel
// doubled has none; a picture drawn at twice the detail has them wherever it has edges.
double DetailBelowOnePixel(const QImage& doubled) {
  const QImage img = doubled.convertToFormat(QImage::Format_RGB32);
  int mixed = 0, blocks = 0;
  for (int y = 0; y + 1 < img.height(); y += 2)
    for (int x = 0; x + 1 < img.width(); x += 2) {
      const QRgb p = img.pixel(x, y);
      ++blocks;
      if (img.pixel(x + 1, y) != p || img.pixel(x, y + 1) != p || img.pixel(x + 1, y + 1) != p) ++mixed;
    }
  return blocks ? double(mixed) / blocks : 0;
}

TEST(ShippedSkinHiDpi, EveryBitmapHasAVariantDrawnAtTwiceTheDetail) {
  int checked = 0;
  for (const ProfileKey& k : ProfileKeys()) {
    if (k.syntax != Syntax::kBitmap) continue;
    const QString value = GetPrivateProfileString(kProfile, k.section, k.key);
    if (value.isEmpty()) continue;
    SCOPED_TRACE(QStringLiteral("[%1] %2=%3").arg(k.section, k.key, value).toStdString());
    const QString path = SkinPath(kFolder, value);
    const QImage base = Load(path);
    const QImage doubled = Load(DoubleResolutionPath(path));
    ASSERT_FALSE(base.isNull());
    ASSERT_FALSE(doubled.isNull()) << "no double-resolution variant";
    ASSERT_EQ(doubled.size(), base.size() * 2);
    ++checked;
    EXPECT_GT(DetailBelowOnePixel(doubled), 0.0) << "every pixel of the 1x bitmap doubled";
    if (k.key.compare(QLatin1String("Mask"), Qt::CaseInsensitive) == 0) {
      // A mask keeps to its two colours at every size (a grey rim would be inside the outline), and
      // it is the same outline: a pixel of the 1x mask is inside where most of its four are.
      const QImage d = doubled.convertToFormat(QImage::Format_RGB32), m = base.convertToFormat(QImage::Format_RGB32);
      int grey = 0, disagree = 0;
      for (int y = 0; y < d.height(); ++y)
        for (int x = 0; x < d.width(); ++x)
          if ((d.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF && (d.pixel(x, y) & 0xFFFFFF) != 0) ++grey;
      for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x) {
          int insideOfFour = 0;
          for (const QPoint q : {QPoint(2 * x, 2 * y), QPoint(2 * x + 1, 2 * y), QPoint(2 * x, 2 * y + 1), QPoint(2 * x + 1, 2 * y + 1)})
            insideOfFour += (d.pixel(q) & 0xFFFFFF) != 0xFFFFFF;
          const bool inside = (m.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
          if (insideOfFour != 2 && inside != (insideOfFour > 2)) ++disagree;
        }
      EXPECT_EQ(grey, 0);
      EXPECT_LE(disagree, (m.width() + m.height()) / 8) << "the outline of the variant is another";
      continue;
    }
    // Not the 1x picture made larger: scaled smoothly its edges would be softer, reduced to the 1x
    // grid about 0.6 as steep (the steps across vertical edges: small text at 100 % has its
    // horizontal edges snapped to whole pixels).
    const double baseSharpness = test::EdgeSharpness(base, QRegion(), test::Steps::kAcrossVerticalEdges);
    if (baseSharpness > 0) {
      EXPECT_GE(test::EdgeSharpness(test::ReduceByTwo(doubled), QRegion(), test::Steps::kAcrossVerticalEdges),
                0.7 * baseSharpness);
    }
    // The same art in the same place: made small again it is close to the 1x picture.
    const QImage small = test::ReduceByTwo(doubled);
    double diff = 0;
    const QImage b = base.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x) {
        const QRgb p = b.pixel(x, y), q = small.pixel(x, y);
        diff += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
      }
    EXPECT_LT(diff / (3.0 * b.width() * b.height()), 16.0);
  }
  EXPECT_GT(checked, 40);
}

TEST(ShippedSkinHiDpi, VariantsThatDoNotFitAreReported) {
  // A copy of the skin whose variants are broken in the ways a hand-made skin breaks them.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + "/";
  ASSERT_TRUE(QFile::copy(kProfile, folder + "Tarsel.INI"));
  ASSERT_TRUE(QDir().mkpath(folder + "skin"));
  QDir skin(kFolder + "skin");
  for (const QString& name : skin.entryList(QDir::Files)) ASSERT_TRUE(QFile::copy(skin.filePath(name), folder + "skin/" + name));
  const QString normal = SkinPath(folder, GetPrivateProfileString(kProfile, "BTN_CLOSE", "Normal"));
  const QString hovered = SkinPath(folder, GetPrivateProfileString(kProfile, "BTN_CLOSE", "Hovered"));
  const QString pushed = SkinPath(folder, GetPrivateProfileString(kProfile, "BTN_CLOSE", "Pushed"));
  QFile::remove(DoubleResolutionPath(normal));
  ASSERT_TRUE(Load(normal).save(DoubleResolutionPath(normal), "BMP"));  // 1x size
  QFile::remove(DoubleResolutionPath(hovered));
  ASSERT_TRUE(QFile(DoubleResolutionPath(hovered)).open(QIODevice::WriteOnly));  // empty file
  QFile::remove(DoubleResolutionPath(pushed));                                   // missing: allowed
  const QStringList problems = CheckSkin(folder + "Tarsel.INI", folder, Load);
  auto reported = [&](const QString& key, const QString& what) {
    for (const QString& p : problems)
      if (p.startsWith("[BTN_CLOSE] " + key + "=") && p.contains(what)) return true;
    return false;
  };
  EXPECT_TRUE(reported("Normal", "not twice")) << problems.join('\n').toStdString();
  EXPECT_TRUE(reported("Hovered", "does not load")) << problems.join('\n').toStdString();
  EXPECT_FALSE(reported("Pushed", "@2x")) << problems.join('\n').toStdString();
  EXPECT_EQ(problems.size(), 2) << problems.join('\n').toStdString();
}

// Shipped buttons as the program draws them, on a view, at a device pixel ratio.
class ShippedButtons : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef TARSEL_SKINGEN_HAVE_IMAGING
    InstallPictureLoaders();
#endif
    SetProgramFolderForTesting(kFolder);
    SetExecutableBaseNameForTesting(QStringLiteral("Tarsel"));
    ResetTranslationTableForTesting();
  }
  void TearDown() override {
    SetProgramFolderForTesting(QString());
    SetExecutableBaseNameForTesting(QString());
    ResetTranslationTableForTesting();
  }

  static QImage Render(QWidget& widget, qreal ratio) {
    QImage canvas(QSize(int(std::ceil(widget.width() * ratio)), int(std::ceil(widget.height() * ratio))),
                  QImage::Format_RGB32);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::magenta);
    widget.render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
    return canvas;
  }
};

TEST_F(ShippedButtons, AtTwoHundredPercentCaptionsAndBitmapsAreAsSharpAsAtOneHundred) {
  int captions = 0;
  for (const ButtonSection& b : ButtonSections()) {
    SCOPED_TRACE(b.section);
    CSkinView view;
    view.resize(kViewWidth, kViewHeight);
    CSkinButton button;
    ASSERT_TRUE(AddSkinButton(&view, button, 1000, QString::fromLatin1(b.section)));
    const QImage one = Render(button, 1), two = Render(button, 2);
    ASSERT_EQ(two.size(), one.size() * 2);
    // The bitmap's own edges: the button without its caption box, and a round button only inside
    // its circle (the outline's staircase is as hard at every ratio and would hide a blur).
    QRect whole(QPoint(0, 0), button.size());
    if (IsRound(b.art.shape)) {
      const int in = int(std::ceil(whole.width() * 0.15));
      whole.adjust(in, in, -in, -in);
    }
    const QRect captionBox = button.caption().IsEmpty() ? QRect() : ButtonCaptionStyle(b.art).rect & whole;
    // The picture at 200 % is reduced to the 100 % grid (each pixel the mean of its four): a caption
    // or bitmap drawn at 200 % from a 100 % picture made larger shows softer edges there (about 0.6 of
    // the sharp ones), a sharp one the same edges as at 100 %.
    const QRegion bitmapArea = QRegion(whole).subtracted(captionBox);
    const double bitmapOne = test::EdgeSharpness(one, bitmapArea);
    const double bitmapTwo = test::EdgeSharpness(test::ReduceByTwo(two), bitmapArea);
    ASSERT_GT(bitmapOne, 0);
    EXPECT_NEAR(bitmapTwo / bitmapOne, 1.0, 0.10) << "bitmap edges: " << bitmapOne << " at 100 %, " << bitmapTwo << " at 200 %";
    if (captionBox.isEmpty()) continue;
    ++captions;
    // Across the glyphs' vertical edges: their horizontal ones are snapped to whole pixels at 100 %.
    const double textOne = test::EdgeSharpness(one, captionBox, test::Steps::kAcrossVerticalEdges);
    const double textTwo = test::EdgeSharpness(test::ReduceByTwo(two), captionBox, test::Steps::kAcrossVerticalEdges);
    ASSERT_GT(textOne, 0);
    EXPECT_NEAR(textTwo / textOne, 1.0, 0.10) << "caption edges: " << textOne << " at 100 %, " << textTwo << " at 200 %";
  }
  EXPECT_GT(captions, 5);
}

TEST_F(ShippedButtons, WithoutVariantsAButtonStillFillsItsPlaceAtEveryRatio) {
  // A skin of 1x bitmaps only (a hand-made or older skin): scaled up, still whole.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + "/";
  ASSERT_TRUE(QFile::copy(kProfile, folder + "Tarsel.INI"));
  ASSERT_TRUE(QDir().mkpath(folder + "skin"));
  QDir skin(kFolder + "skin");
  for (const QString& name : skin.entryList(QDir::Files))
    if (!name.contains("@2x")) {
      ASSERT_TRUE(QFile::copy(skin.filePath(name), folder + "skin/" + name));
    }
  SetProgramFolderForTesting(folder);
  for (const ButtonSection& b : ButtonSections()) {
    SCOPED_TRACE(b.section);
    CSkinView view;
    view.resize(kViewWidth, kViewHeight);
    CSkinButton button;
    ASSERT_TRUE(AddSkinButton(&view, button, 1000, QString::fromLatin1(b.section)));
    EXPECT_TRUE(button.pictureOf(CSkinButton::Look::Normal).doubled().isNull());
    const QImage one = Render(button, 1).convertToFormat(QImage::Format_RGB32);
    for (const qreal ratio : {1.25, 1.5, 2.0, 3.5}) {
      const QImage big = Render(button, ratio).convertToFormat(QImage::Format_RGB32);
      // Nothing left undrawn inside the outline, and made small again it is the 1x button.
      const QImage small = big.scaled(one.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      double diff = 0;
      int pixels = 0;
      for (int y = 1; y + 1 < one.height(); ++y)
        for (int x = 1; x + 1 < one.width(); ++x) {
          const QRect around(x - 1, y - 1, 3, 3);
          if (!button.mask().isEmpty() && button.mask().intersected(around) != QRegion(around)) continue;
          const QRgb p = one.pixel(x, y), q = small.pixel(x, y);
          diff += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
          ++pixels;
        }
      ASSERT_GT(pixels, 0);
      EXPECT_LT(diff / (3.0 * pixels), 16.0) << "at " << ratio;
      for (int y = 0; y < big.height(); y += 3)
        for (int x = 0; x < big.width(); x += 3)
          if (const QRect around(int(x / ratio) - 1, int(y / ratio) - 1, 3, 3);
              button.mask().isEmpty() || button.mask().intersected(around) == QRegion(around)) {
            ASSERT_NE(big.pixel(x, y), qRgb(255, 0, 255)) << "undrawn at " << ratio << ": " << x << "," << y;
          }
    }
  }
}

}  // namespace
}  // namespace tarsel::skingen
