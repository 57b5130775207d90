/*
 * Checks copying and deleting on real temporary folders, and the rule that tells whether a file
 * already at the destination is the same one. A typical test writes its sources, queues an answer
 * if a question is expected, runs the operation, and then compares three things: the result's
 * lists, the files on disk and the message boxes shown. The boxes, queued answers and copy
 * progress observer live outside the tests, so they must be cleared or replaced between
 * operations, and an answer has to be queued before the call that asks.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_operation.h"
#include "platform/import_rule.h"
#include "platform/native_file.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

using test::ReadFile;
using test::WriteFile;

// Moves a file's last-write time by `seconds`.
bool SetModified(const QString& path, qint64 seconds) {
  QFile f(path);
  // ReadWrite opens the file without emptying it, which WriteOnly alone would do. The file has to
  // be open for its time to be set.
  if (!f.open(QIODevice::ReadWrite)) return false;
  // The shift counts from the file's present time, so call this after the last write; a later
  // write would set the time anew.
  return f.setFileTime(f.fileTime(QFileDevice::FileModificationTime).addSecs(seconds), QFileDevice::FileModificationTime);
}

// Gives each test its own source and destination folders, removed when the test ends. Dst points
// into a subfolder "out" that does not exist at first, so the copy has to create it unless the
// test has put a file there.
class CopyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ClearShownBoxes(); }
  // An observer may hold references to a test's local variables. Dropping it here keeps later
  // copies from calling into variables that are gone.
  void TearDown() override { SetCopyProgressObserverForTesting({}); }
  QString Src(const QString& name) const { return src_.path() + "/" + name; }
  QString Dst(const QString& name) const { return dst_.path() + "/out/" + name; }
  // Hidden entries are listed too, so a leftover temporary file shows up even if its name begins
  // with a dot.
  QStringList DestEntries() const {
    return QDir(dst_.path() + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
  QTemporaryDir src_, dst_;
};

TEST_F(CopyFilesTest, CopiesAwkwardNamesIntoANewFolderKeepingContentAndTime) {
  const QStringList names{"plain.JPG", "with blank's \"quote\".jpg", "-leading dash.avi", "Grüße ñ.wav"};
  QStringList sources;
  // A moment in 2001, far from the time of the run, so a copy that merely got the current time
  // would fail the check.
  const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'000'000'000);
  for (const QString& n : names) {
    // The content is made from the name, so two files swapped during the copy would be noticed.
    ASSERT_TRUE(WriteFile(Src(n), n.toUtf8().repeated(1000)));
    QFile f(Src(n));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    sources << Src(n);
  }
  const FileOperationResult r = CopyFiles(nullptr, sources, dst_.path() + "/out/", 0);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.done, sources);
  EXPECT_TRUE(r.failed.isEmpty());
  for (const QString& n : names) {
    EXPECT_EQ(ReadFile(Dst(n)), n.toUtf8().repeated(1000)) << n.toStdString();
    EXPECT_EQ(QFileInfo(Dst(n)).lastModified(), stamp);
    EXPECT_TRUE(r.written.contains(Dst(n)));
  }
  QStringList sorted = names;
  sorted.sort();
  EXPECT_EQ(DestEntries(), sorted);  // nothing temporary left behind
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

TEST_F(CopyFilesTest, AsksBeforeReplacing) {
  const struct {
    MsgResult answer;
    const char* firstAfter;
    const char* secondAfter;
    bool aborted;
  } cases[] = {
      {MsgResult::Yes, "new1", "new2", false},
      {MsgResult::No, "old1", "new2", false},
      {MsgResult::Cancel, "old1", "", true},  // the rest is not copied
  };
  for (const auto& c : cases) {
    // Starts every case from the same state; otherwise b.jpg copied in the Yes case would still be
    // there and raise a second question.
    QDir(dst_.path() + "/out").removeRecursively();
    WriteFile(Src("a.jpg"), "new1");
    WriteFile(Src("b.jpg"), "new2");
    WriteFile(Dst("a.jpg"), "old1");
    // The destination's file is an older one of the same size: not the source, so it is asked about.
    ASSERT_TRUE(SetModified(Dst("a.jpg"), -3600));
    test::ClearShownBoxes();
    // One answer is enough: only a.jpg exists at the destination, so b.jpg is copied without a
    // question.
    test::QueueMessageBoxAnswer(c.answer);
    const FileOperationResult r = CopyFiles(nullptr, {Src("a.jpg"), Src("b.jpg")}, dst_.path() + "/out", 0);
    EXPECT_EQ(ReadFile(Dst("a.jpg")), c.firstAfter);
    EXPECT_EQ(ReadFile(Dst("b.jpg")), c.secondAfter);
    EXPECT_EQ(r.aborted, c.aborted);
    // A replaced file is listed in written by its destination path, a declined one in skipped by
    // its source path. After Cancel a.jpg is in neither.
    EXPECT_EQ(r.written.contains(Dst("a.jpg")), c.answer == MsgResult::Yes);
    EXPECT_EQ(r.skipped.contains(Src("a.jpg")), c.answer == MsgResult::No);
    ASSERT_EQ(test::ShownBoxes().size(), 1);
    EXPECT_TRUE(test::ShownBoxes()[0].text.contains("a.jpg"));
  }
  // With the no-confirmation flag nothing is asked.
  test::ClearShownBoxes();
  WriteFile(Dst("a.jpg"), "old1");
  // Both texts are four bytes long, and equal size and time count as the same file without a look
  // at the bytes. Moving the time back an hour makes sure the content matters.
  ASSERT_TRUE(SetModified(Dst("a.jpg"), -3600));
  CopyFiles(nullptr, {Src("a.jpg")}, dst_.path() + "/out", kFofNoConfirmation);
  EXPECT_EQ(ReadFile(Dst("a.jpg")), "new1");
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

TEST_F(CopyFilesTest, RefusesCopiesIntoThemselvesAndReportsMissingSources) {
  WriteFile(Src("card/DCIM/a.jpg"), "a");
  WriteFile(Src("single.jpg"), "single");
  const QString card = Src("card");
  const struct {
    QStringList sources;
    QString dest;
  } cases[] = {
      {{card}, card + "/DCIM/inside"},        // a folder into itself
      {{card}, card},
      {{Src("single.jpg")}, src_.path()},     // a file onto itself
      {{Src("pulled out.jpg")}, dst_.path() + "/out"},
  };
  for (const auto& c : cases) {
    test::ClearShownBoxes();
    const FileOperationResult r = CopyFiles(nullptr, c.sources, c.dest, 0);
    // Each case has a single source, so the whole list must come back as failed, with nothing
    // written and exactly one box.
    EXPECT_EQ(r.failed, c.sources) << c.dest.toStdString();
    EXPECT_TRUE(r.written.isEmpty());
    EXPECT_EQ(test::ShownBoxes().size(), 1);
  }
  EXPECT_FALSE(QFileInfo::exists(card + "/DCIM/inside/card"));
  // Copying a file onto itself must be refused before the target is opened for writing, or the
  // source would be emptied.
  EXPECT_EQ(ReadFile(Src("single.jpg")), "single");

  // Silent and no-error-UI copies report nothing.
  test::ClearShownBoxes();
  CopyFiles(nullptr, {Src("gone.jpg")}, dst_.path() + "/out", kFofNoErrorUi);
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

TEST_F(CopyFilesTest, CopiesFoldersWithTheirContent) {
  WriteFile(Src("DCIM/100MEDIA/a.jpg"), "a");
  WriteFile(Src("DCIM/b.txt"), "b");
  const FileOperationResult r = CopyFiles(nullptr, {Src("DCIM")}, dst_.path() + "/out", 0);
  // The result lists the folder as it was passed in, not the files inside it.
  EXPECT_EQ(r.done, QStringList{Src("DCIM")});
  EXPECT_EQ(ReadFile(Dst("DCIM/100MEDIA/a.jpg")), "a");
  EXPECT_EQ(ReadFile(Dst("DCIM/b.txt")), "b");
}

// A sibling whose name begins with the folder's is not inside it: .../DCIM copies into .../DCIM2.
// Wrong: a test of the path's prefix without the separator ("A folder cannot be copied into itself").
TEST_F(CopyFilesTest, ASiblingWithTheSameBeginningIsNotInsideTheFolder) {
  WriteFile(Src("card/DCIM/100MEDIA/a.jpg"), "a");
  test::ClearShownBoxes();
  const FileOperationResult r = CopyFiles(nullptr, {Src("card/DCIM")}, Src("card/DCIM2"), 0);
  EXPECT_EQ(r.done, QStringList{Src("card/DCIM")});
  EXPECT_TRUE(r.failed.isEmpty());
  // The folder keeps its own name below the destination, hence DCIM2/DCIM.
  EXPECT_EQ(ReadFile(Src("card/DCIM2/DCIM/100MEDIA/a.jpg")), "a");
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

TEST_F(CopyFilesTest, CancelOrFailureMidFileLeavesTheOldFileAndNoTemporary) {
  // Large enough for more than one progress report, with 17 odd bytes so that the size is no round
  // number of blocks.
  const QByteArray big(3 * 1024 * 1024 + 17, 'x');
  WriteFile(Src("big.avi"), big);
  WriteFile(Dst("big.avi"), "the user's old file");
  WriteFile(Src("after.jpg"), "after");
  int calls = 0;
  // Returning false cancels. The first call makes calls 1 and goes on; the second makes it 2 and
  // stops the copy in the middle of big.avi, so after.jpg is never reached.
  SetCopyProgressObserverForTesting([&](qint64 done, qint64 total) {
    EXPECT_LE(done, total);
    return ++calls < 2;  // cancel after the first block
  });
  const FileOperationResult r =
      CopyFiles(nullptr, {Src("big.avi"), Src("after.jpg")}, dst_.path() + "/out", kFofNoConfirmation);
  EXPECT_TRUE(r.aborted);
  EXPECT_TRUE(r.written.isEmpty());
  // The old content can survive only if the new bytes go to another name and take the file's place
  // once they are complete.
  EXPECT_EQ(ReadFile(Dst("big.avi")), "the user's old file");
  EXPECT_EQ(DestEntries(), QStringList{"big.avi"});

  // The source disappears while it is being read (a card pulled out): the copy fails cleanly.
  SetCopyProgressObserverForTesting([&](qint64, qint64) {
    // Cutting the source to 10 bytes makes the rest of the expected data unavailable. Returning
    // true keeps this from being a cancel, so the file must end up in failed.
    QFile::resize(Src("big.avi"), 10);
    return true;
  });
  const FileOperationResult pulled = CopyFiles(nullptr, {Src("big.avi")}, dst_.path() + "/out", kFofNoConfirmation);
  EXPECT_EQ(pulled.failed, QStringList{Src("big.avi")});
  EXPECT_EQ(ReadFile(Dst("big.avi")), "the user's old file");
  EXPECT_EQ(DestEntries(), QStringList{"big.avi"});
}


// More files than one flush takes, of every size from empty to several chunks: each arrives whole
// under its own name with its own time, and no temporary name is left.
TEST_F(CopyFilesTest, ManyFilesArriveWholeAcrossSeveralFlushes) {
  QStringList sources, names;
  for (int i = 0; i < 150; ++i) {
    // Padding to three digits makes the order of creation equal the order by name, which the
    // comparison with DestEntries at the end relies on.
    const QString name = QStringLiteral("F%1.JPG").arg(i, 3, 10, QLatin1Char('0'));
    // Files 7, 57 and 107 get a little over 5 MiB. The others grow by 97 bytes each, from 0 for
    // the first to 14453 for the last.
    const int size = i % 50 == 7 ? 5 * 1024 * 1024 + i : i * 97;
    QByteArray bytes(size, Qt::Uninitialized);
    // The first byte equals the file's number, and each later one is 31 higher, modulo 256: file 1
    // starts 1, 32, 63. Content that lands under another file's name is therefore noticed.
    for (int b = 0; b < size; ++b) bytes[b] = char((b * 31 + i) & 0xff);
    ASSERT_TRUE(WriteFile(Src(name), bytes));
    sources << Src(name);
    names << name;
  }
  const FileOperationResult r = CopyFiles(nullptr, sources, dst_.path() + "/out", kFofNoConfirmation);
  EXPECT_EQ(r.done, sources);
  EXPECT_EQ(r.written.size(), sources.size());
  for (const QString& n : names) {
    EXPECT_EQ(ReadFile(Dst(n)), ReadFile(Src(n))) << n.toStdString();
    EXPECT_EQ(QFileInfo(Dst(n)).lastModified(), QFileInfo(Src(n)).lastModified());
  }
  EXPECT_EQ(DestEntries(), names);
}

// A destination that fills up: what fits arrives, what does not fails without a trace, and the
// user's file that the failed copy would have replaced keeps its content.
TEST_F(CopyFilesTest, AFullDiskFailsTheFileThatDoesNotFitAndKeepsTheOldOne) {
  QTemporaryDir mount;
  // Mounting needs rights that an ordinary user often lacks, so the test is skipped rather than
  // failed without them.
  if (::mount("tarsel-test", QFile::encodeName(mount.path()).constData(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  // Declared after the temporary folder and so destroyed before it: the file system is detached
  // first, and then the folder can be removed. MNT_DETACH works even if something there is still
  // in use.
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{QFile::encodeName(mount.path())};
  const QString out = mount.path() + "/album";
  ASSERT_TRUE(WriteFile(out + "/big.avi", "the user's old file"));
  ASSERT_TRUE(WriteFile(Src("first.jpg"), QByteArray(1024 * 1024, 'a')));
  // 6 MiB cannot fit into 4 MiB, while first.jpg and last.jpg need only 1.5 MiB together. That
  // last.jpg arrives after the failure shows that the space taken by the partial copy was given
  // back.
  ASSERT_TRUE(WriteFile(Src("big.avi"), QByteArray(6 * 1024 * 1024, 'b')));
  ASSERT_TRUE(WriteFile(Src("last.jpg"), QByteArray(512 * 1024, 'c')));
  test::ClearShownBoxes();
  const FileOperationResult r =
      CopyFiles(nullptr, {Src("first.jpg"), Src("big.avi"), Src("last.jpg")}, out, kFofNoConfirmation);
  EXPECT_EQ(r.failed, QStringList{Src("big.avi")});
  EXPECT_EQ(r.done, (QStringList{Src("first.jpg"), Src("last.jpg")}));
  EXPECT_EQ(ReadFile(out + "/first.jpg"), QByteArray(1024 * 1024, 'a'));
  EXPECT_EQ(ReadFile(out + "/last.jpg"), QByteArray(512 * 1024, 'c'));
  EXPECT_EQ(ReadFile(out + "/big.avi"), "the user's old file");
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{"big.avi", "first.jpg", "last.jpg"}));
  // The no-confirmation flag silences questions only; the failure is still reported, once.
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_TRUE(test::ShownBoxes()[0].text.contains("big.avi"));
}

TEST_F(CopyFilesTest, ReadsOnlyRegularFilesAndNeverMoreThanTheirSize) {
  // A pipe would block the open for good; a link to an endless device would fill the disk.
  ASSERT_EQ(::mkfifo(QFile::encodeName(Src("fifo.jpg")).constData(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(Src("zero.jpg")).constData()), 0);
  ASSERT_TRUE(WriteFile(Src("good.jpg"), "good"));
  const QStringList sources{Src("fifo.jpg"), Src("zero.jpg"), Src("good.jpg")};
  const FileOperationResult r = CopyFiles(nullptr, sources, dst_.path() + "/out", kFofNoErrorUi);
  // The pipe and the link fail one by one, and the copy goes on to good.jpg.
  EXPECT_EQ(r.failed, (QStringList{Src("fifo.jpg"), Src("zero.jpg")}));
  EXPECT_EQ(r.done, QStringList{Src("good.jpg")});
  EXPECT_EQ(DestEntries(), QStringList{"good.jpg"});

  // Inside a copied folder the same holds: only the regular file arrives.
  ASSERT_TRUE(QDir().mkpath(Src("DCIM")));
  ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(Src("DCIM/zero.jpg")).constData()), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(Src("DCIM/fifo.jpg")).constData(), 0600), 0);
  ASSERT_TRUE(WriteFile(Src("DCIM/a.jpg"), "a"));
  CopyFiles(nullptr, {Src("DCIM")}, dst_.path() + "/out", kFofNoErrorUi);
  // QDir::System makes the listing include pipes and device files, which it would otherwise leave
  // out, hiding a wrongly copied one.
  EXPECT_EQ(QDir(Dst("DCIM")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList{"a.jpg"});
}

TEST_F(CopyFilesTest, NamesThatAreNotUtf8KeepTheirBytes) {
  // The byte E9 followed by a dot is not valid UTF-8. The file is made with fopen because the name
  // has to reach the disk byte for byte.
  const QByteArray native = QFile::encodeName(src_.path()) + "/caf\xE9.JPG";
  FILE* f = std::fopen(native.constData(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("latin", f);
  std::fclose(f);
  // The decoded name must turn back into the same bytes when encoded, as copying, reading and
  // deleting below all start from such a string.
  const QString source = DecodeFileName(native);
  const FileOperationResult r = CopyFiles(nullptr, {source}, dst_.path() + "/out", kFofNoErrorUi);
  ASSERT_EQ(r.done, QStringList{source});
  const QByteArray copied = QFile::encodeName(dst_.path()) + "/out/caf\xE9.JPG";
  EXPECT_EQ(*ReadRegularFile(DecodeFileName(copied), 100), QByteArray("latin"));
  ASSERT_EQ(r.written.size(), 1);
  EXPECT_EQ(EncodeFileName(r.written[0]), copied);

  const FileOperationResult d = DeleteFiles(nullptr, {source}, kFofNoConfirmation | kFofNoErrorUi);
  EXPECT_EQ(d.done, QStringList{source});
  EXPECT_FALSE(EntryExists(source));
  ::unlink(copied.constData());  // Qt could not remove it with the folder
}

TEST(DeleteFilesTest, AsksThenDeletesPermanentlyAndReportsWhatStays) {
  QTemporaryDir dir;
  const QString a = dir.path() + "/a b.jpg", sub = dir.path() + "/sub";
  WriteFile(a, "a");
  WriteFile(sub + "/x.jpg", "x");
  test::ClearShownBoxes();
  // Answering No aborts the whole deletion, so the file must still be there.
  test::QueueMessageBoxAnswer(MsgResult::No);
  FileOperationResult r = DeleteFiles(nullptr, {a, sub}, 0);
  EXPECT_TRUE(r.aborted);
  EXPECT_TRUE(QFileInfo::exists(a));

  // The queued No was used up by the first call, so this one goes through. The missing path fails
  // alone: the file and the folder with its content are still deleted.
  r = DeleteFiles(nullptr, {a, sub, dir.path() + "/missing"}, 0);
  EXPECT_EQ(r.done, (QStringList{a, sub}));
  EXPECT_EQ(r.failed, QStringList{dir.path() + "/missing"});
  EXPECT_FALSE(QFileInfo::exists(a));
  EXPECT_FALSE(QFileInfo::exists(sub));
}

}  // namespace
}  // namespace tarsel

namespace tarsel {
namespace {

TEST(ImportRule, SameNameSizeAndTimeOrSameBytesIsTheSameFile) {
  // Facts are size, then time. The bytes are compared only when sizes match and times differ;
  // bytesAsked records whether that costly step may happen. In the fourth row the callback would
  // say equal, but sizes 100 and 101 settle it first.
  const struct {
    FileFacts source, target;
    bool bytesEqual;
    bool bytesAsked;
    ExistingTarget expected;
  } cases[] = {
      {{100, 50}, {100, 50}, false, false, ExistingTarget::kSameFile},   // no need to read
      {{100, 50}, {100, 51}, true, true, ExistingTarget::kSameFile},     // a file system of two-second times
      {{100, 50}, {100, 51}, false, true, ExistingTarget::kOtherFile},   // another picture of that name
      {{100, 50}, {101, 50}, true, false, ExistingTarget::kOtherFile},   // other size: never the same
      {{0, 50}, {0, 90}, true, true, ExistingTarget::kSameFile},
  };
  for (const auto& c : cases) {
    bool asked = false;
    EXPECT_EQ(JudgeExistingTarget(c.source, c.target, [&] {
                asked = true;
                return c.bytesEqual;
              }),
              c.expected);
    EXPECT_EQ(asked, c.bytesAsked);
  }
}

TEST_F(CopyFilesTest, ASecondCopySkipsWhatIsThereAndCountsItButAsksAboutOtherContent) {
  const QByteArray pictures[3] = {QByteArray(70000, 'a'), QByteArray(70000, 'b'), QByteArray(50, 'c')};
  QStringList sources;
  for (int i = 0; i < 3; ++i) {
    sources << Src(QString("IMG_%1.HEIC").arg(i));
    ASSERT_TRUE(WriteFile(sources.last(), pictures[i]));
  }
  FileOperationResult first = CopyFiles(nullptr, sources, dst_.path() + "/out", 0);
  EXPECT_EQ(first.filesCopied, 3);
  EXPECT_TRUE(first.alreadyThere.isEmpty());

  // The album's copy of IMG_1 lost its time (copied by another program), IMG_2 was replaced by
  // another picture of the same size: only that one is asked about.
  ASSERT_TRUE(SetModified(Dst("IMG_1.HEIC"), 7200));
  // Writing gives the file a new time, so the shift has to come after it. Size 50 matches the
  // source, which leaves the content as the only difference.
  ASSERT_TRUE(WriteFile(Dst("IMG_2.HEIC"), QByteArray(50, 'x')));
  ASSERT_TRUE(SetModified(Dst("IMG_2.HEIC"), -7200));
  test::ClearShownBoxes();
  test::QueueMessageBoxAnswer(MsgResult::No);
  const FileOperationResult second = CopyFiles(nullptr, sources, dst_.path() + "/out", 0);
  // These are destination paths, whereas done and skipped hold source paths. IMG_0 matches by size
  // and time, IMG_1 only by its bytes.
  EXPECT_EQ(second.alreadyThere, (QStringList{Dst("IMG_0.HEIC"), Dst("IMG_1.HEIC")}));
  EXPECT_EQ(second.filesCopied, 0);
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_TRUE(test::ShownBoxes()[0].text.contains("IMG_2.HEIC"));
  EXPECT_EQ(ReadFile(Dst("IMG_2.HEIC")), QByteArray(50, 'x'));
  // A file that was already there still counts as done, although filesCopied stays 0.
  EXPECT_TRUE(second.done.contains(sources[0]));
  EXPECT_TRUE(second.skipped.contains(sources[2]));

  // A whole folder copied again: every file inside it is already there, nothing is asked.
  test::ClearShownBoxes();
  ASSERT_TRUE(QDir().mkpath(Src("DCIM/100CANON")));
  ASSERT_TRUE(WriteFile(Src("DCIM/100CANON/IMG_0001.CR3"), QByteArray(1000, 'r')));
  ASSERT_TRUE(WriteFile(Src("DCIM/100CANON/MVI_0002.MP4"), QByteArray(3000, 'v')));
  EXPECT_EQ(CopyFiles(nullptr, {Src("DCIM")}, dst_.path() + "/out", 0).filesCopied, 2);
  const FileOperationResult again = CopyFiles(nullptr, {Src("DCIM")}, dst_.path() + "/out", 0);
  // Files inside a copied folder are counted one by one here, although the folder is passed as a
  // single source.
  EXPECT_EQ(again.alreadyThere.size(), 2);
  EXPECT_EQ(again.filesCopied, 0);
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

TEST(ImportRule, BytesAreComparedToTheEnd) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a"), b = dir.filePath("b");
  // 3 << 20 is 3 MiB, so comparing only the beginning would wrongly find the two files equal.
  QByteArray big(3 << 20, 'p');
  ASSERT_TRUE(WriteFile(a, big));
  big[big.size() - 1] = 'q';  // differs only in its last byte, past the first block
  ASSERT_TRUE(WriteFile(b, big));
  EXPECT_FALSE(SameFileBytes(a, b));
  ASSERT_TRUE(WriteFile(b, QByteArray(3 << 20, 'p')));
  EXPECT_TRUE(SameFileBytes(a, b));
  // A file that cannot be read counts as different, so a failed comparison never passes for a
  // match.
  EXPECT_FALSE(SameFileBytes(a, dir.filePath("missing")));
}

}  // namespace
}  // namespace tarsel
