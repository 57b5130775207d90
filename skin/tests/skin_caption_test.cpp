/*
 * Drives skin buttons and view captions from a temporary profile and translation table, then
 * judges the result by counting pixels in off-screen renderings. The fixture supplies a program
 * folder, a plain 200x40 bitmap and a parent view; a test writes the profile and, where it needs
 * one, translate.txt before it creates the control that reads them. The translation table is
 * shared by the whole process and read once, so it is reset around each test and again whenever
 * the file changes after a lookup.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <cstdlib>

#include "platform/paths.h"
#include "platform/sound.h"
#include "skin/accessibility.h"
#include "skin/skin_button.h"
#include "skin/skin_caption.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/support/qt_picture_loader.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// The bitmap is filled with this one colour and serves both looks, so a pixel in a rendered button
// that differs from it is caption ink. The checks with tolerance 0 rely on BMP keeping the colour
// exactly.
const QColor kFill(240, 240, 240);
// Colour references (0x00BBGGRR): normal dark blue, pushed dark red.
constexpr int kNormalRef = 0x00800000;   // rgb(0, 0, 128)
constexpr int kPushedRef = 0x00000080;   // rgb(128, 0, 0)

// The buttons are locals of the tests, so they are destroyed before the fixture's view.
class SkinCaptions : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallQtPictureLoader();
    SetSoundHandlerForTesting([](const QString&) {});
    // An earlier test in the same process may have left the table loaded, and then this test's
    // translate.txt would never be opened.
    ResetTranslationTableForTesting();
    QImage normal(200, 40, QImage::Format_RGB32);
    normal.fill(kFill);
    normal.save(folder.file("n.bmp"), "BMP");
    view.resize(400, 200);
  }
  void TearDown() override {
    SetSoundHandlerForTesting({});
    SetPictureLoader({});
    ResetTranslationTableForTesting();
  }
  // Writes the [BTN] section with both colours as decimal numbers, 8388608 and 128. `extra`
  // follows the last key directly, so its lines continue [BTN] unless they open a section of their
  // own.
  void Profile(const QString& extra) {
    test::WriteFile(ProfileFilePath(),
                    QStringLiteral("[BTN]\nLocation=0,0\nNormal=n.bmp\nPushed=n.bmp\nCaption=Record video\n"
                                   "CaptionRect=40,0,150,40\nCaptionFont=DejaVu Sans\nCaptionSize=14\n"
                                   "CaptionAlign=left\nCaptionColor=%1\nCaptionPushedColor=%2\nCaptionPushShift=0,2\n")
                            .arg(kNormalRef)
                            .arg(kPushedRef)
                            .toUtf8() +
                        extra.toUtf8());
  }
  QImage Paint(CSkinButton& b) {
    QImage img(b.size(), QImage::Format_RGB32);
    // White shows through wherever the button paints nothing, and since it differs from the fill,
    // the exact background counts fail there too. The empty render flags leave out the window
    // background and child widgets.
    img.fill(Qt::white);
    b.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    return img;
  }
  // Pixels within `tolerance` of `c` inside `area`.
  static int Count(const QImage& img, const QRect& area, const QColor& c, int tolerance = 40) {
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside, hence `<=`: QRect(0, 0, 40,
    // 40) visits 0 to 39 both ways, 1600 pixels. The tolerance applies to each channel separately,
    // so soft glyph edges count as ink only when they are close to the full colour.
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor p = img.pixelColor(x, y);
        if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
            std::abs(p.blue() - c.blue()) <= tolerance)
          ++n;
      }
    return n;
  }

  // Declared before the view so that it is destroyed after it.
  test::ScopedProgramFolder folder;
  CSkinView view;
};

// The bitmaps carry no caption: the program writes it, in the table's language, inside its box.
TEST_F(SkinCaptions, TheCaptionIsWrittenInTheLanguageOfTheTable) {
  Profile("");
  CSkinButton english;
  ASSERT_TRUE(AddSkinButton(&view, english, 1003, "BTN"));
  EXPECT_EQ(english.caption().Shown(), "Record video");
  const QImage en = Paint(english);

  test::WriteFile(folder.file("translate.txt"), "\"Record video\" = \"Video aufnehmen\"\n");
  // The English lookup marked the table as loaded although no file existed, so without this reset
  // the new file would be ignored.
  ResetTranslationTableForTesting();
  CSkinButton german;
  ASSERT_TRUE(AddSkinButton(&view, german, 1003, "BTN"));
  EXPECT_EQ(german.caption().Shown(), "Video aufnehmen");
  EXPECT_EQ(AccessibleNameOf(&german), "Video aufnehmen");  // no tooltip: the caption names it
  const QImage de = Paint(german);

  const QRect box(40, 0, 150, 40);
  const QColor ink(0, 0, 128);
  // A threshold of 20 shows that text was drawn without depending on exact glyph shapes, which
  // vary with the installed fonts.
  EXPECT_GT(Count(en, box, ink), 20);   // text in the caption colour
  EXPECT_GT(Count(de, box, ink), 20);
  EXPECT_NE(en, de);                    // and it is another text
  // Nothing is written outside the caption's box.
  EXPECT_EQ(Count(de, QRect(0, 0, 40, 40), kFill, 0), 40 * 40);
}

// The parser accepts an empty right-hand side and TranslateText returns it as an empty string, so
// the fallback to English has to come from the caption and not from the table.
TEST_F(SkinCaptions, AnEmptyTranslationKeepsTheEnglishCaption) {
  Profile("");
  test::WriteFile(folder.file("translate.txt"), "\"Record video\" = \"\"\n");
  CSkinButton b;
  ASSERT_TRUE(AddSkinButton(&view, b, 1003, "BTN"));
  EXPECT_EQ(b.caption().Shown(), "Record video");
  EXPECT_GT(Count(Paint(b), QRect(40, 0, 150, 40), QColor(0, 0, 128)), 20);
}

// A translation longer than the box gets a smaller font and then an ellipsis: it never runs over
// the icon beside it or out of the button.
TEST_F(SkinCaptions, ALongTranslationStaysInsideItsBox) {
  Profile("");
  // One word without spaces, so breaking the line between words cannot make it fit.
  test::WriteFile(folder.file("translate.txt"),
                  "\"Record video\" = \"Videoaufzeichnungsvorgangsbeginnbestaetigungsschaltflaeche\"\n");
  CSkinButton b;
  ASSERT_TRUE(AddSkinButton(&view, b, 1003, "BTN"));
  const QImage img = Paint(b);
  // The box spans columns 40 to 189, which leaves 190 to 199 as the strip to its right; all 400
  // pixels must still be exactly the fill.
  EXPECT_EQ(Count(img, QRect(190, 0, 10, 40), kFill, 0), 10 * 40) << "text beyond the box";
  EXPECT_EQ(Count(img, QRect(0, 0, 40, 40), kFill, 0), 40 * 40);
  // Without this check a caption that drew nothing at all would pass the two above.
  EXPECT_GT(Count(img, QRect(40, 0, 150, 40), QColor(0, 0, 128)), 20);
}

TEST_F(SkinCaptions, EachLookHasItsColourAndThePushedCaptionMoves) {
  Profile("");
  CSkinButton b;
  ASSERT_TRUE(AddSkinButton(&view, b, 1003, "BTN"));
  view.show();
  // Rendered before the press, because the same button supplies both images.
  const QImage normal = Paint(b);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers the press before it returns, so the pushed state can be checked at once. No
  // release follows, which keeps the button down for the second rendering.
  QCoreApplication::sendEvent(&b, &press);
  ASSERT_TRUE(b.isPushed());
  const QImage pushed = Paint(b);
  const QRect box(40, 0, 150, 40);
  EXPECT_GT(Count(pushed, box, QColor(128, 0, 0)), 20);
  // Blending the pushed ink with the fill keeps red at 128 or more, while a match with blue allows
  // at most 20. Soft edges therefore cannot be mistaken for the normal colour, and the count can
  // be exactly zero.
  EXPECT_EQ(Count(pushed, box, QColor(0, 0, 128), 20), 0);
  EXPECT_EQ(Count(normal, box, QColor(128, 0, 0), 20), 0);
  // Two pixels lower: the first row with ink moves down by the shift.
  auto firstInkRow = [&](const QImage& img) {
    // Scans only the box's columns, 40 to 189, from the top. Two blank images would give -1 and an
    // expected 1, so they do not pass as equal.
    for (int y = 0; y < img.height(); ++y)
      for (int x = 40; x < 190; ++x)
        if (img.pixelColor(x, y) != kFill) return y;
    return -1;
  };
  EXPECT_EQ(firstInkRow(pushed), firstInkRow(normal) + 2);
}

TEST_F(SkinCaptions, ViewCaptionsAreTranslatedAndLetTheMouseThrough) {
  // LIVE_VIEW has a caption but no CaptionRect, for the null case below.
  test::WriteFile(ProfileFilePath(), "[DSC_VIEW]\nCaption=Camera disk and album\nCaptionRect=67,32,240,18\n"
                                     "CaptionSize=12\nCaptionColor=16777215\n[LIVE_VIEW]\nCaption=Live camera\n");
  test::WriteFile(folder.file("translate.txt"), "\"Camera disk and album\" = \"Kameralaufwerk und Album\"\n");
  CSkinCaptionLabel* label = AddViewCaption(&view, "DSC_VIEW");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->geometry(), QRect(67, 32, 240, 18));
  // A press on the caption has to reach the view beneath, whose mousePressEvent starts moving the
  // window.
  EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(AccessibleNameOf(label), "Kameralaufwerk und Album");
  EXPECT_EQ(AddViewCaption(&view, "LIVE_VIEW"), nullptr);  // no box: nothing
  EXPECT_EQ(AddViewCaption(&view, "NOWHERE"), nullptr);
}

}  // namespace
}  // namespace tarsel
