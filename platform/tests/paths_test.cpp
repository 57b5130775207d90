#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/file_operation.h"
#include "platform/paths.h"
#include "platform/platform_family.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

TEST(Paths, ProgramFolderIsExecutableFolderWithSeparator) {
  const QString folder = ProgramFolder();
  ASSERT_TRUE(folder.endsWith('/'));
  EXPECT_TRUE(ExecutablePath().startsWith(folder));
  EXPECT_EQ(ExecutablePath().mid(folder.size()).indexOf('/'), -1);
  EXPECT_EQ(WorkFolder(), folder + "WorkTemp");
  EXPECT_EQ(ThumbCacheFolder(), folder + "WorkTemp/_thumb");
}

TEST(Paths, ProfileNameFollowsExecutableBaseName) {
  test::ScopedProgramFolder prog;
  EXPECT_EQ(ProfileFilePath(), prog.path() + QFileInfo(ExecutablePath()).completeBaseName() + ".INI");
  SetExecutableBaseNameForTesting("Renamed");
  EXPECT_EQ(ProfileFilePath(), prog.path() + "Renamed.INI");
  SetExecutableBaseNameForTesting(QString());
}

TEST(Paths, JoinPathUsesOneSeparator) {
  EXPECT_EQ(JoinPath("/a/b", "c.jpg"), QString("/a/b/c.jpg"));
  EXPECT_EQ(JoinPath("/a/b/", "c.jpg"), QString("/a/b/c.jpg"));
  EXPECT_EQ(JoinPath("/", "c.jpg"), QString("/c.jpg"));
  EXPECT_EQ(ToLocalSeparators("skin\\Close.bmp"), QString("skin/Close.bmp"));
}

TEST(PlatformFamily, LinuxAnswersNtUnlessFaked) {
  EXPECT_EQ(PlatformFamilyId(), kPlatformNT);
  SetPlatformFamilyForTesting(kPlatformWin9x);
  EXPECT_EQ(PlatformFamilyId(), kPlatformWin9x);
  SetPlatformFamilyForTesting(-1);
  EXPECT_EQ(PlatformFamilyId(), kPlatformNT);
}

TEST(FileOperation, DeleteAsksFirstAndKeepsFilesOnNo) {
  QTemporaryDir dir;
  const QString a = dir.path() + "/a.jpg";
  ASSERT_TRUE(test::WriteFile(a, "x"));
  test::ClearShownBoxes();
  test::QueueMessageBoxAnswer(MsgResult::No);
  FileOperationResult r = DeleteFiles(nullptr, {a}, 0);
  EXPECT_TRUE(r.aborted);
  EXPECT_TRUE(QFile::exists(a));
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_TRUE(test::ShownBoxes()[0].text.contains("a.jpg"));

  r = DeleteFiles(nullptr, {a}, 0);  // recorder answers Yes
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.done, QStringList{a});
  EXPECT_FALSE(QFile::exists(a));
}

TEST(FileOperation, ShellDeleteRemovesFolderSilently) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/_thumb";
  ASSERT_TRUE(test::WriteFile(folder + "/x.BMP.thm", "x"));
  test::ClearShownBoxes();
  ShellDelete(folder, kFofNoConfirmation | kFofSilent);
  EXPECT_FALSE(QDir(folder).exists());
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
  ShellDelete(folder, kFofNoConfirmation | kFofSilent);  // already gone: nothing reported
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

TEST(FileOperation, MissingFileIsReportedAsFailed) {
  test::ClearShownBoxes();
  FileOperationResult r = DeleteFiles(nullptr, {"/nonexistent/tarsel/x.jpg"}, kFofNoConfirmation);
  EXPECT_EQ(r.failed.size(), 1);
  EXPECT_EQ(test::ShownBoxes().size(), 1);
}

}  // namespace
}  // namespace tarsel
