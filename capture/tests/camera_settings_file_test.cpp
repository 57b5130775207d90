// The flicker page hands the vendor-command library the camera's USB_CAM.INI, and the microphone is
// told by PC Camera.ini. A copy in the user's or the machine's settings folder is the one to take:
// the program folder's is replaced by upgrades.
#include <gtest/gtest.h>

#include "capture/engine/camera_choice.h"
#include "capture/ui/capture_dialogs.h"
#include "tests/support/test_support.h"
#include "usbcam/usbcam_internal.h"

namespace tarsel {
namespace {

// A page that hands over the program folder's file whatever the settings folders hold (or takes the
// machine's before the user's) reads the wrong ids here.
TEST(FlickerSettingsFile, TheUsersThenTheMachinesThenTheProgramFoldersCopy) {
  const test::SettingsCopies copies{"[DEVICE]\nVID=4321\nPID=8765\n", "[DEVICE]\nVID=1111\nPID=2222\n",
                                    "[DEVICE]\nVID=1234\nPID=5678\n", "4321:8765", "1111:2222", "1234:5678"};
  EXPECT_EQ(test::CheckSettingsFolderOrder("USB_CAM.INI", copies, [] {
              CSettings sheet;  // the flicker page loads the file as it is made
              return QString::asprintf("%x:%x", usbcam::CurrentConfig().vendorId, usbcam::CurrentConfig().productId);
            }),
            QString());
}

// The microphone's USB identity: reading only the program folder's file (or the machine's before the
// user's) names another function here.
TEST(MicrophoneIdentityFile, TheUsersThenTheMachinesThenTheProgramFoldersCopy) {
  const test::SettingsCopies copies{"[WINNT]\nReg_SubName=SYSTEM\\Enum\\USB\\VID_4321&PID_8765&MI_01\n",
                                    "[WINNT]\nReg_SubName=SYSTEM\\Enum\\USB\\VID_1111&PID_2222&MI_01\n",
                                    "[WINNT]\nReg_SubName=SYSTEM\\Enum\\USB\\VID_1234&PID_5678&MI_01\n",
                                    "SYSTEM\\Enum\\USB\\VID_4321&PID_8765&MI_01",
                                    "SYSTEM\\Enum\\USB\\VID_1111&PID_2222&MI_01",
                                    "SYSTEM\\Enum\\USB\\VID_1234&PID_5678&MI_01"};
  EXPECT_EQ(test::CheckSettingsFolderOrder("PC Camera.ini", copies, [] { return CameraAudioRegSubName(); }), QString());
}

}  // namespace
}  // namespace tarsel
