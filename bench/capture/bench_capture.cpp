// Live capture cost: the simulated camera at 640x480, 30 fps, I420, previewed and recorded with
// sound for a while (60 s unless the first argument gives seconds), through the capture engine and
// through the equivalent gst-launch-1.0 pipeline (same source, tee, BGR conversion into a fakesink,
// avimux into a file) in the same run. Prints the engine's counts and the processor-time ratio
// ours/theirs.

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

#include "bench/capture/gst_reference.h"
#include "bench/capture/simulated_camera.h"
#include "capture/engine/capture_engine.h"
#include "capture/devices/device_discovery.h"
#include "capture/tests/ticking_host.h"
#include "platform/ffmpeg_ptr.h"

namespace {

using namespace tarsel;
using bench::SelfCpu;

// Keeps only the latest status text. After the recording ends, main parses the frame counts out of
// it.
class BenchHost : public test::TickingHost {
 public:
  QString status;
  void SetStatusText(const QString& text) override { status = text; }
  void ShowError(const QString& text) override { std::printf("error box: %s\n", qPrintable(text)); }
};

// Counts the packets of the best video stream by demuxing, without decoding. Returns -1 when the
// file cannot be opened or probed. Without a video stream, v is negative, matches no packet, and
// the count is 0.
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
    // The one packet is reused on each turn, so its data must be released before the next read.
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
  // Using the loop as context drops this timeout if the loop is destroyed first.
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  check.start(100);
  // Skips the loop when the condition already holds; otherwise it is polled every 100 ms, which
  // keeps the waiting itself cheap in the measured processor time.
  if (!done()) loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Text that is not a number reads as 0 and so becomes 3 seconds.
  const int seconds = argc > 1 ? std::max(3, atoi(argv[1])) : 60;
  QTemporaryDir dir;
  if (!bench::PlugSimulatedCamera(dir)) return 1;

  BenchHost host;
  CaptureEngine engine;
  host.engine = &engine;
  engine.OpenCaptureEngine(&host, QRect(0, 0, 640, 480));
  engine.ApplyStreamFormat(StreamFormat{QStringLiteral("I420"), 640, 480, 0});
  // Lets the preview get going first, so that start-up cost stays out of the figure begun at cpu0.
  Pump([&] { return engine.NewestPreviewFrame().sequence > 5; }, 10000);
  const QString ours = dir.filePath("ours.avi");
  const double cpu0 = SelfCpu();
  const uint64_t seq0 = engine.NewestPreviewFrame().sequence;
  if (!engine.RecordToFile(ours, 30, true, seconds)) {
    std::printf("the recording did not start\n");
    return 1;
  }
  uint64_t seq1 = seq0;
  Pump([&] {
    // Stops following the preview once recording ends, so frames shown during finalising do not
    // raise the preview share.
    if (engine.IsRecording()) seq1 = engine.NewestPreviewFrame().sequence;
    // The AVI is counted later, so finalising must be over too. The limit leaves 30 s of slack: 60
    // s of recording waits at most 90 s.
    return !engine.IsRecording() && !engine.IsFinalising();
  }, (seconds + 30) * 1000);
  const double ourCpu = SelfCpu() - cpu0;
  const QString final = host.status;
  engine.CloseCaptureEngine();

  // "Captured 1800 frames in 60.0 sec (2 dropped)" gives 1800 and 2; any other status gives -1 for
  // both.
  static const QRegularExpression re(QStringLiteral("^Captured (\\d+) frames in ([\\d.]+) sec \\((\\d+) dropped\\)"));
  const auto m = re.match(final);
  const int captured = m.hasMatch() ? m.captured(1).toInt() : -1;
  const int dropped = m.hasMatch() ? m.captured(3).toInt() : -1;
  const int inFile = VideoFramesIn(ours);
  // With 1800 frames captured and 1710 sequence steps, the share is 95 %.
  const double previewShare = captured > 0 ? 100.0 * double(seq1 - seq0) / double(captured) : 0;

  const QString theirs = dir.filePath("theirs.avi");
  // Runs after the engine has closed, so the two pipelines do not compete for the processor.
  const double theirCpu = bench::RunGstLaunch(bench::ReferencePipeline(theirs), seconds, TARSEL_GST_PLUGIN_DIR);

  std::printf("%-44s %8s %8s %8s %9s %9s %9s %9s\n", "case", "frames", "dropped", "in AVI", "preview %",
              "ours cpu", "theirs", "ratio");
  std::printf("%-44s %8d %8d %8d %9.2f %9.2f %9.2f %9.2f\n",
              qPrintable(QStringLiteral("640x480@30 I420 preview + record, %1 s").arg(seconds)), captured, dropped,
              inFile, previewShare, ourCpu, theirCpu, theirCpu > 0 ? ourCpu / theirCpu : 0.0);
  if (theirCpu < 0) std::printf("gst-launch-1.0 did not run (is gstreamer1.0-tools installed?)\n");
  return 0;
}
