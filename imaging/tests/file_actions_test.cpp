#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

#include "imaging/file_actions.h"
#include "platform/native_file.h"
#include "imaging/hires_library.h"
#include "imaging/install.h"
#include "imaging/tests/fixtures.h"
#include "imaging/thumbnail_grid.h"
#include "platform/paths.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

QSize JpegSize(const QString& path) { return QImageReader(path, "jpeg").size(); }

// Whether the file is a baseline JPEG (its frame header is SOF0).
bool IsBaselineJpeg(const QString& path) {
  const QByteArray data = test::ReadFile(path);
  return data.startsWith("\xFF\xD8") && data.contains(QByteArray("\xFF\xC0", 2)) &&
         !data.contains(QByteArray("\xFF\xC2", 2));
}

class FileActions : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPictureLoaders();
    test::ClearShownBoxes();
    SetSaveDialogHandlerForTesting([this](QWidget*, const QString& title, const QString& initial, const QString&) {
      dialogTitle_ = title;
      dialogInitial_ = initial;
      return chosen_;
    });
    ASSERT_TRUE(grid_.SetFolder(card_.path()));
  }
  void TearDown() override {
    SetSaveDialogHandlerForTesting({});
    SetEnhanceProgressObserverForTesting({});
  }
  QString Card(const QString& n) const { return card_.path() + "/" + n; }
  QString Dest(const QString& n) const { return dest_.path() + "/" + n; }
  void Select(const QStringList& names) {
    grid_.ListFolder();
    grid_.clearSelection();
    for (const QString& n : names) grid_.item(grid_.FindExact(n))->setSelected(true);
  }
  bool InstallHires() {
#ifdef TARSEL_HIRES_LIBRARY
    return QFile::copy(TARSEL_HIRES_LIBRARY, program_.file("libhires.so"));
#else
    return false;
#endif
  }
  QStringList Texts() const {
    QStringList out;
    for (int i = 0; i < grid_.Count(); ++i) out << grid_.ItemText(i);
    return out;
  }

  test::ScopedProgramFolder program_;
  QTemporaryDir card_, dest_;
  CThumbnailGrid grid_;
  QString chosen_, dialogTitle_, dialogInitial_;
};

TEST_F(FileActions, DeleteAsksAndRemovesExactlyTheEntriesWhoseFilesAreGone) {
  for (const char* n : {"a.jpg", "b jpg.avi", "-c.wav", "keep.bmp"}) test::WriteFile(Card(n), "x");
  Select({"a.jpg", "b jpg.avi", "-c.wav"});
  test::QueueMessageBoxAnswer(MsgResult::No);
  grid_.DeleteSelected();
  EXPECT_EQ(grid_.Count(), 4);
  EXPECT_TRUE(QFileInfo::exists(Card("a.jpg")));

  // One file vanishes before the deletion (a card pulled out and put back without it): its entry
  // goes as well, and the others are deleted.
  QFile::remove(Card("-c.wav"));
  test::ClearShownBoxes();
  grid_.DeleteSelected();
  EXPECT_EQ(Texts(), QStringList{"keep.bmp"});
  EXPECT_FALSE(QFileInfo::exists(Card("a.jpg")));
  EXPECT_TRUE(QFileInfo::exists(Card("keep.bmp")));
  EXPECT_FALSE(test::ShownBoxes().isEmpty());

  // Nothing selected: nothing asked, nothing done.
  test::ClearShownBoxes();
  grid_.clearSelection();
  grid_.DeleteSelected();
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
  EXPECT_EQ(grid_.Count(), 1);
}

TEST_F(FileActions, CopyTakesTheFolderOfTheChosenPathAndCancelCopiesNothing) {
  test::WriteFile(Card("A.JPG"), "a");
  test::WriteFile(Card("with blank.avi"), "b");
  test::WriteFile(Card("other.wav"), "c");
  Select({"A.JPG", "with blank.avi"});
  chosen_.clear();
  grid_.CopySelectedTo();
  EXPECT_EQ(dialogTitle_, "Copy All Files To");
  EXPECT_EQ(dialogInitial_, "A.JPG;with blank.avi;");
  EXPECT_TRUE(QDir(dest_.path()).isEmpty());

  chosen_ = Dest("A.JPG;with blank.avi;");
  grid_.CopySelectedTo();
  EXPECT_EQ(test::ReadFile(Dest("A.JPG")), "a");
  EXPECT_EQ(test::ReadFile(Dest("with blank.avi")), "b");
  EXPECT_FALSE(QFileInfo::exists(Dest("other.wav")));
  EXPECT_EQ(QDir(dest_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// Pictures stored on their side keep their rows and their tag: a copy that turned them upright (or
// dropped the tag) would change bytes the user did not ask to change.
TEST_F(FileActions, CopyKeepsTurnedPicturesByteForByte) {
  QStringList names;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const QString name = QStringLiteral("DSC%1.JPG").arg(orientation, 5, 10, QLatin1Char('0'));
    const QImage stored = test::StoredForOrientation(test::QuarterImage(64, 48), orientation);
    ASSERT_TRUE(test::WriteFile(Card(name), test::InsertApp1(test::EncodeJpeg(stored),
                                                             test::OrientationPayload(orientation))));
    names << name;
  }
  Select(names);
  // Drawing the cells first makes (upright) thumbnails of them; the files stay as they are.
  grid_.resize(400, 300);
  grid_.grab();
  chosen_ = Dest("x");
  grid_.CopySelectedTo();
  for (const QString& name : names) {
    EXPECT_EQ(test::ReadFile(Dest(name)), test::ReadFile(Card(name))) << name.toStdString();
    EXPECT_FALSE(test::ReadFile(Dest(name)).isEmpty()) << name.toStdString();
  }
}

TEST_F(FileActions, CopyIntoTheSourceFolderOrItsOwnSubfolderLosesNothing) {
  QDir().mkpath(Card("Old"));
  test::WriteFile(Card("Old/inner.jpg"), "inner");
  test::WriteFile(Card("A.JPG"), "a");
  Select({"A.JPG", "Old"});
  chosen_ = Card("Old/sub/name");
  grid_.CopySelectedTo();
  EXPECT_EQ(test::ReadFile(Card("A.JPG")), "a");
  EXPECT_EQ(test::ReadFile(Card("Old/sub/A.JPG")), "a");
  EXPECT_FALSE(QFileInfo::exists(Card("Old/sub/Old")));
  EXPECT_EQ(test::ReadFile(Card("Old/inner.jpg")), "inner");
  EXPECT_FALSE(test::ShownBoxes().isEmpty());  // the refused folder is reported

  test::ClearShownBoxes();
  chosen_ = Card("same place");
  Select({"A.JPG"});
  grid_.CopySelectedTo();
  EXPECT_EQ(test::ReadFile(Card("A.JPG")), "a");
}

TEST_F(FileActions, EnhancementReplacesOnlyTheCopiesOfListedSizes) {
  if (!InstallHires()) GTEST_SKIP() << "the enhancement library is not built";
  const struct {
    const char* name;
    QSize size;
    QSize after;  // size of the copy afterwards
  } pictures[] = {
      {"DSC00001.JPG", {640, 480}, {1280, 1024}},
      {"photo.jpg", {640, 480}, {640, 480}},        // lower-case extension: copied, not enhanced
      {"BIG.JPG", {2272, 1704}, {2272, 1704}},      // already the largest size
      {"ODD.JPG", {320, 240}, {320, 240}},          // not in the table
  };
  QStringList names;
  for (const auto& p : pictures) {
    ASSERT_TRUE(test::WriteJpeg(Card(p.name), test::PatternImage(p.size.width(), p.size.height())));
    names << p.name;
  }
  test::WriteFile(Card("DSC00002.AVI"), "clip");
  test::WriteFile(Card("BROKEN.JPG"), "not a picture");
  names << "DSC00002.AVI" << "BROKEN.JPG";
  Select(names);
  grid_.SetEnhanceOnCopy(true);
  QList<int> positions;
  QStringList messages;
  SetEnhanceProgressObserverForTesting({[&](int pos) { positions << pos; },
                                        [&](const QString& m) { messages << m; }, {}});
  chosen_ = Dest("x");
  grid_.CopySelectedTo();

  for (const auto& p : pictures) EXPECT_EQ(JpegSize(Dest(p.name)), p.after) << p.name;
  EXPECT_TRUE(IsBaselineJpeg(Dest("DSC00001.JPG")));
  EXPECT_EQ(test::ReadFile(Dest("DSC00002.AVI")), "clip");
  EXPECT_EQ(test::ReadFile(Dest("BROKEN.JPG")), "not a picture");
  EXPECT_EQ(test::ReadFile(Card("DSC00001.JPG")).isEmpty(), false);
  EXPECT_EQ(JpegSize(Card("DSC00001.JPG")), QSize(640, 480));  // the original is never touched
  // Items in index order: BIG, BROKEN, DSC00001, DSC00002, ODD, photo.
  EXPECT_EQ(positions, (QList<int>{0, 16, 33, 50, 66, 83}));
  EXPECT_EQ(messages, (QStringList{"BIG.JPG", "BROKEN.JPG", "DSC00001.JPG", "ODD.JPG"}));
  // No temporary file stays behind in the destination.
  EXPECT_EQ(QDir(dest_.path()).entryList(QDir::Files | QDir::Hidden).size(), names.size());
}

TEST_F(FileActions, EnhancementNeverWritesOverAFileTheUserKept) {
  if (!InstallHires()) GTEST_SKIP() << "the enhancement library is not built";
  ASSERT_TRUE(test::WriteJpeg(Card("DSC00001.JPG"), test::PatternImage(640, 480)));
  ASSERT_TRUE(test::WriteJpeg(Card("DSC00003.JPG"), test::PatternImage(640, 480)));
  test::WriteFile(Dest("DSC00001.JPG"), "the user's own file");
  Select({"DSC00001.JPG", "DSC00003.JPG"});
  grid_.SetEnhanceOnCopy(true);
  test::QueueMessageBoxAnswer(MsgResult::No);  // do not replace DSC00001.JPG
  chosen_ = Dest("x");
  grid_.CopySelectedTo();
  EXPECT_EQ(test::ReadFile(Dest("DSC00001.JPG")), "the user's own file");
  EXPECT_EQ(JpegSize(Dest("DSC00003.JPG")), QSize(1280, 1024));
}

TEST_F(FileActions, CancelStopsThePassAndAMissingLibraryChangesNothing) {
  ASSERT_TRUE(test::WriteJpeg(Card("A.JPG"), test::PatternImage(640, 480)));
  ASSERT_TRUE(test::WriteJpeg(Card("B.JPG"), test::PatternImage(640, 480)));
  Select({"A.JPG", "B.JPG"});
  grid_.SetEnhanceOnCopy(true);
  chosen_ = Dest("x");
  // No library in the program folder: plain copies.
  grid_.CopySelectedTo();
  EXPECT_EQ(JpegSize(Dest("A.JPG")), QSize(640, 480));
  EXPECT_EQ(test::ReadFile(Dest("B.JPG")), test::ReadFile(Card("B.JPG")));

  if (!InstallHires()) return;
  int asked = 0;
  SetEnhanceProgressObserverForTesting({{}, {}, [&] { return ++asked > 1; }});  // Cancel after the first item
  test::QueueMessageBoxAnswer(MsgResult::Yes);
  test::QueueMessageBoxAnswer(MsgResult::Yes);
  grid_.CopySelectedTo();
  EXPECT_EQ(JpegSize(Dest("A.JPG")), QSize(1280, 1024));
  EXPECT_EQ(JpegSize(Dest("B.JPG")), QSize(640, 480));
}

TEST(EnhancedSizeTable, ListedSizesOnly) {
  const struct {
    QSize from, to;
  } cases[] = {{{640, 480}, {1280, 1024}},  {{1280, 1024}, {1600, 1200}}, {{1600, 1200}, {2048, 1536}},
               {{2048, 1536}, {2272, 1704}}, {{2272, 1704}, {}},           {{480, 640}, {}},
               {{1280, 960}, {}}};
  for (const auto& c : cases) EXPECT_EQ(EnhancedSize(c.from), c.to);
}

TEST_F(FileActions, MailWithoutSelectionDoesNothingAndWithoutProgramIsSilent) {
  test::WriteFile(Card("A.JPG"), "a");
  test::WriteFile(Card("B.JPG"), "b");
  // A mail program that appends every call's arguments to one record.
  test::RecordingProgramOnPath mailer("xdg-email");
  const QString record = mailer.record();

  // Nothing selected, the caret on A: nothing is mailed (not the caret's file, not every file).
  Select({});
  grid_.setCurrentRow(0, QItemSelectionModel::NoUpdate);
  grid_.MailSelected();
  // Then B alone: the record holds exactly B's call.
  Select({"B.JPG"});
  grid_.MailSelected();
  QElapsedTimer clock;
  clock.start();
  while (!test::ReadFile(record).contains("end") && clock.elapsed() < 10000) QThread::msleep(20);
  EXPECT_EQ(mailer.Calls(), (QStringList{"--attach", Card("B.JPG"), "end"}));

  // Without a mail program nothing is said.
  {
    QTemporaryDir emptyPath;
    test::ScopedEnv noPrograms("PATH", emptyPath.path());
    Select({"A.JPG"});
    grid_.MailSelected();
  }
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

TEST_F(FileActions, CopyAndDeleteReachNamesThatAreNotUtf8) {
  const QByteArray latin = QFile::encodeName(card_.path()) + "/caf\xE9.JPG";
  FILE* f = std::fopen(latin.constData(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("picture", f);
  std::fclose(f);
  const QString name = DecodeFileName("caf\xE9.JPG");
  Select({name});
  ASSERT_EQ(grid_.SelCount(), 1);
  chosen_ = Dest("ignored.txt");
  grid_.CopySelectedTo();
  const QByteArray copied = QFile::encodeName(dest_.path()) + "/caf\xE9.JPG";
  EXPECT_EQ(ReadRegularFile(DecodeFileName(copied), 100), std::optional<QByteArray>("picture"));
  ::unlink(copied.constData());

  test::QueueMessageBoxAnswer(MsgResult::Yes);
  grid_.DeleteSelected();
  EXPECT_FALSE(EntryExists(DecodeFileName(latin)));
  EXPECT_EQ(grid_.Count(), 0);
}

// The album folder holds the program's thumbnail cache, "_thumb". It is the program's own: shown as
// a folder cell it could be opened, selected with everything else and deleted, or chosen as the
// target of a copy whose files the next clean-up throws away. A grid that lists every folder entry,
// or a copy that takes any folder it is given, fails here.
TEST_F(FileActions, TheAlbumsThumbnailCacheIsNeitherShownNorDeletedNorACopyTarget) {
  const QString album = WorkFolder();
  ASSERT_TRUE(QDir().mkpath(ThumbCacheFolder()));
  ASSERT_TRUE(test::WriteFile(ThumbCacheFolder() + "/IMAGE01.BMP.thm", "cached"));
  ASSERT_TRUE(test::WriteFile(album + "/IMAGE01.BMP", "picture"));
  ASSERT_TRUE(QDir().mkpath(album + "/Trips"));
  ASSERT_TRUE(grid_.SetFolder(album));
  ASSERT_TRUE(grid_.ListFolder());
  EXPECT_EQ(Texts(), (QStringList{"IMAGE01.BMP", "Trips"}));
  // Listing again (a new file appeared) still leaves it out.
  ASSERT_TRUE(test::WriteFile(album + "/IMAGE02.BMP", "picture"));
  ASSERT_TRUE(grid_.ListFolder());
  EXPECT_EQ(Texts(), (QStringList{"IMAGE01.BMP", "IMAGE02.BMP", "Trips"}));

  // Everything selected and deleted: the user's files go, the cache stays.
  grid_.SelectAllItems();
  test::QueueMessageBoxAnswer(MsgResult::Yes);
  grid_.DeleteSelected();
  EXPECT_EQ(grid_.Count(), 0);
  EXPECT_FALSE(QFileInfo::exists(album + "/IMAGE01.BMP"));
  EXPECT_EQ(test::ReadFile(ThumbCacheFolder() + "/IMAGE01.BMP.thm"), "cached");

  // A copy into the cache folder, or below it, however spelled, is refused and says so.
  test::WriteFile(Card("A.JPG"), "a");
  ASSERT_TRUE(grid_.SetFolder(card_.path()));
  ASSERT_TRUE(QDir().mkpath(ThumbCacheFolder() + "/deeper"));
  for (const QString& target : {ThumbCacheFolder() + "/A.JPG", ThumbCacheFolder() + "/deeper/A.JPG",
                                album + "/Trips/../_thumb/A.JPG"}) {
    SCOPED_TRACE(target.toStdString());
    Select({"A.JPG"});
    test::ClearShownBoxes();
    chosen_ = target;
    grid_.CopySelectedTo();
    EXPECT_FALSE(QFileInfo::exists(ThumbCacheFolder() + "/A.JPG"));
    EXPECT_FALSE(QFileInfo::exists(ThumbCacheFolder() + "/deeper/A.JPG"));
    ASSERT_EQ(test::ShownBoxes().size(), 1);
    EXPECT_EQ(test::ShownBoxes().front().text, "Files cannot be copied into the thumbnail cache folder.");
  }
  // The album itself is a fine target.
  test::ClearShownBoxes();
  chosen_ = album + "/A.JPG";
  grid_.CopySelectedTo();
  EXPECT_EQ(test::ReadFile(album + "/A.JPG"), "a");
}

// Only the album's own cache is hidden: a camera card's folder that happens to be called "_thumb"
// is the user's and shows. A grid hiding the name wherever it meets it fails here.
TEST_F(FileActions, AFolderCalledLikeTheCacheElsewhereIsTheUsersAndShows) {
  ASSERT_TRUE(QDir().mkpath(Card("_thumb")));
  test::WriteFile(Card("A.JPG"), "a");
  grid_.ListFolder();
  EXPECT_EQ(Texts(), (QStringList{"_thumb", "A.JPG"}));
  Select({"A.JPG"});
  chosen_ = Card("_thumb/x");
  grid_.CopySelectedTo();
  EXPECT_EQ(test::ReadFile(Card("_thumb/A.JPG")), "a");
}

}  // namespace
}  // namespace tarsel
