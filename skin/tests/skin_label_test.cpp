#include <gtest/gtest.h>

#include <QFontInfo>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QWidget>

#include "platform/paths.h"
#include "skin/skin_label.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

class SkinLabelTest : public testing::Test {
 protected:
  void Write(const QByteArray& text) { ASSERT_TRUE(test::WriteFile(ProfileFilePath(), text)); }
  test::ScopedProgramFolder prog_;
  QWidget parent_;
};

TEST_F(SkinLabelTest, DressedFromItsSection) {
  const QString longName = QStringLiteral("Liberation Sans Narrow Condensed Extra");  // 38 characters
  Write("[TEXT_DSC_STATUS]\n"
        "LabelRect=10,20,200,18\n"
        "FontName=" + longName.toUtf8() + "\n"
        "FontSize=16\n"
        "FontColor=255\n"
        "BackColor=16711680\n"
        "DefaultText=Ready\n");
  CSkinLabel label;
  ASSERT_TRUE(label.Create(&parent_, 1025));
  EXPECT_EQ(label.parentWidget(), &parent_);
  EXPECT_EQ(label.id(), 1025);
  EXPECT_TRUE(label.text().isEmpty());
  EXPECT_TRUE(label.geometry().isEmpty());
  EXPECT_EQ(label.alignment(), Qt::AlignCenter);
  ASSERT_TRUE(label.LoadSkin("TEXT_DSC_STATUS"));
  EXPECT_EQ(label.geometry(), QRect(10, 20, 200, 18));
  EXPECT_EQ(label.font().family(), longName.left(31));
  EXPECT_EQ(label.font().weight(), QFont::Weight(500));
  EXPECT_EQ(label.text(), QString("Ready"));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(label.palette().color(QPalette::Window), QColor(0, 0, 255));
  EXPECT_TRUE(label.autoFillBackground());
}

TEST_F(SkinLabelTest, DefaultsAndMissingRectangle) {
  Write("[A]\nLabelRect=1,2,3,4\n[B]\nFontName=Arial\nDefaultText=x\n[C]\nLabelRect=1,2,x,4\n");
  CSkinLabel a;
  a.Create(&parent_, 1026);
  ASSERT_TRUE(a.LoadSkin("A"));
  EXPECT_EQ(a.palette().color(QPalette::WindowText), QColor(0, 0, 0));
  EXPECT_EQ(a.palette().color(QPalette::Window), QColor(255, 255, 255));
  EXPECT_TRUE(a.text().isEmpty());
  for (const char* section : {"B", "C", "NONE"}) {
    CSkinLabel label;
    label.Create(&parent_, 1);
    const QFont before = label.font();
    EXPECT_FALSE(label.LoadSkin(section)) << section;
    EXPECT_TRUE(label.geometry().isEmpty()) << section;
    EXPECT_TRUE(label.text().isEmpty()) << section;
    EXPECT_EQ(label.font(), before) << section;
  }
}

TEST(MakeSkinFont, SizeIsTheCharacterCellHeight) {
  for (int cell : {12, 14, 20, 32}) {
    const QFont font = MakeSkinFont(QStringLiteral("DejaVu Sans"), cell);
    EXPECT_NEAR(QFontMetrics(font).height(), cell, 1) << cell;
  }
}

// The running figures of a recording come about thirty times a second: the label is painted (its text
// laid out) once for each new text and not at all for a text it already shows, and what it shows
// then is the new text. Caught: a label that repaints on every status call, or one that keeps drawing
// an earlier text.
TEST_F(SkinLabelTest, StatusTextIsLaidOutOnlyWhenItChanges) {
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  parent_.resize(400, 60);
  CSkinLabel label;
  ASSERT_TRUE(label.Create(&parent_, 1026));
  label.setGeometry(10, 10, 380, 26);
  parent_.show();
  QApplication::processEvents();
  label.installEventFilter(&counter);

  const QStringList texts{"Captured 1 frames (0 dropped) 0.0sec", "Captured 2 frames (0 dropped) 0.0sec"};
  QList<QImage> shown;
  for (const QString& text : texts) {
    const int before = counter.paints;
    for (int i = 0; i < 5; ++i) {  // the same figures again on the next ticks
      label.ShowStatus(text);
      QApplication::processEvents();
    }
    EXPECT_EQ(counter.paints, before + 1) << qPrintable(text);
    EXPECT_EQ(label.text(), text);
    shown << label.grab().toImage();
  }
  EXPECT_NE(shown[0], shown[1]) << "the second text is not what the label shows";
}

}  // namespace
}  // namespace tarsel
