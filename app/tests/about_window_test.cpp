#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFontMetrics>
#include <QHash>
#include <QLineEdit>
#include <QTest>

#include "tests/support/qt_picture_loader.h"
#include "app/about_window.h"
#include "app/version.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "skin/skin_bitmap.h"
#include "skin/view.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

TEST(AboutNotice, LineAndLinkMarks) {
  // Lines are 10 pixels per character wide, 10 tall plus 1 for each "g".
  auto measure = [](const QString& s) { return QSize(10 * int(s.size()), 10 + int(s.count('g'))); };
  struct Case {
    const char* copyRight;
    const char* text;
    int lines, widest, tallest, linkLine;
  } cases[] = {
      {R"(One\nTwo lines\n%UThird\n)", "One\nTwo lines\nThird\n", 3, 90, 10, 2},
      {"No marks at all", "No marks at all", 0, 0, 0, -1},
      {R"(Tail\nnot measured at all)", "Tail\nnot measured at all", 1, 40, 10, -1},
      {"dangling%U", "dangling", 0, 0, 0, 0},
      {"%U", "", 0, 0, 0, 0},
      {R"(50%u \t back\)", R"(50%u \t back\)", 0, 0, 0, -1},
      {R"(ggg\nx\n)", "ggg\nx\n", 2, 30, 13, -1},
      {R"(%Ua\n%Ub\n)", "a\nb\n", 2, 10, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copyRight);
    const NoticeLayout n = ParseNotice(QString::fromUtf8(c.copyRight), measure);
    EXPECT_EQ(n.text, QString::fromUtf8(c.text));
    EXPECT_EQ(n.lineCount, c.lines);
    EXPECT_EQ(n.widest, c.widest);
    EXPECT_EQ(n.tallest, c.tallest);
    EXPECT_EQ(n.linkLine, c.linkLine);
  }
}

class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallQtPictureLoader();
    QImage splash(400, 300, QImage::Format_RGB32);
    splash.fill(QColor(200, 220, 240));
    splash.save(folder.file("splash.bmp"), "BMP");
    test::WriteFile(folder.file("broken.bmp"), "BM not really");
    SetDesktopOpenerForTesting([this](const QString& url) {
      opened.append(url);
      return true;
    });
    InstallAboutWindow();
    EnableAboutWindow(true);
    owner.resize(500, 400);
    owner.show();
    SetAppMainWindow(&owner);
  }
  void TearDown() override {
    HideAboutWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetDesktopOpenerForTesting({});
    SetPictureLoader({});
    SetAppMainWindow(nullptr);
    EnableAboutWindow(true);
  }

  // The profile reader notices changes by size and time; give every version its own time.
  void WriteProfile(const QString& text) {
    static int generation = 0;
    const QString path = ProfileFilePath();
    test::WriteFile(path, text.toUtf8());
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime::currentDateTime().addSecs(++generation), QFileDevice::FileModificationTime);
  }

  CAboutWnd* Open(const QString& splashSection) {
    WriteProfile("[SPLASH]\n" + splashSection);
    ShowAboutWindow(&owner);
    return OpenedAboutWindow();
  }

  test::ScopedProgramFolder folder;
  QWidget owner;
  QStringList opened;
};

TEST_F(AboutTest, LayoutOfNoticeLinkAndBrand) {
  CAboutWnd* wnd = Open(R"(Background=splash.bmp
CopyRight=Line one\nSecond line is longer\n%U\n
CopyRightXY=7,40
LinkUrl=http://example.com/
Brand=Tarsel
)");
  ASSERT_NE(wnd, nullptr);
  EXPECT_TRUE(wnd->isVisible());
  EXPECT_EQ(wnd->size(), QSize(400, 300));
  EXPECT_EQ(wnd->noticeText(), "Line one\nSecond line is longer\n\n");

  const QFontMetrics fm(wnd->noticeFont(), wnd);
  const int widest = fm.size(0, "Second line is longer").width();
  const int tall = fm.size(0, "Line one").height();
  EXPECT_EQ(wnd->noticeOrigin(), QPoint(400 - widest - 15, 40));

  CHyperLink* link = wnd->link();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->text(), "http://example.com/");  // no TitleUrl: the address itself
  EXPECT_EQ(link->pos(), QPoint(400 - widest - 15, 40 + 2 * tall));
  EXPECT_TRUE(link->linkFont().underline());
  EXPECT_EQ(link->size(), QFontMetrics(link->linkFont(), link).size(Qt::TextSingleLine, link->text()));

  const QString version = QString(" V %1.%2.%3.%4").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionPatch).arg(kVersionBuild);
  EXPECT_EQ(wnd->brandText(), "Tarsel" + version);
  EXPECT_TRUE(wnd->brandLeft());
  EXPECT_EQ(wnd->brandRect().top(), 300 - 25);
  EXPECT_EQ(wnd->brandRect().left(), 28);
  EXPECT_EQ(wnd->brandRect().right(), 400 - 15 - 1);
}

TEST_F(AboutTest, TheNoticeFontIsTheFirstSizeThatFits) {
  CAboutWnd* wnd = Open("Background=splash.bmp\n");
  ASSERT_NE(wnd, nullptr);
  const QFont f = wnd->noticeFont();
  EXPECT_EQ(f.family(), "Arial");
  EXPECT_LT(f.pointSizeF(), 16.0);
  EXPECT_LE(QFontMetrics(f, wnd).size(0, "A").height(), 15);
  QFont bigger = f;
  bigger.setPointSizeF(f.pointSizeF() + 0.8);
  if (bigger.pointSizeF() < 15.3) {
    EXPECT_GT(QFontMetrics(bigger, wnd).size(0, "A").height(), 15);
  }
}

TEST_F(AboutTest, BrandLineHeightFollowsItsAlignment) {
  struct Case {
    const char* line;
    int above;
  } cases[] = {{"", 25}, {"Brand Align=Left", 25}, {"Brand Align=LEFT", 25},
               {"Brand Align=right", 80}, {"Brand Align=", 80}, {"Brand Align=centre", 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CAboutWnd* wnd = Open(QString("Background=splash.bmp\nBrand=X\n%1\n").arg(c.line));
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(wnd->brandRect().top(), 300 - c.above);
    HideAboutWindow();
  }
}

TEST_F(AboutTest, LinkOnlyWithMarkAndAddress) {
  struct Case {
    const char* section;
    bool link;
    const char* title;
  } cases[] = {
      {"CopyRight=a\\nb\\n\nLinkUrl=http://x.org/\n", false, ""},
      {"CopyRight=a\\n%Ub\\n\nLinkUrl=\n", false, ""},
      {"CopyRight=a\\n%Ub\\n\nLinkUrl=http://x.org/\nTitleUrl=Our site\n", true, "Our site"},
      {"CopyRight=%U\nLinkUrl=http://x.org/\n", true, "http://x.org/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    CAboutWnd* wnd = Open(QString("Background=splash.bmp\n") + c.section);
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(wnd->link() != nullptr, c.link);
    if (wnd->link()) {
      EXPECT_EQ(wnd->link()->text(), c.title);
    }
    HideAboutWindow();
  }
}

TEST_F(AboutTest, NoWindowWithoutAUsableBackgroundOrWhenDisabled) {
  for (const char* section : {"Background=\n", "Background=missing.bmp\n", "Background=broken.bmp\n", "Brand=X\n"}) {
    EXPECT_EQ(Open(section), nullptr) << section;
  }
  EnableAboutWindow(false);
  EXPECT_EQ(Open("Background=splash.bmp\n"), nullptr);
  EnableAboutWindow(true);
  EXPECT_NE(Open("Background=splash.bmp\n"), nullptr);
}

TEST_F(AboutTest, AnyKeyOrPressClosesTheWindowAndIsSwallowed) {
  QLineEdit edit(&owner);
  edit.show();
  ASSERT_NE(Open("Background=splash.bmp\n"), nullptr);
  QTest::keyClick(&edit, Qt::Key_A);
  EXPECT_EQ(OpenedAboutWindow(), nullptr);
  EXPECT_EQ(edit.text(), "");  // the press went nowhere
  QTest::keyClick(&edit, Qt::Key_B);
  EXPECT_EQ(edit.text(), "b");  // closed: keys flow again

  // A press on the window itself, and a second logo click while open, both just close it.
  CAboutWnd* wnd = Open("Background=splash.bmp\n");
  ASSERT_NE(wnd, nullptr);
  QTest::mouseClick(wnd, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(OpenedAboutWindow(), nullptr);
  ASSERT_NE(Open("Background=splash.bmp\n"), nullptr);
  QTest::mousePress(&owner, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(OpenedAboutWindow(), nullptr);
  ShowAboutWindow(&owner);
  EXPECT_NE(OpenedAboutWindow(), nullptr);  // a later click opens it again
}

TEST_F(AboutTest, ClickingTheLinkOpensThePageThenCloses) {
  struct Case {
    const char* url;
    QStringList opened;
  } cases[] = {
      {"http://example.com/a b", {"http://example.com/a%20b"}},
      {"www.example.com", {"http://www.example.com"}},
      {"just some words", {}},
      {"file:///usr/bin/env", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    opened.clear();
    CAboutWnd* wnd = Open(QString("Background=splash.bmp\nCopyRight=%U\nCopyRightXY=0,0\nLinkUrl=%1\n").arg(c.url));
    ASSERT_NE(wnd, nullptr);
    ASSERT_NE(wnd->link(), nullptr);
    QTest::mouseClick(wnd->link(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(wnd->link()->isVisited());
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(OpenedAboutWindow(), wnd);  // the page opens first
    QCoreApplication::processEvents();
    EXPECT_EQ(OpenedAboutWindow(), nullptr);
  }
}

// Right and middle clicks on the link belong to the link: they neither open the page nor close the
// window (passed on to the window, they would close it).
TEST_F(AboutTest, OtherButtonsOnTheLinkDoNothing) {
  CAboutWnd* wnd = Open("Background=splash.bmp\nCopyRight=%U\nCopyRightXY=0,0\nLinkUrl=http://x.org/\n");
  ASSERT_NE(wnd, nullptr);
  ASSERT_NE(wnd->link(), nullptr);
  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    QTest::mouseClick(wnd->link(), button, {}, QPoint(2, 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(OpenedAboutWindow(), wnd) << button;
    EXPECT_FALSE(wnd->link()->isVisited()) << button;
  }
  EXPECT_TRUE(opened.isEmpty());
  // A right click beside the link still closes the window.
  QTest::mouseClick(wnd, Qt::RightButton, {}, QPoint(300, 250));
  EXPECT_EQ(OpenedAboutWindow(), nullptr);
}

// The colour the link's text is drawn in, read back from the link's own pixels: the link alone is
// rendered onto a transparent image, so whatever lies under it (the splash, the notice text, or the
// uninitialised memory a grab returns where the link reaches past the window's edge) cannot be
// mistaken for its text. Antialiased edges are partly transparent; the underline and the stems are
// fully covered and carry the pen's colour. Invalid when the link drew nothing opaque.
QColor DrawnTextColour(CHyperLink* link) {
  QImage img(link->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  link->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
  QHash<QRgb, int> counts;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (qAlpha(c) == 255) ++counts[c];
    }
  QRgb best = 0;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) {
      most = it.value();
      best = it.key();
    }
  return most > 0 ? QColor::fromRgb(best) : QColor();
}

TEST_F(AboutTest, LinkColours) {
  CAboutWnd* wnd = Open("Background=splash.bmp\nCopyRight=%U\nCopyRightXY=0,0\nLinkUrl=http://x.org/\n");
  ASSERT_NE(wnd, nullptr);
  CHyperLink* link = wnd->link();
  ASSERT_NE(link, nullptr);
  // With the notice's widest line empty the link starts 15 pixels left of the window's right edge
  // and reaches past it: only its own pixels tell its colour. A link that paints in one fixed colour
  // instead of its current one fails below.
  EXPECT_GT(link->geometry().right(), wnd->width());
  EXPECT_EQ(link->TextColor(), QColor(0, 0, 0));
  EXPECT_EQ(CHyperLink::VisitedColor(), QColor(255, 128, 64));
  EXPECT_EQ(CHyperLink::HoverColor(), QColor(255, 0, 0));
  QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), link->mapToGlobal(QPointF(2, 2)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  EXPECT_EQ(DrawnTextColour(link), QColor(0, 0, 0));
  QCoreApplication::sendEvent(link, &move);
  EXPECT_TRUE(CHyperLink::IsHovering());
  // Drawn in red while the pointer rests on it, back to black when it leaves.
  EXPECT_EQ(link->TextColor(), QColor(255, 0, 0));
  EXPECT_EQ(DrawnTextColour(link), QColor(255, 0, 0));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(link, &leave);
  EXPECT_FALSE(CHyperLink::IsHovering());
  EXPECT_EQ(link->TextColor(), QColor(0, 0, 0));
  EXPECT_EQ(DrawnTextColour(link), QColor(0, 0, 0));
}

}  // namespace
}  // namespace tarsel
