#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/paths.h"
#include "skin/progress_dlg.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/support/clip_writer.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTranslationTableForTesting();
    main.show();
    SetAppMainWindow(&main);
  }
  void TearDown() override {
    SetAppMainWindow(nullptr);
    ResetTranslationTableForTesting();
  }
  QPushButton* CancelOf(CProgressDlg& dlg) { return dlg.findChild<QPushButton*>(QString::number(IDC_PROGRESS_CANCEL)); }

  test::ScopedProgramFolder folder;
  QWidget main;
  int flag = 1;
};

TEST_F(ProgressTest, DefaultAndGivenTextsAreTranslated) {
  test::WriteFile(folder.file("translate.txt"),
                  "\"Working\" = \"Bitte warten\"\n\"Copying\" = \"Kopieren\"\n\"Cancel\" = \"Abbrechen\"\n");
  {
    CProgressDlg dlg(&flag);
    EXPECT_EQ(dlg.windowTitle(), "Bitte warten");
    EXPECT_EQ(dlg.message(), "Click Cancel to cancel the operation");
    EXPECT_EQ(CancelOf(dlg)->text(), "Abbrechen");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(main.isEnabled());
  }
  EXPECT_TRUE(main.isEnabled());
  CProgressDlg dlg(&flag, "Copying", "IMAGE001.JPG");
  EXPECT_EQ(dlg.windowTitle(), "Kopieren");
  EXPECT_EQ(dlg.message(), "IMAGE001.JPG");
  dlg.SetMessage("Copying");  // later messages are shown as given
  EXPECT_EQ(dlg.message(), "Copying");
}

TEST_F(ProgressTest, PositionIsClamped) {
  CProgressDlg dlg(&flag);
  for (auto [in, shown] : {std::pair{-5, 0}, {0, 0}, {42, 42}, {100, 100}, {150, 100}, {INT_MIN, 0}}) {
    dlg.SetPos(in);
    EXPECT_EQ(dlg.pos(), shown) << in;
  }
  dlg.SetPos(55);
  dlg.Close();
  dlg.SetPos(70);
  dlg.SetMessage("late");
  EXPECT_EQ(dlg.pos(), 55);
  EXPECT_NE(dlg.message(), "late");
}

TEST_F(ProgressTest, CancelClearsTheFlagAndEnablesTheMainWindowAtOnce) {
  for (bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Escape" : "button");
    flag = 1;
    auto dlg = std::make_unique<CProgressDlg>(&flag);
    EXPECT_FALSE(main.isEnabled());
    if (byKey)
      QTest::keyClick(dlg.get(), Qt::Key_Escape);
    else
      QTest::mouseClick(CancelOf(*dlg), Qt::LeftButton);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(main.isEnabled());
    EXPECT_FALSE(dlg->isOpen());
    EXPECT_FALSE(dlg->isVisible());
    // Whatever disables the main window after the cancel is not undone by destroying the dialog.
    main.setEnabled(false);
    dlg.reset();
    EXPECT_FALSE(main.isEnabled());
    main.setEnabled(true);
  }
}

TEST_F(ProgressTest, PumpRunsWaitingEvents) {
  CProgressDlg dlg(&flag);
  bool ran = false;
  QTimer::singleShot(0, &dlg, [&] { ran = true; });
  QTest::qWait(5);
  ran = false;
  QMetaObject::invokeMethod(&dlg, [&] { ran = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(dlg.PumpMessages());
  EXPECT_TRUE(ran);
}

TEST_F(ProgressTest, AQuitDuringTheWorkStopsItAndStillEndsTheProgram) {
  CProgressDlg dlg(&flag);
  bool pumped = true;
  int steps = 0;
  QTimer::singleShot(0, [&] {
    // The operation: steps while the pump lets it; a quit request arrives during the third.
    while (flag && steps < 10) {
      ++steps;
      if (steps == 3) QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
      if (!(pumped = dlg.PumpMessages())) break;
    }
  });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(7); });  // a hang would fail, not block
  const int rc = QApplication::exec();
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(pumped);
  EXPECT_EQ(steps, 3);
}

TEST_F(ProgressTest, AnimationLoopsWhenTheFileIsAClip) {
  test::ClipSpec spec;
  spec.width = 64;
  spec.height = 32;
  spec.fps = 20;
  spec.frames = 6;
  ASSERT_TRUE(test::WriteClip(folder.file("anim.avi").toStdString(), spec));
  test::WriteFile(folder.file("text.avi"), "not a clip at all");
  struct Case {
    const char* value;
    int frames;
  } cases[] = {{"anim.avi", 6}, {"text.avi", 0}, {"missing.avi", 0}, {"", 0}};
  int generation = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    test::WriteFile(ProfileFilePath(), QString("[ProgressDialog]\nAnimate=%1\n").arg(c.value).toUtf8());
    // Same-sized versions of the profile: a new time tells the reader it changed.
    QFile f(ProfileFilePath());
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime::currentDateTime().addSecs(++generation), QFileDevice::FileModificationTime);
    CProgressDlg dlg(&flag);
    EXPECT_EQ(dlg.animationFrameCount(), c.frames);
    EXPECT_EQ(dlg.isAnimating(), c.frames > 0);
  }
  QList<QImage> frames;
  int interval = 0;
  ASSERT_TRUE(DecodeAnimationFrames(folder.file("anim.avi"), frames, interval));
  EXPECT_EQ(interval, 50);
  EXPECT_EQ(frames.first().size(), QSize(64, 32));
}

}  // namespace
}  // namespace tarsel
