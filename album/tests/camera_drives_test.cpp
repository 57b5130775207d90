/*
 * Tests the search for the camera's drives, first the two key comparisons by themselves, then the
 * whole search against a fake system. The fixture installs the fake and a temporary program
 * folder; a test fills in the version, device and drive records, writes the profile keys, and
 * compares the letters found and the plain presence check. The version picks the path: a scan of
 * logical drives with the [WINNT] keys, or a walk over disk devices with those of [WIN98] or
 * [WINME]. The last test swaps the fake for the real system over a fake sysroot.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "album/camera_drives.h"
#include "platform/paths.h"
#include "platform/platform_family.h"
#include "platform/tests/fake_sysroot.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

class FakeSystem : public CameraDriveSystem {
 public:
  bool versionOk = true;
  // Tests that leave this at its default get the scan of logical drives.
  OsVersionInfo version;
  bool deviceSetOk = true;
  QList<DiskDeviceRecord> devices;
  QList<LogicalDriveRecord> drives;
  // Counts the listings, so a test can prove that the device walk leaves the logical drives alone.
  int driveListings = 0;

  bool QueryVersion(OsVersionInfo& info) override {
    info = version;
    return versionOk;
  }
  bool ListDiskDevices(QList<DiskDeviceRecord>& out) override {
    out = devices;
    return deviceSetOk;
  }
  QList<LogicalDriveRecord> ListLogicalDrives() override {
    ++driveListings;
    return drives;
  }
};

// The defaults describe a removable drive that opens and answers its inquiry; a test overrides
// just the flag whose failure it is after.
LogicalDriveRecord Drive(char letter, const char* vendor, const char* product, bool removable = true,
                         bool opens = true, bool answers = true) {
  return {QChar(letter), removable, opens, answers, QByteArray(vendor), QByteArray(product)};
}

class CameraDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    SetExecutableBaseNameForTesting("Tarsel");
    SetCameraDriveSystemForTesting(&fake_);
    test::ClearShownBoxes();
  }
  // The search holds a pointer to fake_, so it must be withdrawn before the fixture is destroyed.
  // The name and platform overrides also outlive a test unless reset here.
  void TearDown() override {
    SetCameraDriveSystemForTesting(nullptr);
    SetExecutableBaseNameForTesting(QString());
    SetPlatformFamilyForTesting(-1);
  }
  // ASSERT_TRUE returns from this helper alone: after a failed write the failure is recorded, but
  // the calling test goes on.
  void Profile(const QByteArray& text) { ASSERT_TRUE(test::WriteFile(folder_.file("Tarsel.INI"), text)); }
  // Joins the letters in list order, so a comparison with "FD" checks the order as well as the
  // set.
  QString Found() {
    QList<QChar> letters;
    FindCameraDrives(nullptr, letters);
    return QString(letters.constData(), letters.size());
  }

  test::ScopedProgramFolder folder_;
  FakeSystem fake_;
};

TEST(CameraDriveMatching, InquiryKeysArePrefixesOfTheirFields) {
  const struct {
    // A string_view, because one vendor holds a NUL in the middle: its explicit length 8 keeps the
    // bytes after "SUN".
    std::string_view vendor;
    const char* product;
    const char* vid;
    const char* pid;
    bool match;
  } cases[] = {
      {"SUNPLUS ", "SPCA533 DISK    ", "SUNPLUS", "SPCA533", true},
      {"SUNPLUS ", "SPCA533 DISK    ", "sun", "spca", true},        // case ignored
      {"SUNPLUS ", "SPCA533 DISK    ", "UNP", "", false},           // letters further in do not count
      {"SUNPLUS ", "SPCA533 DISK    ", "", "", true},               // empty keys match everything
      {"SUNPLUS ", "SPCA533 DISK    ", "SUNPLUS ", "", true},       // the field's blank is part of it
      {"SUNPLUS", "SPCA533", "SUNPLUS ", "", false},                // ... only when the field has it
      {"SUNPLUS ", "SPCA533 DISK    ", "SUNPLUS X", "", false},     // longer than 8 never matches
      {"SUNPLUS ", "SPCA533 DISK    ", "", "SPCA533 DISK     X", false},  // longer than 16
      {"SUNPLUS ", "SPCA533 DISK    ", "", "SPCA533 DISK    ", true},     // exactly 16
      {"SUNPLUS ", "SPCA533 DISK    ", "SUNPLUS", "SPCA534", false},
      {"SUNPLUSX", "SPCA533 DISK    ", "SUNPLUSX", "", true},
      {std::string_view("SUN\0PLUS", 8), "SPCA", "SUNP", "", false},                     // a NUL ends the field
      // Fields are read only to their width, however much the device gives: a key longer than its
      // field never matches, even where the bytes beyond it would.
      {"SUNPLUS XYZ", "SPCA533 DISK    ", "SUNPLUS X", "", false},
      {"SUNPLUS ", "SPCA533 DISK    1.00", "", "SPCA533 DISK    1", false},
      {"SUNPLUS XYZ", "SPCA533 DISK    1.00", "SUNPLUS ", "SPCA533 DISK    ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.vid) + "/" + c.pid);
    // Passing the size carries bytes beyond a NUL into the field, so it is the matcher that has to
    // stop there: "SUNP" must fail against "SUN", NUL, "PLUS".
    EXPECT_EQ(InquiryMatches(QByteArray(c.vendor.data(), qsizetype(c.vendor.size())), c.product, c.vid, c.pid),
              c.match);
  }
}

// Unlike the inquiry keys, these may sit anywhere in the id: "04FC" matches in the middle of it.
TEST(CameraDriveMatching, ParentIdContainsBothKeysCaseSensitively) {
  const struct {
    const char* id;
    const char* vid;
    const char* pid;
    bool match;
  } cases[] = {
      {"USB\\VID_04FC&PID_504A\\6&1", "VID_04FC", "PID_504A", true},
      {"USB\\VID_04FC&PID_504A\\6&1", "vid_04fc", "PID_504A", false},
      {"USB\\VID_04FC&PID_504A\\6&1", "04FC", "504A", true},
      {"USB\\VID_04FC&PID_504A\\6&1", "", "", true},
      {"", "", "", true},
      {"", "VID_04FC", "", false},
      {"USB\\VID_04FC&PID_504B\\6&1", "VID_04FC", "PID_504A", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParentIdMatches(c.id, c.vid, c.pid), c.match) << c.id << " " << c.vid;
}

TEST_F(CameraDrives, NtScanSkipsFloppiesAndFixedDrivesAndListsTheLatestFirst) {
  Profile("[WINNT]\nVID=Cam\nPID=DV\n");
  // A and B carry matching names and are still skipped, as is the fixed drive C; E fails on its
  // vendor. D is found first and F is then put before it, giving "FD".
  fake_.drives = {Drive('A', "CAM", "DV"), Drive('B', "CAM", "DV"), Drive('C', "CAM", "DV", false),
                  Drive('D', "CAMERA  ", "DV DISK         "), Drive('E', "OTHER   ", "DV"),
                  Drive('F', "cam     ", "dv")};
  EXPECT_EQ(Found(), "FD");
  EXPECT_TRUE(IsCameraDiskPresent());

  // The new letters go in front of what the caller's list already held.
  QList<QChar> letters{'X'};
  FindCameraDrives(nullptr, letters);
  EXPECT_EQ(QString(letters.constData(), letters.size()), "FDX");
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

TEST_F(CameraDrives, NtScanEndsAtADriveThatCannotBeOpenedOrDoesNotAnswer) {
  Profile("[WINNT]\nVID=CAM\n");
  const struct {
    bool opens, answers;
  } failures[] = {{false, false}, {true, false}};
  for (const auto& f : failures) {
    fake_.drives = {Drive('D', "CAM", "X"), Drive('E', "CAM", "X", true, f.opens, f.answers), Drive('F', "CAM", "X")};
    EXPECT_EQ(Found(), "D");
    // With D gone, the failing E comes first and ends the scan, so the matching F behind it is
    // never reached and no camera is reported.
    fake_.drives.removeFirst();
    EXPECT_FALSE(IsCameraDiskPresent());
  }
}

TEST_F(CameraDrives, EmptyProfileMatchesEveryAnsweringRemovableDrive) {
  // No profile is written, so both keys are empty and even D with its blank names matches. C
  // counts too, since it is removable here.
  fake_.drives = {Drive('C', "A", "B"), Drive('D', "", ""), Drive('G', "X", "Y")};
  EXPECT_EQ(Found(), "GDC");
}

TEST_F(CameraDrives, VersionDecidesTheSectionOfTheDeviceWalk) {
  Profile("[WIN98]\nVID=VID_1111\nPID=PID_2222\n[WINME]\nVID=VID_3333\nPID=PID_4444\n");
  // Each device fits the keys of one section, so the letter found tells which section was read: G
  // for [WIN98], H for [WINME].
  fake_.devices = {{"USB\\VID_1111&PID_2222\\1", true, "G"}, {"USB\\VID_3333&PID_4444\\1", true, "H"}};
  const struct {
    unsigned major, minor;
    const char* servicePack;
    const char* found;
  } cases[] = {
      {4, 10, " A ", "G"},  // 98 Second Edition
      {4, 90, "", "H"},     // Me
      {4, 10, "", ""},      // 98 first edition
      {4, 0, " B", ""},     // 95
      {4, 10, "A", ""},     // the 'A' must be the second character
  };
  for (const auto& c : cases) {
    fake_.version = {kPlatformWin9x, c.major, c.minor, c.servicePack};
    EXPECT_EQ(Found(), c.found) << c.major << "." << c.minor << "'" << c.servicePack << "'";
    // An expected string that is empty starts with its terminating NUL, so this asks for presence
    // exactly when a letter is expected.
    EXPECT_EQ(IsCameraDiskPresent(), *c.found != 0);
  }
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
  EXPECT_EQ(fake_.driveListings, 0);
}

TEST_F(CameraDrives, DeviceWalkEndsAtAnUnreadableLetterAndKeepsWhatItFound) {
  Profile("[WIN98]\nVID=VID_1111\n");
  fake_.version = {kPlatformWin9x, 4, 10, " A "};
  // E is found, the second device is passed over, and F goes in front of E. The fourth matches but
  // its letter cannot be read, which ends the walk before G: "FE".
  fake_.devices = {{"USB\\VID_1111&PID_1\\1", true, "E"},
                   {"USB\\VID_9999&PID_1\\1", false, ""},  // not matching: its letter is never read
                   {"USB\\VID_1111&PID_2\\1", true, "F"},
                   {"USB\\VID_1111&PID_3\\1", false, ""},
                   {"USB\\VID_1111&PID_4\\1", true, "G"}};
  EXPECT_EQ(Found(), "FE");
  EXPECT_TRUE(IsCameraDiskPresent());

  // The device records are still handed out, but a failed listing must make the search ignore
  // them.
  fake_.deviceSetOk = false;
  EXPECT_EQ(Found(), "");
  EXPECT_FALSE(IsCameraDiskPresent());
}

TEST_F(CameraDrives, Win32sIsRefusedWithAMessageOnlyWhenSearching) {
  fake_.version = {kPlatformWin32s, 1, 0, ""};
  // This drive would match the empty keys, so finding nothing is due to the version alone.
  fake_.drives = {Drive('D', "", "")};
  EXPECT_FALSE(IsCameraDiskPresent());
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
  EXPECT_EQ(Found(), "");
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_EQ(test::ShownBoxes()[0].text, "The System Version is Incorrect.");
  EXPECT_EQ(test::ShownBoxes()[0].caption, "Error");

  // When the version cannot be read the search gives up silently: the box count stays at 1, the
  // one shown before.
  fake_.versionOk = false;
  EXPECT_EQ(Found(), "");
  EXPECT_EQ(test::ShownBoxes().size(), 1);
}

TEST_F(CameraDrives, RealSystemReadsTheDriveTable) {
  SetCameraDriveSystemForTesting(nullptr);
  Profile("[WINNT]\nVID=SUNPLUS\nPID=DSC\n[WIN98]\nVID=VID_04FC\nPID=PID_504A\n");
  test::FakeSysroot sys;
  sys.AddDisk({.device = "sdb", .vendor = "SUNPLUS", .model = "DSC DISK", .idVendor = "04fc", .idProduct = "504a",
               .mountPoints = {"/media/cam1"}});
  sys.AddDisk({.device = "sdc", .vendor = "Generic", .model = "USB Stick", .mountPoints = {"/media/stick"}});
  sys.AddDisk({.device = "sdd", .vendor = "sunplus", .model = "dsc", .idVendor = "04fc", .idProduct = "504a",
               .mountPoints = {"/media/cam2"}});
  // The disks get C, D and E in the order they were added; sdd matches despite its lower-case
  // names because inquiry keys ignore case.
  EXPECT_EQ(Found(), "EC");
  EXPECT_TRUE(IsCameraDiskPresent());

  // Now the [WIN98] keys apply, and that comparison respects case: the ids given as "04fc" and
  // "504a" have to appear in upper case in the parent id. The stick on D has no such ids and stays
  // out.
  SetPlatformFamilyForTesting(kPlatformWin9x);
  EXPECT_EQ(Found(), "EC");

  SetPlatformFamilyForTesting(kPlatformNT);
  Profile("[WINNT]\nVID=NOBODY\n");
  EXPECT_FALSE(IsCameraDiskPresent());
}

}  // namespace
}  // namespace tarsel
