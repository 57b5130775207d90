// Shared main of every test executable: a QApplication on the offscreen platform, and message boxes
// answered by a recorder instead of a modal window, so no test can block on a dialog.
#include <gmock/gmock.h>

#include <QApplication>
#include <QTemporaryDir>

#include "platform/camera_store.h"
#include "platform/paths.h"
#include "tests/support/fake_camera.h"
#include "tests/support/test_support.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Per-user settings the program writes (the camera's remembered controls) stay in the test's own
  // folder, never in the home folder of whoever runs the tests.
  QTemporaryDir config;
  if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") && config.isValid()) qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QApplication app(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  tarsel::test::InstallMessageBoxRecorder();
  // The camera settings of the machine running the tests (/etc/tarsel, ~/.config/tarsel) stay out.
  tarsel::SetCameraSettingsFoldersForTesting(QStringList{});
  // No test reaches the machine's own USB devices: views look for phones and cameras on a fake bus
  // that stays empty unless a test plugs a device into it.
  tarsel::SetCameraDriverForTesting(std::make_shared<tarsel::test::FakeCameraDriver>());
  const int result = RUN_ALL_TESTS();
  tarsel::WaitForCameraThreads(std::chrono::seconds(5));
  return result;
}
