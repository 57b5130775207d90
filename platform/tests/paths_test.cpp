#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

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
  // No separator may follow the folder part: the folder is the executable's direct parent, not one
  // further up.
  EXPECT_EQ(ExecutablePath().mid(folder.size()).indexOf('/'), -1);
  EXPECT_EQ(WorkFolder(), folder + "WorkTemp");
  EXPECT_EQ(ThumbCacheFolder(), folder + "WorkTemp/_thumb");
}

TEST(Paths, ProfileNameFollowsExecutableBaseName) {
  test::ScopedProgramFolder prog;
  EXPECT_EQ(ProfileFilePath(), prog.path() + QFileInfo(ExecutablePath()).completeBaseName() + ".INI");
  SetExecutableBaseNameForTesting("Renamed");
  EXPECT_EQ(ProfileFilePath(), prog.path() + "Renamed.INI");
  // Unlike `prog`, this override has no scope that ends it. The checks above are EXPECTs, which do
  // not leave the test, so this line is reached even when one of them fails.
  SetExecutableBaseNameForTesting(QString());
}

TEST(Paths, JoinPathUsesOneSeparator) {
  EXPECT_EQ(JoinPath("/a/b", "c.jpg"), QString("/a/b/c.jpg"));
  EXPECT_EQ(JoinPath("/a/b/", "c.jpg"), QString("/a/b/c.jpg"));
  // The root is its own separator; adding another would give "//c.jpg".
  EXPECT_EQ(JoinPath("/", "c.jpg"), QString("/c.jpg"));
  EXPECT_EQ(ToLocalSeparators("skin\\Close.bmp"), QString("skin/Close.bmp"));
}

TEST(Paths, WritableProgramFolderKeepsTheAlbumBesideTheExecutable) {
  QTemporaryDir data;
  test::ScopedEnv xdg("XDG_DATA_HOME", data.path());
  test::ScopedProgramFolder prog;
  EXPECT_EQ(WorkFolder(), prog.path() + "WorkTemp");
  QString error;
  EXPECT_TRUE(EnsureWorkFolder(&error)) << error.toStdString();
  EXPECT_TRUE(QFileInfo(prog.path() + "WorkTemp").isDir());
  // The data folder is the fallback, so it must stay empty here: not even a parent folder may be
  // prepared in it while the program folder serves.
  EXPECT_TRUE(QDir(data.path()).isEmpty());
}

// Folders of the system's own installations exist and root may write to them; the album still goes to
// the user's data folder (run as root, as the build machines do, this fails on a write-access check alone).
TEST(Paths, AProgramInstalledIntoTheSystemNeverKeepsTheAlbumBesideIt) {
  QTemporaryDir data;
  test::ScopedEnv xdg("XDG_DATA_HOME", data.path());
  for (const char* folder : {"/usr/share/", "/usr/local/", "/opt/"}) {
    SCOPED_TRACE(folder);
    SetProgramFolderForTesting(folder);
    // Only the path is asked for. EnsureWorkFolder is left out, so the test needs nothing created
    // for these real system folders.
    EXPECT_EQ(WorkFolder(), data.path() + "/tarsel/WorkTemp");
  }
  SetProgramFolderForTesting(QString());
}

// An installed program's folder is not writable: the album moves to the user's data folder.
TEST(Paths, ReadOnlyProgramFolderKeepsTheAlbumInTheUserDataFolder) {
  QTemporaryDir tmp;
  const QString t = tmp.path();
  ASSERT_TRUE(QDir().mkpath(t + "/home"));
  ASSERT_TRUE(test::WriteFile(t + "/plainfile", "not a folder"));
  struct Case {
    const char* what;
    QString xdg;  // null: unset
    QString home;
    QString expected;      // the work folder
    QString errorSays;     // empty: it can be created
  };
  // The cases share the tree under `t` and run in order: the second makes
  // home/.local/share/tarsel/WorkTemp, and the third then finds it in place. For a failing case
  // `errorSays` is a part of the message, not the whole of it.
  const Case cases[] = {
      {"XDG_DATA_HOME, missing parents made", t + "/deep/data", t + "/home", t + "/deep/data/tarsel/WorkTemp", ""},
      {"no XDG_DATA_HOME", QString(), t + "/home", t + "/home/.local/share/tarsel/WorkTemp", ""},
      {"relative XDG_DATA_HOME is ignored", "rel/data", t + "/home", t + "/home/.local/share/tarsel/WorkTemp", ""},
      {"XDG_DATA_HOME is a file", t + "/plainfile", t + "/home", t + "/plainfile/tarsel/WorkTemp",
       "is not a folder"},
      {"missing home", QString(), t + "/gone", t + "/gone/.local/share/tarsel/WorkTemp", "does not exist"},
      {"read-only data folder", "/proc/self/data", t + "/home", "/proc/self/data/tarsel/WorkTemp", "read-only"},
  };
  // Not writable even for root.
  SetProgramFolderForTesting("/proc/self/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null `xdg` passes false and leaves the variable unset, which is a different case from one
    // set to a relative path or to a file.
    test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg, !c.xdg.isNull());
    test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(WorkFolder(), c.expected);
    EXPECT_EQ(ThumbCacheFolder(), c.expected + "/_thumb");
    QString error;
    const bool made = EnsureWorkFolder(&error);
    if (c.errorSays.isEmpty()) {
      EXPECT_TRUE(made) << error.toStdString();
      EXPECT_TRUE(QFileInfo(c.expected).isDir());
      // A second call has to succeed on the folder just made, and it also covers the call without
      // an error pointer.
      EXPECT_TRUE(EnsureWorkFolder()) << "an existing folder is fine";
    } else {
      EXPECT_FALSE(made);
      EXPECT_TRUE(error.contains(c.errorSays)) << error.toStdString();
      // The message must name the full work folder as well as the reason, so the user can tell
      // which path failed.
      EXPECT_TRUE(error.contains(c.expected)) << error.toStdString();
      EXPECT_FALSE(QFileInfo::exists(c.expected));
    }
  }
  SetProgramFolderForTesting(QString());
  // Missing parents are made below XDG_DATA_HOME, as with deep/data in the first case, but a HOME
  // that does not exist is an error and stays missing.
  EXPECT_FALSE(QFileInfo::exists(t + "/gone")) << "a missing home folder is not made";
  EXPECT_EQ(test::ReadFile(t + "/plainfile"), QByteArray("not a folder"));
}

// The thumbnail workers ask for the cache folder on every thumbnail, all at once when a folder is
// shown, while the album's place may be worked out anew (the first thumbnails of a run). A remembered
// answer that is read and replaced without a lock hands a worker a string freed by another, which
// AddressSanitizer reports as a use after free (or the workers see a torn or wrong folder).
TEST(Paths, ThreadsAskingForTheCacheFolderWhileItChangesEachGetAWholeAnswer) {
  QTemporaryDir a, b;
  const QString cacheA = a.path() + "/tarsel/WorkTemp/_thumb";
  const QString cacheB = b.path() + "/tarsel/WorkTemp/_thumb";
  test::ScopedEnv xdg("XDG_DATA_HOME", a.path());
  SetProgramFolderForTesting("/opt/");  // the album follows XDG_DATA_HOME
  // Each round the place changes, then every worker asks at once, as the first thumbnails of a
  // folder do. The waits spin first, so that the workers leave together.
  constexpr int kWorkers = 6, kRounds = 1000;
  std::atomic<int> round{0}, answered{0}, wrong{0};
  auto waitUntil = [](const auto& done) {
    for (int spin = 0; !done(); ++spin)
      if (spin > 20000) std::this_thread::yield();
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i)
    workers.emplace_back([&] {
      for (int seen = 1; seen <= kRounds; ++seen) {
        waitUntil([&] { return round >= seen; });
        if (ThumbCacheFolder() != (seen % 2 ? cacheB : cacheA)) ++wrong;
        ++answered;
      }
    });
  for (int r = 1; r <= kRounds; ++r) {
    qputenv("XDG_DATA_HOME", QFile::encodeName(r % 2 ? b.path() : a.path()));
    ++round;
    waitUntil([&] { return answered >= r * kWorkers; });
  }
  for (std::thread& t : workers) t.join();
  SetProgramFolderForTesting(QString());
  EXPECT_EQ(wrong, 0);
}

// The user's settings folder follows the base-directory rules; the machine's is /etc/tarsel; a
// settings file is taken from the first folder that holds it, the program folder last. A lookup that
// ignores XDG_CONFIG_HOME, accepts a relative one, takes a folder for the file, or skips the program
// folder fails here.
TEST(Paths, CameraSettingsFilesComeFromTheUserThenTheMachineThenTheProgramFolder) {
  {
    // This block only compares path strings, so the home folder need not exist. The braces end the
    // fake environment before the file lookups below.
    test::ScopedEnv home("HOME", "/home/someone");
    {
      test::ScopedEnv xdg("XDG_CONFIG_HOME", "/var/cfg");
      EXPECT_EQ(UserConfigFolder(), "/var/cfg/tarsel");
    }
    {
      test::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");
      EXPECT_EQ(UserConfigFolder(), "/home/someone/.config/tarsel");
    }
    test::ScopedEnv xdg("XDG_CONFIG_HOME", QString(), false);
    EXPECT_EQ(UserConfigFolder(), "/home/someone/.config/tarsel");
    // With nullopt the list is worked out from the environment, the user's folder before the
    // machine's; a list given here replaces it.
    SetCameraSettingsFoldersForTesting(std::nullopt);
    EXPECT_EQ(CameraSettingsFolders(), (QStringList{"/home/someone/.config/tarsel", "/etc/tarsel"}));
  }

  test::ScopedProgramFolder program;
  QTemporaryDir user, system;
  SetCameraSettingsFoldersForTesting(QStringList{user.path(), system.path()});
  // The program folder's path comes back although the file is not there either, so a caller gets a
  // place to try, not a promise that the file exists.
  EXPECT_EQ(CameraSettingsFile("USB_CAM.INI"), program.file("USB_CAM.INI"));  // none has it
  ASSERT_TRUE(test::WriteFile(system.filePath("USB_CAM.INI"), "system"));
  EXPECT_EQ(CameraSettingsFile("USB_CAM.INI"), system.filePath("USB_CAM.INI"));
  ASSERT_TRUE(QDir().mkpath(user.filePath("USB_CAM.INI")));  // a folder of that name is no file
  EXPECT_EQ(CameraSettingsFile("USB_CAM.INI"), system.filePath("USB_CAM.INI"));
  // The folder has to go first, since a file of the same name cannot be written while it is there.
  // From here on the user's file must win over the system's, which still exists.
  ASSERT_TRUE(QDir(user.path()).rmdir("USB_CAM.INI"));
  ASSERT_TRUE(test::WriteFile(user.filePath("USB_CAM.INI"), "user"));
  EXPECT_EQ(CameraSettingsFile("USB_CAM.INI"), user.filePath("USB_CAM.INI"));
  // An empty list is still an override, one without folders, unlike nullopt, which would bring the
  // real folders back for tests that run later in this process.
  SetCameraSettingsFoldersForTesting(QStringList{});
}

TEST(PlatformFamily, LinuxAnswersNtUnlessFaked) {
  EXPECT_EQ(PlatformFamilyId(), kPlatformNT);
  SetPlatformFamilyForTesting(kPlatformWin9x);
  EXPECT_EQ(PlatformFamilyId(), kPlatformWin9x);
  // Here -1 stands for no fake and brings the real answer back.
  SetPlatformFamilyForTesting(-1);
  EXPECT_EQ(PlatformFamilyId(), kPlatformNT);
}

TEST(FileOperation, DeleteAsksFirstAndKeepsFilesOnNo) {
  QTemporaryDir dir;
  const QString a = dir.path() + "/a.jpg";
  ASSERT_TRUE(test::WriteFile(a, "x"));
  test::ClearShownBoxes();
  // One answer is queued for one question. The second deletion finds the queue used up and gets
  // the recorder's default.
  test::QueueMessageBoxAnswer(MsgResult::No);
  FileOperationResult r = DeleteFiles(nullptr, {a}, 0);
  EXPECT_TRUE(r.aborted);
  EXPECT_TRUE(QFile::exists(a));
  // An ASSERT, because the next line indexes the list and must not run when it is empty.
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
  // The flag drops the question but not the error report, so the single box is the failure itself.
  // ShellDelete above also passes kFofSilent and shows none.
  EXPECT_EQ(test::ShownBoxes().size(), 1);
}

}  // namespace
}  // namespace tarsel
