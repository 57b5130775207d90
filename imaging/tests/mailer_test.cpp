#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "imaging/mailer.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// Puts a fake xdg-email first on PATH; it writes each argument on its own line to a record file.
class FakeMailProgram {
 public:
  explicit FakeMailProgram(bool present = true) : oldPath_(qgetenv("PATH")) {
    if (present) {
      const QString script = dir_.path() + "/xdg-email";
      test::WriteFile(script, QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp'\n"
                                      "mv '%1.tmp' '%1'\n")
                                  .arg(record())
                                  .toUtf8());
      QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", dir_.path().toLocal8Bit() + (present ? ":" + oldPath_ : QByteArray()));
  }
  ~FakeMailProgram() { qputenv("PATH", oldPath_); }
  QString record() const { return dir_.path() + "/args.txt"; }
  // The recorded arguments once the detached program has written them.
  QStringList Arguments() const {
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(record()) && t.elapsed() < 10000) QThread::msleep(20);
    return QString::fromUtf8(test::ReadFile(record())).split('\n', Qt::SkipEmptyParts);
  }

 private:
  QTemporaryDir dir_;
  QByteArray oldPath_;
};

TEST(Mailer, AttachesEveryFileAsAnAbsolutePathWithoutAShell) {
  FakeMailProgram fake;
  CMapiMailer mailer;
  const QStringList files{"/album/A.JPG", "/album/with blank.jpg", "/album/-dash.jpg", "/album/quote\"'$(x).jpg",
                          "/album/Grüße.jpg"};
  EXPECT_EQ(mailer.SendFiles(nullptr, files), 0u);
  QStringList expected;
  for (const QString& f : files) expected << "--attach" << f;
  EXPECT_EQ(fake.Arguments(), expected);
}

TEST(Mailer, SendDocumentsSplitsTheListAtTheDelimiters) {
  FakeMailProgram fake;
  CMapiMailer mailer;
  EXPECT_EQ(mailer.SendDocuments(nullptr, ";", "/d/Album/A.JPG;/d/Album/B.JPG"), 0u);
  EXPECT_EQ(fake.Arguments(), (QStringList{"--attach", "/d/Album/A.JPG", "--attach", "/d/Album/B.JPG"}));
}

TEST(Mailer, RelativePathsBecomeAbsoluteSoADashCannotStartAnOption) {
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
  EXPECT_EQ(mailer.SendFiles(nullptr, {"/a.jpg"}), 2u);
  EXPECT_EQ(mailer.SendDocuments(nullptr, ";", "/a.jpg"), 2u);
}

}  // namespace
}  // namespace tarsel
