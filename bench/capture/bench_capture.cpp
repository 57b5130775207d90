// Live capture cost: the simulated camera at 640x480, 30 fps, I420, previewed and recorded with
// sound for a while (60 s unless the first argument gives seconds), through the capture engine and
// through the equivalent gst-launch-1.0 pipeline (same source, tee, BGR conversion into a fakesink,
// avimux into a file) in the same run. Prints the engine's counts and the processor-time ratio
// ours/theirs.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <map>
#include <memory>

#include "capture/capture_engine.h"
#include "capture/device_discovery.h"
#include "platform/ffmpeg_ptr.h"
#include "platform/paths.h"
#include "tools/camsim/camsim.h"

namespace {

using namespace tarsel;

class BenchHost : public CaptureHost {
 public:
  QString status;
  std::map<int, std::unique_ptr<QTimer>> timers;
  void SetStatusText(const QString& text) override { status = text; }
  void ShowError(const QString& text) override { std::printf("error box: %s\n", qPrintable(text)); }
  bool ConfirmStart(const QString&) override { return true; }
  void StartTimer(int id, int periodMs) override {
    auto t = std::make_unique<QTimer>();
    QObject::connect(t.get(), &QTimer::timeout, [] { RecordingTick(); });
    t->start(periodMs);
    timers[id] = std::move(t);
  }
  void StopTimer(int id) override { timers.erase(id); }
  void Repaint() override {}
  void PreviewFrameReady() override {}
  void TogglePreview() override {}
};

double CpuSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
double SelfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return CpuSeconds(r);
}

int VideoFramesIn(const QString& path) {
  AVFormatContext* raw = nullptr;
  const QByteArray p = QFile::encodeName(path);
  if (avformat_open_input(&raw, p.constData(), nullptr, nullptr) < 0) return -1;
  av::InputPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return -1;
  const int v = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  av::PacketPtr pkt(av_packet_alloc());
  int n = 0;
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == v) ++n;
    av_packet_unref(pkt.get());
  }
  return n;
}

// Runs the event loop (sleeping while nothing happens) until `done` holds or `ms` have passed.
void Pump(const std::function<bool()>& done, int ms) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  check.start(100);
  if (!done()) loop.exec();
}

// Runs gst-launch-1.0 with `args` for `seconds`, then interrupts it (it finishes the file on -e);
// the processor seconds it used, or a negative number when it could not run.
double RunGstLaunch(const QStringList& args, int seconds) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("GST_PLUGIN_PATH", TARSEL_GST_PLUGIN_DIR, 1);
    std::vector<QByteArray> bytes;
    bytes.push_back("gst-launch-1.0");
    bytes.push_back("-q");
    bytes.push_back("-e");
    for (const QString& a : args) bytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (auto& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    execvp("gst-launch-1.0", argv.data());
    _exit(127);
  }
  sleep(unsigned(seconds));
  kill(pid, SIGINT);
  int status = 0;
  rusage r{};
  wait4(pid, &status, 0, &r);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
  return CpuSeconds(r);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(3, atoi(argv[1])) : 60;
  QTemporaryDir dir;
  SetProgramFolderForTesting(dir.path() + "/");
  {
    QFile profile(ProfileFilePath());
    if (!profile.open(QIODevice::WriteOnly)) return 1;
    profile.write("[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n");
  }
  if (!camsim::Register()) {
    std::printf("the camera simulator cannot start\n");
    return 1;
  }
  camsim::PlugCamera();

  BenchHost host;
  OpenCaptureEngine(&host, QRect(0, 0, 640, 480));
  ApplyStreamFormat(StreamFormat{QStringLiteral("I420"), 640, 480, 0});
  Pump([] { return NewestPreviewFrame().sequence > 5; }, 10000);
  const QString ours = dir.filePath("ours.avi");
  const double cpu0 = SelfCpu();
  const uint64_t seq0 = NewestPreviewFrame().sequence;
  if (!RecordToFile(ours, 30, true, seconds)) {
    std::printf("the recording did not start\n");
    return 1;
  }
  uint64_t seq1 = seq0;
  Pump([&] {
    if (IsRecording()) seq1 = NewestPreviewFrame().sequence;
    return !IsRecording();
  }, (seconds + 30) * 1000);
  const double ourCpu = SelfCpu() - cpu0;
  const QString final = host.status;
  CloseCaptureEngine();

  static const QRegularExpression re(QStringLiteral("^Captured (\\d+) frames in ([\\d.]+) sec \\((\\d+) dropped\\)"));
  const auto m = re.match(final);
  const int captured = m.hasMatch() ? m.captured(1).toInt() : -1;
  const int dropped = m.hasMatch() ? m.captured(3).toInt() : -1;
  const int inFile = VideoFramesIn(ours);
  const double previewShare = captured > 0 ? 100.0 * double(seq1 - seq0) / double(captured) : 0;

  const QString theirs = dir.filePath("theirs.avi");
  const QStringList pipeline = QStringLiteral(
      "tarselcamsimsrc ! video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! tee name=t "
      "t. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! video/x-raw,format=BGR ! fakesink sync=false "
      "t. ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=3000000000 ! avimux name=m ! filesink location=%1 "
      "tarselcamsimmic ! audioconvert ! audioresample ! audio/x-raw,format=S16LE ! queue ! m.")
                                   .arg(theirs)
                                   .split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const double theirCpu = RunGstLaunch(pipeline, seconds);

  std::printf("%-44s %8s %8s %8s %9s %9s %9s %9s\n", "case", "frames", "dropped", "in AVI", "preview %",
              "ours cpu", "theirs", "ratio");
  std::printf("%-44s %8d %8d %8d %9.2f %9.2f %9.2f %9.2f\n",
              qPrintable(QStringLiteral("640x480@30 I420 preview + record, %1 s").arg(seconds)), captured, dropped,
              inFile, previewShare, ourCpu, theirCpu, theirCpu > 0 ? ourCpu / theirCpu : 0.0);
  if (theirCpu < 0) std::printf("gst-launch-1.0 did not run (is gstreamer1.0-tools installed?)\n");
  return 0;
}
