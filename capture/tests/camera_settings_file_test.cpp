// The flicker page hands the vendor-command library the camera's USB_CAM.INI, and the microphone is
// told by PC Camera.ini. A copy in the user's or the machine's settings folder is the one to take:
// the program folder's is replaced by upgrades.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "capture/engine/camera_choice.h"
#include "capture/ui/capture_dialogs.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"
#include "usbcam/usbcam_internal.h"

namespace tarsel {
namespace {

// A page that hands over the program folder's file whatever the settings folders hold (or takes the
// machine's before the user's) reads the wrong ids here.
TEST(FlickerSettingsFile, TheUsersThenTheMachinesThenTheProgramFoldersCopy) {
  test::ScopedProgramFolder program;
  QTemporaryDir user, system;
  SetCameraSettingsFoldersForTesting(QStringList{user.path(), system.path()});
  struct Restore {
    ~Restore() { SetCameraSettingsFoldersForTesting(QStringList{}); }
  } restore;
  ASSERT_TRUE(test::WriteFile(program.file("USB_CAM.INI"), "[DEVICE]\nVID=1234\nPID=5678\n"));
  ASSERT_TRUE(test::WriteFile(system.filePath("USB_CAM.INI"), "[DEVICE]\nVID=1111\nPID=2222\n"));
  ASSERT_TRUE(test::WriteFile(user.filePath("USB_CAM.INI"), "[DEVICE]\nVID=4321\nPID=8765\n"));
  const struct {
    const char* removeFirst;  // the file taken away before the page opens
    uint16_t vendor, product;
  } steps[] = {{nullptr, 0x4321, 0x8765}, {"user", 0x1111, 0x2222}, {"system", 0x1234, 0x5678}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.removeFirst ? step.removeFirst : "all three");
    if (step.removeFirst) {
      const QTemporaryDir& folder = QString::fromLatin1(step.removeFirst) == "user" ? user : system;
      ASSERT_TRUE(QFile::remove(folder.filePath("USB_CAM.INI")));
    }
    CSettings sheet;  // the flicker page loads the file as it is made
    EXPECT_EQ(usbcam::CurrentConfig().vendorId, step.vendor);
    EXPECT_EQ(usbcam::CurrentConfig().productId, step.product);
  }
}

// The microphone's USB identity: reading only the program folder's file (or the machine's before the
// user's) names another function here.
TEST(MicrophoneIdentityFile, TheUsersThenTheMachinesThenTheProgramFoldersCopy) {
  test::ScopedProgramFolder program;
  QTemporaryDir user, system;
  SetCameraSettingsFoldersForTesting(QStringList{user.path(), system.path()});
  struct Restore {
    ~Restore() { SetCameraSettingsFoldersForTesting(QStringList{}); }
  } restore;
  auto write = [](const QString& path, const char* function) {
    return test::WriteFile(path, QByteArray("[WINNT]\nReg_SubName=SYSTEM\\Enum\\USB\\") + function + "\n");
  };
  ASSERT_TRUE(write(program.file("PC Camera.ini"), "VID_1234&PID_5678&MI_01"));
  ASSERT_TRUE(write(system.filePath("PC Camera.ini"), "VID_1111&PID_2222&MI_01"));
  ASSERT_TRUE(write(user.filePath("PC Camera.ini"), "VID_4321&PID_8765&MI_01"));
  const struct {
    const char* removeFirst;
    const char* function;
  } steps[] = {{nullptr, "VID_4321&PID_8765&MI_01"}, {"user", "VID_1111&PID_2222&MI_01"}, {"system", "VID_1234&PID_5678&MI_01"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.removeFirst ? step.removeFirst : "all three");
    if (step.removeFirst) {
      const QTemporaryDir& folder = QString::fromLatin1(step.removeFirst) == "user" ? user : system;
      ASSERT_TRUE(QFile::remove(folder.filePath("PC Camera.ini")));
    }
    EXPECT_EQ(CameraAudioRegSubName(), QString("SYSTEM\\Enum\\USB\\") + step.function);
  }
}

}  // namespace
}  // namespace tarsel
