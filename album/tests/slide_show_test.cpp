/*
 * Exercises the slide show without opening a viewer: which names count as pictures, how a folder
 * listing becomes the list to step through, and how an open session moves through it. Most session
 * tests hand CSlideShow a lister backed by FakeFolder, so the listing is fixed and its calls are
 * counted; one test reads a real temporary folder instead. The interval and enhancement dialogs
 * are driven directly through their widgets. Intervals are whole numbers of half seconds
 * throughout.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

#include "album/enhancement_dlg.h"
#include "album/slide_show.h"
#include "album/slide_timer_dlg.h"
#include "skin/translate.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// Plain files only: both flags stay false. Setting either one keeps an entry out of the picture
// list, as the folder and socket entries further down show.
QList<FolderEntry> Files(const QStringList& names) {
  QList<FolderEntry> entries;
  for (const QString& n : names) entries.push_back(FolderEntry{n, false, false});
  return entries;
}

// For the older kinds the extension may stand anywhere in the name but must be all lower or all
// upper case: "a.jpg.bak" passes and "a.Jpg" does not.
TEST(SlideShowNames, SubstringTestForOpeningIsCaseSensitive) {
  const struct {
    const char* name;
    bool picture;
  } cases[] = {{"A.JPG", true},  {"a.jpg", true},      {"x.bmp", true},  {"X.BMP", true},
               {"a.Jpg", false}, {"a.jpg.bak", true},  {"clip.avi", false}, {"ajpg", false},  {"", false},
               // Today's pictures count by their extension, in any case; clips do not.
               {"a.jpeg", true}, {"IMG_0001.HEIC", true}, {"s.Png", true}, {"r.CR3", true}, {"c.MP4", false},
               {"a.heic.bak", false}};
  for (const auto& c : cases) EXPECT_EQ(LooksLikePicture(c.name), c.picture) << c.name;
}

// The list follows a different rule from LooksLikePicture: the extension must end the name, in any
// case, so "x.Bmp" is in and "a.jpg.bak" is out. The opened name is also matched without regard to
// case, so "A.jpg" finds "a.JPG" at index 1.
TEST(SlideShowNames, PictureListTakesThePicturesInListingOrder) {
  QList<FolderEntry> entries = Files({"b.jpg", "notes.txt", "a.JPG", "a.jpeg", "a.png", "x.Bmp",
                                      "a.jpg.bak", ".jpg", "jpg", "clip.avi"});
  entries.push_back(FolderEntry{"folder.jpg", true, false});
  entries.push_back(FolderEntry{"socket.bmp", false, true});
  QStringList list;
  // Starts at a value no result here can have, so an index left unset would show.
  int index = 7;
  BuildPictureList(entries, "A.jpg", list, index);
  EXPECT_EQ(list, (QStringList{"b.jpg", "a.JPG", "a.jpeg", "a.png", "x.Bmp", ".jpg"}));
  EXPECT_EQ(index, 1);
  BuildPictureList(entries, "a.jpg.bak", list, index);
  EXPECT_EQ(index, -1);
}

// Each unit is half a second, always with one decimal: 29 gives "14.5 sec", 8 gives "4.0 sec".
TEST(SlideShowNames, IntervalText) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{1, "0.5 sec"}, {5, "2.5 sec"}, {8, "4.0 sec"}, {29, "14.5 sec"}, {30, "15.0 sec"}};
  for (const auto& c : cases) EXPECT_EQ(SlideIntervalText(c.value), c.text) << c.value;
}

// A slide show over a folder the test describes; counts how often it was listed.
struct FakeFolder {
  explicit FakeFolder(std::optional<QList<FolderEntry>> e) : entries(std::move(e)) {}
  // No value means the folder could not be listed, which differs from an empty list.
  std::optional<QList<FolderEntry>> entries;
  int listings = 0;
  QString listedFolder;
  CSlideShow::Lister lister() {
    // Captures this, so the FakeFolder must outlive the show and stay where it is. The entries are
    // read at call time, so a test can replace them between sessions.
    return [this](const QString& folder) {
      ++listings;
      listedFolder = folder;
      return entries;
    };
  }
};

TEST(SlideShow, StepsInListingOrderWithWrapAround) {
  FakeFolder folder{Files({"b.jpg", "a.jpg", "x.bmp"})};
  CSlideShow show(folder.lister());
  // Opens at index 1 of 3; the steps then visit 2, 0, 1 and back through 0 to 2, wrapping once
  // each way.
  show.Open("/card/DCIM/100MEDIA/a.jpg");
  EXPECT_EQ(show.StepNext(), "x.bmp");
  EXPECT_EQ(folder.listedFolder, "/card/DCIM/100MEDIA/");
  EXPECT_EQ(show.StepNext(), "b.jpg");
  EXPECT_EQ(show.StepNext(), "a.jpg");
  EXPECT_EQ(show.StepPrevious(), "b.jpg");
  EXPECT_EQ(show.StepPrevious(), "x.bmp");
  EXPECT_EQ(folder.listings, 1) << "the list is built once per viewer session";

  folder.entries = Files({"only.jpg"});
  // Close() drops the list, so the next session lists the folder again and sees the new entries.
  show.Close();
  show.Open("/card/only.jpg");
  EXPECT_EQ(show.StepNext(), "only.jpg");
  EXPECT_EQ(show.StepPrevious(), "only.jpg");
  EXPECT_EQ(folder.listings, 2);
}

TEST(SlideShow, UnusableListsDoNothing) {
  const struct {
    const char* picture;
    std::optional<QList<FolderEntry>> entries;
  } cases[] = {
      {"/card/a.jpg.bak", Files({"a.jpg.bak", "b.jpg"})},  // opened on a name the list never takes
      {"/card/a.jpg", std::nullopt},                       // folder cannot be listed (card pulled)
      {"/card/a.jpg", Files({})},                          // folder emptied under the viewer
      {"", Files({"b.jpg"})},                              // no picture to open on
  };
  for (const auto& c : cases) {
    FakeFolder folder{c.entries};
    CSlideShow show(folder.lister());
    show.Open(c.picture);
    EXPECT_EQ(show.StepNext(), QString()) << c.picture;
    EXPECT_EQ(show.StepPrevious(), QString()) << c.picture;
    EXPECT_EQ(show.currentIndex(), -1) << c.picture;
  }
}

TEST(SlideShow, CommandStatesAndIntervalAcrossSessions) {
  FakeFolder folder{Files({"a.jpg"})};
  CSlideShow show(folder.lister());
  const auto states = [&] { return std::tuple(show.CanStep(), show.CanPause(), show.CanStop()); };
  EXPECT_EQ(states(), std::tuple(false, false, false));
  EXPECT_EQ(show.interval(), 5);
  show.Open("/card/a.jpg");
  EXPECT_EQ(states(), std::tuple(true, false, true));
  show.setInterval(8);
  // A nonzero timer turns stepping off and pausing on; stopping is possible either way. The period
  // is 8 half seconds, 4000 ms.
  show.setSlideTimer(1);
  EXPECT_EQ(show.periodMs(), 4000);
  EXPECT_EQ(states(), std::tuple(false, true, true));
  show.Close();
  EXPECT_EQ(states(), std::tuple(false, false, false));
  EXPECT_EQ(show.slideTimer(), 0);
  EXPECT_TRUE(show.pictures().isEmpty());
  // The interval outlives the session, unlike the timer and the list.
  EXPECT_EQ(show.interval(), 8);
}

TEST(SlideShow, RealListingSeesFilesAndFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(test::WriteFile(dir.filePath("b.jpg"), "x"));
  ASSERT_TRUE(test::WriteFile(dir.filePath("a.bmp"), "x"));
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub.jpg"));
  const auto entries = ListFolderEntries(dir.path());
  ASSERT_TRUE(entries.has_value());
  QStringList list;
  int index = -1;
  BuildPictureList(*entries, "a.bmp", list, index);
  // Sorted because the test does not rely on the order in which the file system returns names.
  list.sort();
  EXPECT_EQ(list, (QStringList{"a.bmp", "b.jpg"}));
  EXPECT_FALSE(ListFolderEntries(dir.filePath("missing")).has_value());
}

TEST(SlideTimerDialog, ShowsAndReturnsTheInterval) {
  test::ScopedProgramFolder program;
  ASSERT_TRUE(test::WriteFile(program.file("translate.txt"),
                              "\"Slide Timer\" = \"Diaschau\"\n\"Timer\" = \"Zeitgeber\"\n"));
  // Drops any table loaded earlier so that the dialog's texts come from the file just written; the
  // reset at the end keeps these translations out of later tests.
  ResetTranslationTableForTesting();
  CSlideTimerDlg dlg(nullptr, 5);
  EXPECT_EQ(dlg.windowTitle(), "Diaschau");
  EXPECT_EQ(dlg.label()->text(), "2.5 sec");
  EXPECT_EQ(dlg.slider()->minimum(), 1);
  EXPECT_EQ(dlg.slider()->maximum(), 30);
  EXPECT_EQ(dlg.slider()->pageStep(), 1);
  dlg.slider()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(dlg.label()->text(), "3.0 sec");
  dlg.slider()->setValue(30);
  EXPECT_EQ(dlg.label()->text(), "15.0 sec");
  EXPECT_EQ(dlg.interval(), 30);
  ResetTranslationTableForTesting();
}

TEST(EnhancementDialog, OkStoresTheChoiceCancelKeepsIt) {
  // The choice outlives each dialog, so the test sets its own starting value. Every block builds a
  // new dialog, whose checked button shows what the previous one stored.
  SetEnhancementChoice(false);
  {
    CEnhancementDlg dlg(nullptr);
    EXPECT_TRUE(dlg.normalButton()->isChecked());
    dlg.enhanceButton()->setChecked(true);
    dlg.accept();
  }
  EXPECT_TRUE(EnhancementChoice());
  {
    CEnhancementDlg dlg(nullptr);
    EXPECT_TRUE(dlg.enhanceButton()->isChecked());
    dlg.normalButton()->setChecked(true);
    dlg.reject();
  }
  EXPECT_TRUE(EnhancementChoice());
  {
    CEnhancementDlg dlg(nullptr);
    dlg.normalButton()->setChecked(true);
    dlg.accept();
  }
  EXPECT_FALSE(EnhancementChoice());
}

}  // namespace
}  // namespace tarsel
