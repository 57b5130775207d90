#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <thread>

#include <fontconfig/fontconfig.h>

#include "app/command_line.h"
#include "app/tarsel_app.h"
#include "imaging/install.h"
#include "imaging/large_buffers.h"
#include "platform/camera_store.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "skin/translate.h"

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

// The album is made, with its parents, before the first thumbnail is cached. When it cannot be
// made the program still shows the camera; the user learns why nothing is kept.
void PrepareWorkFolder() {
  QString error;
  if (tarsel::EnsureWorkFolder(&error)) return;
  std::fprintf(stderr, "Tarsel: %s\n", qPrintable(error));
  QTimer::singleShot(0, [error] {
    tarsel::ShowMessageBox(
        nullptr, tarsel::TranslateText(QStringLiteral("Snapshots, recordings and thumbnails cannot be stored.")) +
                     QStringLiteral("\n\n") + error,
        QString(), tarsel::MsgButtons::Ok, tarsel::MsgIcon::Warning);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before the toolkit starts, so that they work without a display.
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (const auto answer = tarsel::TerminalAnswerForCommandLine(args)) {
    std::fputs(answer->text.c_str(), stdout);
    return answer->exitCode;
  }
  tarsel::KeepLargeBlocksInHeap();
  // The first view's bitmaps are decoded, and fontconfig reads its configuration (milliseconds of
  // XML the first label's font would otherwise wait for), while the toolkit connects to the display.
  tarsel::InstallPictureLoaders();
  tarsel::PrefetchFirstViewBitmaps();
  struct Joined {
    std::thread thread;
    ~Joined() { thread.join(); }
  } fonts{std::thread([] { FcInit(); })};
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarsel"));
  // The desktop entry's name: window managers match the window to the menu entry and its icon by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("invalid.tarsel.Tarsel"));
  tarsel::CTarselApp app;
  if (!app.InitInstance(QApplication::arguments().mid(1))) return 0;
  PrepareWorkFolder();
  ScheduleScreenshot();
  const int code = QApplication::exec();
  // A call to a phone or camera still running ends before the libraries' own clean-up.
  tarsel::WaitForCameraThreads(std::chrono::seconds(3));
  return code;
}
