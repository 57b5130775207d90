/*
 * Runs skin buttons through their whole life: set up from a profile section, hovered, pressed,
 * disabled and painted. The fixture writes pictures and sounds into the program folder and puts a
 * recorder in place of the sound player. A test then writes a section, lets AddSkinButton read it,
 * and sends mouse events straight to the button. Sounds and commands go into one shared log, which
 * makes their order visible. Commands are posted, so a test delivers the view's posted events
 * before it looks at them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "tests/support/qt_picture_loader.h"
#include "platform/paths.h"
#include "platform/sound.h"
#include "skin/skin_bitmap.h"
#include "skin/skin_button.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

using test::ScopedProgramFolder;
using test::WriteFile;

// The view records commands and the order in which sounds and commands happen.
class ClickView : public CSkinView {
 public:
  QStringList* log = nullptr;
  QList<int> commands;
  bool OnCommand(int id) override {
    commands.append(id);
    if (log) log->append(QStringLiteral("command %1").arg(id));
    return true;
  }
};

QImage Solid(QSize size, QColor color) {
  QImage img(size, QImage::Format_RGB32);
  img.fill(color);
  return img;
}

class SkinButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallQtPictureLoader();
    // Keeps what follows the last slash, so the log does not depend on where the program folder
    // lies.
    SetSoundHandlerForTesting([this](const QString& path) { log.append("sound " + path.section('/', -1)); });
    ResetTranslationTableForTesting();
    // One plain colour per look, so a single pixel tells which bitmap was drawn.
    Solid({40, 20}, Qt::red).save(folder.file("n.bmp"), "BMP");
    Solid({40, 20}, Qt::green).save(folder.file("h.bmp"), "BMP");
    Solid({40, 20}, Qt::blue).save(folder.file("p.bmp"), "BMP");
    Solid({40, 20}, Qt::gray).save(folder.file("d.bmp"), "BMP");
    // Starts like a BMP but does not decode, which tests another failure than a missing file.
    WriteFile(folder.file("bad.bmp"), "BM this is not a bitmap");
    WriteFile(folder.file("enter.wav"), Wave());
    WriteFile(folder.file("click.wav"), Wave());
    view.resize(200, 100);
    view.log = &log;
  }
  void TearDown() override {
    // The handler captures this fixture, so it must be gone before the fixture is destroyed.
    SetSoundHandlerForTesting({});
    SetPictureLoader({});
    ResetTranslationTableForTesting();
  }

  // Only the RIFF WAVE header matters here: the sound handler stands in for the player.
  static QByteArray Wave() { return QByteArray("RIFF\x04\0\0\0WAVE", 12); }

  void WriteProfile(const QString& section, const QString& body) {
    WriteFile(ProfileFilePath(), ("[" + section + "]\n" + body).toUtf8());
  }

  // A complete button at (10, 20) with all four looks and both sounds.
  void MakeFullButton() {
    WriteProfile("BTN", "Location=10,20\nNormal=n.bmp\nHovered=h.bmp\nPushed=p.bmp\nDisabled=d.bmp\n"
                        "EnterSound=enter.wav\nClickSound=click.wav\nToolTip=Close\n");
    ASSERT_TRUE(AddSkinButton(&view, button, 1101, "BTN"));
    ShowView();
  }

  // Lets the window system's own enter and leave events pass before the test makes its own.
  void ShowView() {
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(10);
  }

  void Hover() {
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 25), QPointF(15, 25));
    QCoreApplication::sendEvent(&button, &enter);
    // Hovering may be noticed later than the enter event, so this waits in steps of 5 ms, at most
    // 100 times, and stops as soon as the button reports it. Running out of time is no failure
    // here; the caller's own checks find it.
    for (int i = 0; i < 100 && !button.isHovered(); ++i) QTest::qWait(5);
  }

  QColor PaintedColor() {
    QImage target(button.size(), QImage::Format_RGB32);
    // White is none of the four look colours, so a button that draws nothing is noticed. The empty
    // render flags leave out the window background, which could otherwise hide that.
    target.fill(Qt::white);
    button.render(&target, QPoint(), QRegion(), QWidget::RenderFlags());
    return target.pixelColor(5, 5);
  }

  ScopedProgramFolder folder;
  ClickView view;
  // Declared after the view so that it is destroyed first and takes itself off the view's list of
  // children. In the other order the view would try to delete a member of the fixture.
  CSkinButton button;
  QStringList log;
};

TEST_F(SkinButtonTest, LoadSkinOutcomes) {
  // A missing or unreadable location, or any named picture that is missing or does not decode,
  // fails the whole section: the button stays hidden with an empty geometry, even when its normal
  // bitmap was fine. Naming no picture at all is no failure and gives a 0 x 0 button at (10, 20).
  struct Case {
    const char* body;
    bool loaded;
    bool visible;
    bool enabled;
    QRect geometry;
  } cases[] = {
      {"Location=10,20\nNormal=n.bmp", true, true, true, {10, 20, 40, 20}},
      {"Normal=n.bmp", false, false, true, {}},
      {"Location=ten,20\nNormal=n.bmp", false, false, true, {}},
      {"Location=10,20\nNormal=missing.bmp", false, false, true, {}},
      {"Location=10,20\nNormal=bad.bmp", false, false, true, {}},
      {"Location=10,20\nNormal=n.bmp\nMask=bad.bmp", false, false, true, {}},
      {"Location=10,20\nNormal=n.bmp\nHovered=h.bmp\nPushed=missing.bmp", false, false, true, {}},
      {"Location=10,20\nNormal=n.bmp\nInitVisible=0", true, false, true, {10, 20, 40, 20}},
      {"Location=10,20\nNormal=n.bmp\nInitDisable=1", true, true, false, {10, 20, 40, 20}},
      {"Location=10,20", true, true, true, {10, 20, 0, 0}},
  };
  // One profile with a section per case.
  QString profile;
  for (size_t i = 0; i < std::size(cases); ++i)
    profile += QStringLiteral("[BTN%1]\n%2\n").arg(i).arg(QString::fromLatin1(cases[i].body));
  WriteFile(ProfileFilePath(), profile.toUtf8());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.body);
    ClickView parent;
    // A child counts as visible only while its parent is shown, so the parent has to come first.
    parent.show();
    CSkinButton b;
    EXPECT_EQ(AddSkinButton(&parent, b, 1008, QStringLiteral("BTN%1").arg(i)), c.loaded);
    EXPECT_EQ(b.isVisible(), c.visible);
    EXPECT_EQ(b.isEnabled(), c.enabled);
    EXPECT_EQ(b.geometry(), c.geometry);
    // Parent and command id are set even when loading fails.
    EXPECT_EQ(b.parentWidget(), &parent);
    EXPECT_EQ(CommandIdOf(&b), 1008);
  }
}

TEST_F(SkinButtonTest, SoundsNeedTheirFileAtSetUpAndTheTooltipIsTranslated) {
  WriteFile(folder.file("translate.txt"), "\"Close\" = \"Schliessen\"\n");
  WriteProfile("BTN", "Location=0,0\nNormal=n.bmp\nEnterSound=enter.wav\nClickSound=gone.wav\nToolTip=Close\n");
  ASSERT_TRUE(AddSkinButton(&view, button, 1101, "BTN"));
  EXPECT_EQ(button.enterSound(), "enter.wav");
  // A sound whose file is missing at set-up is dropped, and the button still loads.
  EXPECT_EQ(button.clickSound(), "");
  EXPECT_EQ(button.toolTip(), "Schliessen");
}

TEST_F(SkinButtonTest, ClickPlaysTheSoundThenPostsOneCommand) {
  MakeFullButton();
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(button.isPushed());
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(button.isPushed());
  QCoreApplication::sendPostedEvents(&view);
  // Comparing the whole list also rules out a second command and an enter sound.
  EXPECT_EQ(log, (QStringList{"sound click.wav", "command 1101"}));
}

TEST_F(SkinButtonTest, DraggingOffCancelsTheClick) {
  MakeFullButton();
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
  // No button changes in a move, but the left one is still held. x = 60 lies beyond the 40-pixel
  // width.
  QMouseEvent move(QEvent::MouseMove, QPointF(60, 5), QPointF(70, 25), QPointF(70, 25), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&button, &move);
  EXPECT_FALSE(button.isPushed());
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(60, 5));
  // Released outside without the move in between: still no command.
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-3, 5));
  QCoreApplication::sendPostedEvents(&view);
  EXPECT_TRUE(view.commands.isEmpty());
  EXPECT_FALSE(log.contains("sound click.wav"));
}

TEST_F(SkinButtonTest, DoubleClickSendsASecondCommand) {
  MakeFullButton();
  // What the system delivers for a double click: press, release, double click, release.
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseDClick(&button, Qt::LeftButton, {}, QPoint(5, 5));
  // The double click counts as a press of its own, so the release after it sends the second
  // command.
  EXPECT_TRUE(button.isPushed());
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
  QCoreApplication::sendPostedEvents(&view);
  EXPECT_EQ(view.commands, (QList<int>{1101, 1101}));
}

TEST_F(SkinButtonTest, OtherButtonsAndDisabledButtonsSendNothing) {
  MakeFullButton();
  QTest::mouseClick(&button, Qt::RightButton, {}, QPoint(5, 5));
  button.setEnabled(false);
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 5));
  QCoreApplication::sendPostedEvents(&view);
  EXPECT_TRUE(view.commands.isEmpty());
}

TEST_F(SkinButtonTest, EnterSoundPlaysOncePerRest) {
  MakeFullButton();
  Hover();
  EXPECT_TRUE(button.isHovered());
  QTest::mouseMove(&button, QPoint(6, 6));
  QTest::mouseMove(&button, QPoint(7, 6));
  // Gives a wrongly started second sound time to reach the log before counting.
  QTest::qWait(20);
  EXPECT_EQ(log.count("sound enter.wav"), 1);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&button, &leave);
  EXPECT_FALSE(button.isHovered());
  Hover();
  EXPECT_EQ(log.count("sound enter.wav"), 2);
}

TEST_F(SkinButtonTest, LooksFollowTheirPrecedence) {
  MakeFullButton();
  EXPECT_EQ(button.currentLook(), CSkinButton::Look::Normal);
  EXPECT_EQ(PaintedColor(), QColor(Qt::red));
  Hover();
  EXPECT_EQ(button.currentLook(), CSkinButton::Look::Hovered);
  EXPECT_EQ(PaintedColor(), QColor(Qt::green));
  // The button is now hovered and pushed at once, and pushed wins.
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(button.currentLook(), CSkinButton::Look::Pushed);
  EXPECT_EQ(PaintedColor(), QColor(Qt::blue));
  button.setEnabled(false);  // disabling clears hover but not pushed; disabled wins anyway
  EXPECT_FALSE(button.isHovered());
  EXPECT_TRUE(button.isPushed());
  EXPECT_EQ(button.currentLook(), CSkinButton::Look::Disabled);
  EXPECT_EQ(PaintedColor(), QColor(Qt::gray));
  // Hover was cleared by disabling, but pushed was kept, so the pushed look returns without a new
  // press.
  button.setEnabled(true);
  EXPECT_EQ(button.currentLook(), CSkinButton::Look::Pushed);
}

// A look without a bitmap draws nothing: the button's last look stays on the screen, rather than
// the view behind it showing through (or the button falling back to its normal bitmap).
TEST_F(SkinButtonTest, ALookWithoutBitmapKeepsTheLastLook) {
  WriteProfile("BTN", "Location=10,20\nNormal=n.bmp\nHovered=h.bmp\n");
  ASSERT_TRUE(AddSkinButton(&view, button, 1011, "BTN"));
  QPalette pal = view.palette();
  // Yellow is no look's colour, so the view showing through the button would be noticed.
  pal.setColor(QPalette::Window, QColor(255, 255, 0));
  view.setPalette(pal);
  view.setAutoFillBackground(true);
  ShowView();
  // (15, 25) in the view is (5, 5) in the button. Grabbing the view paints its background and the
  // button together, which PaintedColor does not do.
  auto onScreen = [&] { return view.grab().toImage().pixelColor(15, 25); };
  EXPECT_EQ(onScreen(), QColor(Qt::red));
  Hover();
  EXPECT_EQ(onScreen(), QColor(Qt::green));
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(button.currentLook(), CSkinButton::Look::Pushed);
  EXPECT_EQ(onScreen(), QColor(Qt::green));  // no Pushed bitmap: the hovered look stays
  button.setEnabled(false);
  ASSERT_EQ(button.currentLook(), CSkinButton::Look::Disabled);
  // Disabling has ended the hover, so green here can only be the look kept from before.
  EXPECT_EQ(onScreen(), QColor(Qt::green));
}

}  // namespace
}  // namespace tarsel
