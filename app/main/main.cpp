#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include "app/tarsel_app.h"
#include "imaging/install.h"
#include "imaging/large_buffers.h"

namespace {

// TARSEL_SCREENSHOT=file.png saves the whole screen a few seconds after start and then quits; the
// demo uses it under Xvfb, where no one can look at the window.
void ScheduleScreenshot() {
  const QString path = qEnvironmentVariable("TARSEL_SCREENSHOT");
  if (path.isEmpty()) return;
  const int delay = qEnvironmentVariableIntValue("TARSEL_SCREENSHOT_DELAY_MS");
  QTimer::singleShot(delay > 0 ? delay : 3000, [path] {
    if (QScreen* screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(path);
    if (qEnvironmentVariableIsEmpty("TARSEL_KEEP_RUNNING")) QApplication::quit();
  });
}

}  // namespace

int main(int argc, char** argv) {
  tarsel::KeepLargeBlocksInHeap();
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarsel"));
  tarsel::InstallPictureLoaders();
  tarsel::CTarselApp app;
  if (!app.InitInstance(QApplication::arguments().mid(1))) return 0;
  ScheduleScreenshot();
  return QApplication::exec();
}
