#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/paths.h"
#include "skin/animation_clip.h"
#include "skin/progress_dlg.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/support/clip_writer.h"
#include "tests/support/hostile_clips.h"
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

// The profile reader notices changes by size and time; every version gets its own time.
void WriteAnimateValue(const QString& value) {
  static int generation = 0;
  test::WriteFile(ProfileFilePath(), QString("[ProgressDialog]\nAnimate=%1\n").arg(value).toUtf8());
  QFile f(ProfileFilePath());
  f.open(QIODevice::ReadWrite);
  f.setFileTime(QDateTime::currentDateTime().addSecs(++generation), QFileDevice::FileModificationTime);
}

QImage ShownPicture(CProgressDlg& dlg) {
  auto* label = dlg.findChild<QLabel*>(QString::number(IDC_PROGRESS_ANIMATE));
  return label ? label->pixmap().toImage() : QImage();
}

TEST_F(ProgressTest, AnimationPlaysWhenTheFileIsAClip) {
  test::ClipSpec spec;
  spec.width = 64;
  spec.height = 32;
  spec.fps = 20;
  spec.frames = 6;
  ASSERT_TRUE(test::WriteClip(folder.file("anim.avi").toStdString(), spec));
  test::WriteFile(folder.file("text.avi"), "not a clip at all");
  struct Case {
    const char* value;
    bool animates;
  } cases[] = {{"anim.avi", true}, {"text.avi", false}, {"missing.avi", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteAnimateValue(c.value);
    CProgressDlg dlg(&flag);
    EXPECT_EQ(dlg.isAnimating(), c.animates);
    EXPECT_EQ(ShownPicture(dlg).isNull(), !c.animates);
    if (c.animates) {
      EXPECT_EQ(ShownPicture(dlg).size(), QSize(64, 32));
    }
  }
}

// The pictures come one by one in the clip's order and start again after the last.
TEST(AnimationClip, PlaysInOrderAndLoops) {
  test::ScopedProgramFolder folder;
  test::ClipSpec spec;
  spec.width = 64;
  spec.height = 32;
  spec.fps = 20;
  spec.frames = 6;
  ASSERT_TRUE(test::WriteClip(folder.file("anim.avi").toStdString(), spec));
  CAnimationClip clip;
  ASSERT_TRUE(clip.Open(folder.file("anim.avi")));
  EXPECT_EQ(clip.intervalMs(), 50);
  QList<QImage> shown;
  for (int i = 0; i < 13; ++i) {
    QImage picture;
    ASSERT_TRUE(clip.NextFrame(picture)) << i;
    EXPECT_EQ(picture.size(), QSize(64, 32));
    shown << picture;
  }
  for (int i = 1; i < 6; ++i) EXPECT_NE(shown[i], shown[i - 1]) << i;  // the pattern moves every frame
  for (int i = 6; i < 13; ++i) EXPECT_EQ(shown[i], shown[i - 6]) << i;
}

// However long and large the clip, the dialog holds about one picture of it, not all of them.
TEST_F(ProgressTest, AnimationMemoryIsOnePictureNotTheWholeClip) {
  test::ClipSpec spec;
  spec.width = 1024;
  spec.height = 1024;
  spec.fps = 10;
  spec.frames = 64;  // 256 MiB as decoded pictures
  ASSERT_TRUE(test::WriteClip(folder.file("big.avi").toStdString(), spec));
  WriteAnimateValue("big.avi");
  constexpr std::size_t kBudget = std::size_t{48} << 20;
  auto grownSince = [](std::size_t before) {
    const std::size_t now = test::HeapBytesInUse();
    return now > before ? now - before : 0;
  };
  std::size_t before = test::HeapBytesInUse();
  CProgressDlg dlg(&flag);
  ASSERT_TRUE(dlg.isAnimating());
  EXPECT_LT(grownSince(before), kBudget);
  // Playing the clip round more than once keeps no more than the picture being shown.
  before = test::HeapBytesInUse();
  CAnimationClip clip;
  ASSERT_TRUE(clip.Open(folder.file("big.avi")));
  QImage picture;
  for (int i = 0; i < 2 * spec.frames; ++i) ASSERT_TRUE(clip.NextFrame(picture)) << i;
  EXPECT_EQ(picture.size(), QSize(1024, 1024));
  EXPECT_LT(grownSince(before), kBudget);
}

// A text file named like a clip that is really a playlist is not followed: the FIFO it names would
// block the program for good. Nor is a FIFO named like a clip opened.
TEST(AnimationClip, PlaylistsAndFifosAreNotOpened) {
  test::ScopedProgramFolder folder;
  const std::string fifo = folder.file("trap.avi").toStdString();
  ASSERT_TRUE(test::MakeFifo(fifo));
  std::vector<std::string> clips;
  int n = 0;
  for (const std::string& text : test::PlaylistsNaming(fifo)) {
    const QString name = folder.file(QString("MOV%1.AVI").arg(++n));
    test::WriteFile(name, QByteArray::fromStdString(text));
    clips.push_back(name.toStdString());
  }
  clips.push_back(fifo);
  for (const std::string& path : clips) {
    SCOPED_TRACE(path);
    bool opened = true;
    EXPECT_TRUE(test::ReturnsWithoutBlockingOn(fifo, [&] {
      CAnimationClip clip;
      opened = clip.Open(QString::fromStdString(path));
    }));
    EXPECT_FALSE(opened);
  }
}

}  // namespace
}  // namespace tarsel
