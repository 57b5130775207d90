/*
 * Tests that CMapiMailer hands files to the desktop's xdg-email program with the right arguments,
 * without sending any mail. FakeMailProgram changes PATH so that a recording script is found
 * first, or no program at all, and restores it when destroyed. The script runs detached, so a test
 * first sends and then waits for the record file before comparing arguments. A result of 0 means
 * the program was started, and 2 that there was no program or nothing to attach.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "imaging/mailer.h"
#include "platform/native_file.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// Puts a fake xdg-email first on PATH; it writes each argument on its own line to a record file.
class FakeMailProgram {
 public:
  explicit FakeMailProgram(bool present = true) : oldPath_(qgetenv("PATH")) {
    if (present) {
      const QString script = dir_.path() + "/xdg-email";
      // The script writes to a temporary name and renames it when done, so a waiting test that
      // sees the record file also sees it complete.
      test::WriteFile(script, QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp'\n"
                                      "mv '%1.tmp' '%1'\n")
                                  .arg(record())
                                  .toUtf8());
      QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The old PATH stays behind the fake folder because the script itself needs mv. For an absent
    // program PATH is the empty folder alone, which hides an installed xdg-email.
    qputenv("PATH", dir_.path().toLocal8Bit() + (present ? ":" + oldPath_ : QByteArray()));
  }
  ~FakeMailProgram() { qputenv("PATH", oldPath_); }
  QString record() const { return dir_.path() + "/args.txt"; }
  // The recorded arguments once the detached program has written them.
  QStringList Arguments() const {
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(record()) && t.elapsed() < 10000) QThread::msleep(20);
    // Skipping empty parts drops the piece after the last newline; an empty argument would vanish
    // as well.
    return QString::fromUtf8(test::ReadFile(record())).split('\n', Qt::SkipEmptyParts);
  }

 private:
  QTemporaryDir dir_;
  QByteArray oldPath_;
};

TEST(Mailer, AttachesEveryFileAsAnAbsolutePathWithoutAShell) {
  FakeMailProgram fake;
  CMapiMailer mailer;
  QTemporaryDir album;
  QStringList files;
  // These names would be split, expanded or taken as options if a shell or a bare relative name
  // were involved. None contains a newline, which the line-based record could not represent.
  for (const char* name : {"A.JPG", "with blank.jpg", "-dash.jpg", "quote\"'$(x).jpg", "Grüße.jpg"}) {
    files << album.path() + "/" + QString::fromUtf8(name);
    ASSERT_TRUE(test::WriteFile(files.back(), "picture"));
  }
  EXPECT_EQ(mailer.SendFiles(nullptr, files), 0u);
  QStringList expected;
  for (const QString& f : files) expected << "--attach" << f;
  EXPECT_EQ(fake.Arguments(), expected);
}

TEST(Mailer, SendDocumentsSplitsTheListAtTheDelimiters) {
  FakeMailProgram fake;
  CMapiMailer mailer;
  QTemporaryDir album;
  const QString a = album.path() + "/A.JPG", b = album.path() + "/B.JPG";
  ASSERT_TRUE(test::WriteFile(a, "a") && test::WriteFile(b, "b"));
  EXPECT_EQ(mailer.SendDocuments(nullptr, ";", a + ";" + b), 0u);
  EXPECT_EQ(fake.Arguments(), (QStringList{"--attach", a, "--attach", b}));
}

TEST(Mailer, AttachesOnlyRegularFilesAndKeepsTheirBytes) {
  FakeMailProgram fake;
  CMapiMailer mailer;
  QTemporaryDir album;
  // A lone 0xE9 byte is not valid UTF-8, so this name survives only if the path is carried through
  // without a lossy conversion.
  const QByteArray latin = QFile::encodeName(album.path()) + "/caf\xE9.JPG";
  FILE* f = std::fopen(latin.constData(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const QString fifo = album.path() + "/pipe.jpg";
  // A pipe exists and has a picture's extension, yet opening it for reading would block until a
  // writer came.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString missing = album.path() + "/gone.jpg";
  EXPECT_EQ(mailer.SendFiles(nullptr, {fifo, DecodeFileName(latin), missing}), 0u);
  // The record holds the arguments as bytes: the kept name arrives as it is on the card.
  QStringList args;
  {
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(fake.record()) && t.elapsed() < 10000) QThread::msleep(20);
  }
  // Arguments() decodes as UTF-8 and would alter the 0xE9 byte, so the raw record is split here
  // instead.
  const QList<QByteArray> lines = test::ReadFile(fake.record()).split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[0], "--attach");
  EXPECT_EQ(lines[1], latin);
  EXPECT_EQ(lines.size(), 3);  // the two lines and the final empty piece
  ::unlink(latin.constData());
  // Nothing that can be attached: nothing is started.
  EXPECT_EQ(mailer.SendFiles(nullptr, {fifo, missing}), 2u);
}

TEST(Mailer, RelativePathsBecomeAbsoluteSoADashCannotStartAnOption) {
  // The leading slash matters: a bare "-rf" could be read as an option by the mail program.
  // Neither file is created, so the test covers building the arguments alone.
  const QStringList args = CMapiMailer::MailArguments({"-rf", "x.jpg"});
  ASSERT_EQ(args.size(), 4);
  EXPECT_EQ(args[0], "--attach");
  EXPECT_TRUE(args[1].startsWith('/'));
  EXPECT_TRUE(args[1].endsWith("/-rf"));
  EXPECT_TRUE(args[3].startsWith('/'));
}

TEST(Mailer, NoMailProgramGivesTwo) {
  FakeMailProgram absent(false);
  CMapiMailer mailer;
  EXPECT_TRUE(CMapiMailer::MailProgram().isEmpty());
  QTemporaryDir album;
  const QString a = album.path() + "/a.jpg";
  ASSERT_TRUE(test::WriteFile(a, "a"));
  EXPECT_EQ(mailer.SendFiles(nullptr, {a}), 2u);
  // The attachment exists, so the 2 from both calls comes from the missing program.
  EXPECT_EQ(mailer.SendDocuments(nullptr, ";", a), 2u);
}

}  // namespace
}  // namespace tarsel
