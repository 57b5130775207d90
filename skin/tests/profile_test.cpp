#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/paths.h"
#include "skin/profile.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

struct PointCase {
  const char* text;
  bool ok;
  int x, y;
};

TEST(ParsePoint, ScanfAcceptance) {
  const PointCase cases[] = {
      {"10,20", true, 10, 20},   {"10, 20", true, 10, 20}, {" 10,20", true, 10, 20},
      {"10 ,20", false, 0, 0},   {"10", false, 0, 0},      {"", false, 0, 0},
      {"-5,+7", true, -5, 7},    {"10,20,30", true, 10, 20}, {"10,20abc", true, 10, 20},
      {"a,b", false, 0, 0},      {"10,", false, 0, 0},     {"99999999999,1", true, 16383, 1},
      // Beyond what a screen holds: clamped to it, never wrapped.
      {"2147483647,-2147483648", true, 16383, -16383}, {"16383,-16383", true, 16383, -16383},
      {"16384,-16384", true, 16383, -16383},
  };
  for (const PointCase& c : cases) {
    QPoint pt(-1, -1);
    EXPECT_EQ(ParsePoint(c.text, pt), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(pt, QPoint(c.x, c.y)) << c.text;
    else EXPECT_EQ(pt, QPoint(-1, -1)) << "failure must store nothing: " << c.text;
  }
}

TEST(ParseRect, EdgesFromWidthAndHeight) {
  QRect rc;
  ASSERT_TRUE(ParseRect("5,6,100,30", rc));
  EXPECT_EQ(rc.left(), 5);
  EXPECT_EQ(rc.top(), 6);
  EXPECT_EQ(rc.left() + rc.width(), 105);
  EXPECT_EQ(rc.top() + rc.height(), 36);

  const QRect before(1, 2, 3, 4);
  for (const char* bad : {"5,6,100", "5,6,100 ,30", "", "x,6,100,30", "5;6;100;30"}) {
    QRect r = before;
    EXPECT_FALSE(ParseRect(bad, r)) << bad;
    EXPECT_EQ(r, before) << bad;
  }
  QRect spaced;
  EXPECT_TRUE(ParseRect(" 5, 6, 100, 30", spaced));
  EXPECT_EQ(spaced, QRect(5, 6, 100, 30));

  // Each number is clamped to what a screen holds, so the edges (x + w, y + h) cannot overflow.
  const struct {
    const char* text;
    QRect rect;
  } extremes[] = {
      {"2147483647,2147483647,2147483647,2147483647", QRect(16383, 16383, 16383, 16383)},
      {"-2147483648,-2147483648,-2147483648,-2147483648", QRect(-16383, -16383, -16383, -16383)},
      {"-2147483648,0,2147483647,10", QRect(-16383, 0, 16383, 10)},
  };
  for (const auto& c : extremes) {
    QRect r;
    ASSERT_TRUE(ParseRect(c.text, r)) << c.text;
    EXPECT_EQ(r, c.rect) << c.text;
    EXPECT_EQ(qint64(r.left()) + r.width(), qint64(c.rect.left()) + c.rect.width()) << c.text;
  }
}

class ProfileTest : public testing::Test {
 protected:
  void Write(const QByteArray& text) { ASSERT_TRUE(test::WriteFile(ProfileFilePath(), text)); }
  test::ScopedProgramFolder prog_;
};

TEST_F(ProfileTest, PrivateProfileSemantics) {
  Write("; comment\n"
        "[program]\n"
        "title = \"My Camera\" \n"
        "[DSC_VIEW]\r\n"
        "Mask=skin\\Mask.bmp\r\n"
        "mask=second\r\n"
        "NoEquals\n"
        "Empty=\n"
        "Quoted='single'\n"
        "Half=\"open\n"
        "[DSC_VIEW]\n"
        "Other=ignored because only the first section counts\n"
        "[WORKAREA]\n"
        "Rows=4\n"
        "Neg=-3\n"
        "Hex=0x10\n"
        "Junk=12abc\n"
        "Word=abc\n"
        "Blank=  \n");
  EXPECT_EQ(GetProfileString("PROGRAM", "TITLE"), QString("My Camera"));
  EXPECT_EQ(GetProfileString("dsc_view", "MASK"), QString("skin\\Mask.bmp"));
  EXPECT_EQ(GetProfileString("DSC_VIEW", "NoEquals", "def"), QString("def"));
  EXPECT_EQ(GetProfileString("DSC_VIEW", "Empty", "def"), QString(""));
  EXPECT_EQ(GetProfileString("DSC_VIEW", "Quoted"), QString("single"));
  EXPECT_EQ(GetProfileString("DSC_VIEW", "Half"), QString("\"open"));
  EXPECT_EQ(GetProfileString("DSC_VIEW", "Other", "def"), QString("def"));
  EXPECT_EQ(GetProfileString("NOPE", "Title", "def"), QString("def"));
  EXPECT_EQ(GetProfileInt("WORKAREA", "Rows", 2), 4);
  EXPECT_EQ(GetProfileInt("WORKAREA", "Columns", 3), 3);
  EXPECT_EQ(GetProfileInt("WORKAREA", "Neg", 0), -3);
  EXPECT_EQ(GetProfileInt("WORKAREA", "Hex", 0), 16);
  EXPECT_EQ(GetProfileInt("WORKAREA", "Junk", 0), 12);
  EXPECT_EQ(GetProfileInt("WORKAREA", "Word", 7), 0);
  EXPECT_EQ(GetProfileInt("WORKAREA", "Blank", 7), 7);
}

TEST_F(ProfileTest, ChangedFileIsReadAgain) {
  Write("[PROGRAM]\nTitle=One\n");
  EXPECT_EQ(GetProfileString("PROGRAM", "Title"), QString("One"));
  Write("[PROGRAM]\nTitle=Second value\n");
  EXPECT_EQ(GetProfileString("PROGRAM", "Title"), QString("Second value"));
}

TEST_F(ProfileTest, BadFilesGiveDefaults) {
  // Missing.
  EXPECT_EQ(GetProfileInt("WORKAREA", "Rows", 2), 2);
  // A directory where the file should be.
  ASSERT_TRUE(QDir().mkpath(ProfileFilePath()));
  EXPECT_EQ(GetProfileString("PROGRAM", "Title", "d"), QString("d"));
  ASSERT_TRUE(QDir().rmdir(ProfileFilePath()));
  // Binary garbage.
  QByteArray junk(4096, '\0');
  for (int i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131) & 0xff);
  Write(junk);
  EXPECT_EQ(GetProfileInt("WORKAREA", "Rows", 2), 2);
  // Empty.
  Write("");
  EXPECT_EQ(GetProfileString("PROGRAM", "Title", "d"), QString("d"));
}

TEST_F(ProfileTest, SplashValuesAreCutTo1023) {
  Write("[SPLASH]\nCopyRight=" + QByteArray(3000, 'a') + "\n");
  EXPECT_EQ(GetProfileStringLimited("SPLASH", "CopyRight").size(), 1023);
  EXPECT_EQ(GetProfileString("SPLASH", "CopyRight").size(), 3000);
}

TEST_F(ProfileTest, PathRuleJoinsToProgramFolder) {
  EXPECT_EQ(SkinFilePath("skin\\Close.bmp"), prog_.path() + "skin/Close.bmp");
  EXPECT_TRUE(SkinFilePath("").isEmpty());
}

// The camera's identity may be kept where upgrades of the program folder do not reach: the user's
// settings folder first, then the machine's, then the program folder, key by key. The skin is read
// from the program folder alone. A reader that takes only the program folder, takes the folders in
// another order, stops at the first file even when it lacks the key, or lets the settings folders
// restyle the skin fails here.
TEST_F(ProfileTest, CameraIdentityComesFromTheSettingsFoldersKeyByKey) {
  QTemporaryDir user, system;
  SetCameraSettingsFoldersForTesting(QStringList{user.path(), system.path()});
  struct Restore {
    ~Restore() { SetCameraSettingsFoldersForTesting(QStringList{}); }
  } restore;
  Write("[WINNT]\nVID=PROGRAM\nPID=PROGRAM PID\n[CAPTURE_DEVICE]\nVideo=Program Cam\nAudio=Program Mic\n"
        "[WIN98]\nVID=P98\n[WINME]\nVID=PME\n[WORKAREA]\nRows=4\n[PROGRAM]\nTitle=Program title\n");
  const QString name = QFileInfo(ProfileFilePath()).fileName();
  ASSERT_TRUE(test::WriteFile(user.filePath(name), "[capture_device]\nvideo = \"HD Webcam C270\"\n"
                                                   "[WORKAREA]\nRows=9\n[PROGRAM]\nTitle=User title\n"));
  ASSERT_TRUE(test::WriteFile(system.filePath(name), "[CAPTURE_DEVICE]\nVideo=System Cam\nAudio=System Mic\n"
                                                     "[WINNT]\nVID=SYSTEM\n[win98]\nVID=S98\n"));
  const struct {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"CAPTURE_DEVICE", "Video", "HD Webcam C270"},  // the user's
      {"CAPTURE_DEVICE", "Audio", "System Mic"},      // the user's file lacks it: the machine's
      {"WINNT", "VID", "SYSTEM"},
      {"WINNT", "PID", "PROGRAM PID"},                // neither has it: the program folder's
      {"WIN98", "VID", "S98"},
      {"WINME", "VID", "PME"},
      {"PROGRAM", "Title", "Program title"},          // the skin stays the program folder's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(GetProfileString(c.section, c.key), QString::fromUtf8(c.expected));
  }
  EXPECT_EQ(GetProfileInt("WORKAREA", "Rows", 2), 4);
  EXPECT_TRUE(IsCameraSettingsSection("capture_device"));
  EXPECT_FALSE(IsCameraSettingsSection("WORKAREA"));

  // Written over while the program runs: read again, as the profile itself is.
  ASSERT_TRUE(test::WriteFile(user.filePath(name), "[CAPTURE_DEVICE]\nVideo=Other Webcam With A Longer Name\n"));
  EXPECT_EQ(GetProfileString("CAPTURE_DEVICE", "Video"), "Other Webcam With A Longer Name");
  // Gone: the machine's.
  ASSERT_TRUE(QFile::remove(user.filePath(name)));
  EXPECT_EQ(GetProfileString("CAPTURE_DEVICE", "Video"), "System Cam");
  // Without settings folders the program folder answers alone.
  SetCameraSettingsFoldersForTesting(QStringList{});
  EXPECT_EQ(GetProfileString("CAPTURE_DEVICE", "Video"), "Program Cam");
  EXPECT_EQ(GetProfileString("WINNT", "VID"), "PROGRAM");
}

TEST(ColorRef, RedIsTheLowByte) {
  EXPECT_EQ(ColorFromRef(255), QColor(255, 0, 0));
  EXPECT_EQ(ColorFromRef(16711680), QColor(0, 0, 255));
  EXPECT_EQ(ColorFromRef(16777215), QColor(255, 255, 255));
  EXPECT_EQ(ColorFromRef(0x00203040), QColor(0x40, 0x30, 0x20));
}

}  // namespace
}  // namespace tarsel
