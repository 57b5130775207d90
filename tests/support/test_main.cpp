// Shared main of every test executable: a QApplication on the offscreen platform, and message boxes
// answered by a recorder instead of a modal window, so no test can block on a dialog.
#include <gmock/gmock.h>

#include <QApplication>

#include "tests/support/test_support.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  tarsel::test::InstallMessageBoxRecorder();
  return RUN_ALL_TESTS();
}
