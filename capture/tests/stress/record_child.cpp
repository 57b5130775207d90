// A recording to be killed: opens the capture engine on the simulated camera, starts a recording
// into the file named by its second argument and runs until it is killed. Its first argument is the
// program folder (which holds the profile). On standard output it writes "R <ms>" when the
// recording runs and then, with every statistics tick, "S <ms> <frames>": the monotonic clock in
// milliseconds and the frames the engine has recorded so far. The killer compares these with the
// frames a repair gets back. With a third argument, a number of milliseconds, the recording is
// stopped in order after that time and the program ends ("D" when the file was finalised).
// Options, before the other arguments: --orderly-exit installs the program's orderly end (it then
// prints "T <signal>" for every termination request, "H <ms>" every 50 ms of its GUI thread from then
// on, and "Q" when its event loop has ended),
// --gui makes it a GUI application with a window on the display of $DISPLAY, and
// --hold-prompt leaves the start prompt open (it prints "P <ms>" when it opens): the recording never
// starts, and the process is to be killed there, and --format FOURCC:WxH (say BGR:1280x720) records
// that format instead of I420 at 320x240.
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "capture/engine/capture_engine.h"
#include "capture/devices/device_discovery.h"
#include "capture/service/orderly_exit.h"
#include "capture/tests/stress/monotonic_ms.h"
#include "capture/tests/ticking_host.h"
#include "platform/paths.h"
#include "tools/camsim/camsim.h"

namespace {

using tarsel::test::MonotonicMs;

class Host : public tarsel::test::TickingHost {
 public:
  int frames = 0;
  void SetStatusText(const QString& text) override {
    static const QRegularExpression re(QStringLiteral("^Captured (\\d+) frames"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return;
    std::printf("S %lld %d\n", MonotonicMs(), m.captured(1).toInt());
    std::fflush(stdout);
  }
  void ShowError(const QString& text) override {
    std::printf("E %s\n", text.toUtf8().constData());
    std::fflush(stdout);
  }
  void PreviewFrameReady() override { ++frames; }
  bool holdPrompt = false;
  bool ConfirmStart(const QString&) override {
    if (!holdPrompt) return true;
    std::printf("P %lld\n", MonotonicMs());
    std::fflush(stdout);
    QEventLoop until;  // the prompt's own loop; nobody answers it
    until.exec();
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool orderly = false, gui = false, holdPrompt = false;
  tarsel::StreamFormat format{"I420", 320, 240, 0};
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--format" && i + 1 < argc) {
      static const QRegularExpression re(QStringLiteral("^(\\w{3,4}):(\\d+)x(\\d+)$"));
      const auto m = re.match(QString::fromLatin1(argv[++i]));
      if (!m.hasMatch()) {
        std::fprintf(stderr, "--format FOURCC:WxH\n");
        return 2;
      }
      format = tarsel::StreamFormat{m.captured(1), m.captured(2).toInt(), m.captured(3).toInt(), 0};
    } else if (a == "--orderly-exit") orderly = true;
    else if (a == "--gui") gui = true;
    else if (a == "--hold-prompt") holdPrompt = true;
    else rest.push_back(argv[i]);
  }
  argc = int(rest.size());
  rest.push_back(nullptr);
  argv = rest.data();
  std::unique_ptr<QCoreApplication> application =
      gui ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication& app = *application;
  std::unique_ptr<QRasterWindow> window;
  if (gui) {
    window = std::make_unique<QRasterWindow>();
    window->resize(64, 48);
    window->show();
  }
  if (orderly)
    tarsel::InstallOrderlyExit(nullptr, [](int number) {
      std::printf("T %d\n", number);
      std::fflush(stdout);
      // A heartbeat of the GUI thread while the orderly end runs: a stalled thread shows as a gap.
      static QTimer* heartbeat = nullptr;
      if (heartbeat) return;
      heartbeat = new QTimer(QCoreApplication::instance());
      QObject::connect(heartbeat, &QTimer::timeout, [] {
        std::printf("H %lld\n", MonotonicMs());
        std::fflush(stdout);
      });
      heartbeat->start(50);
    });
  if (argc < 3) {
    std::fprintf(stderr, "usage: recording_child PROGRAM-FOLDER FILE.avi\n");
    return 2;
  }
  tarsel::SetProgramFolderForTesting(QString::fromLocal8Bit(argv[1]));
  tarsel::SetExecutableBaseNameForTesting(QStringLiteral("Tarsel"));
  if (!tarsel::camsim::Register()) return 3;
  tarsel::RestartCaptureDeviceMonitor();
  tarsel::camsim::PlugCamera();
  Host host;
  host.holdPrompt = holdPrompt;
  tarsel::CaptureEngine engine;
  host.engine = &engine;
  engine.OpenCaptureEngine(&host, QRect(0, 0, 320, 240));
  engine.ApplyStreamFormat(format);
  const QString file = QString::fromLocal8Bit(argv[2]);
  QTimer start;
  start.setSingleShot(true);
  QObject::connect(&start, &QTimer::timeout, [&] {
    if (host.frames == 0) {  // the preview has not shown a picture yet
      start.start(20);
      return;
    }
    if (!engine.RecordToFile(file, 30, false, 0)) {
      std::printf("F\n");
      std::fflush(stdout);
      QCoreApplication::exit(4);
      return;
    }
    std::printf("R %lld\n", MonotonicMs());
    std::fflush(stdout);
    if (argc > 3)
      QTimer::singleShot(QString::fromLocal8Bit(argv[3]).toInt(), [&engine] {
        engine.EndRecording();
        // The file is finalised by a worker: report only once it is done.
        auto* wait = new QTimer(QCoreApplication::instance());
        QObject::connect(wait, &QTimer::timeout, [&engine, wait] {
          if (engine.IsRecording() || engine.IsFinalising()) return;
          wait->stop();
          engine.CloseCaptureEngine();
          std::printf("D\n");
          std::fflush(stdout);
          QCoreApplication::exit(0);
        });
        wait->start(20);
      });
  });
  start.start(0);
  const int code = app.exec();
  std::printf("Q\n");
  std::fflush(stdout);
  return code;
}
