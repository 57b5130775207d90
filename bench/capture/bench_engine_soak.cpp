// Capture engine soak: the cost of many format changes and many preview toggles (engine closed and
// opened again) on the simulated camera, each waiting for the first frame of the new pipeline, and
// what is left afterwards: GStreamer pipelines alive after the close, resident memory growth and open
// descriptors against their first count. Run it under `prlimit --nofile=256` to show that the preview
// keeps coming back with few descriptors. Counts: first argument (default 1000 of each).

#include <dirent.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>

#include "bench/capture/gst_reference.h"
#include "bench/capture/simulated_camera.h"
#include "capture/engine/capture_engine.h"
#include "capture/devices/device_discovery.h"
#include "capture/tests/ticking_host.h"

namespace {

using namespace tarsel;

class SoakHost : public test::TickingHost {
 public:
  int errors = 0;
  void ShowError(const QString& text) override {
    ++errors;
    std::printf("error box: %s\n", qPrintable(text));
  }
};

bool Pump(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  return true;
}

int OpenDescriptors() {
  int n = -2;  // . and ..
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n - 1;  // the listing's own
}

bool FirstFrame(const CaptureEngine& engine) {
  return Pump([&] { return engine.NewestPreviewFrame().sequence > 0; }, 15000);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
  QTemporaryDir dir;
  if (!bench::PlugSimulatedCamera(dir)) return 1;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);

  SoakHost host;
  CaptureEngine engine;
  // Warm-up: the first pipeline loads the plugins and makes what GStreamer keeps for the process.
  engine.OpenCaptureEngine(&host, QRect(0, 0, 320, 240));
  if (!FirstFrame(engine)) {
    std::printf("the preview does not start\n");
    return 1;
  }
  engine.CloseCaptureEngine();
  Pump([] { return false; }, 300);
  const int fd0 = OpenDescriptors();
  const long rss0 = bench::ResidentKb();

  // Format changes on one open engine.
  const StreamFormat formats[] = {{QStringLiteral("I420"), 320, 240, 0}, {QStringLiteral("BGR"), 160, 120, 0},
                                  {QStringLiteral("YUY2"), 352, 288, 0}};
  engine.OpenCaptureEngine(&host, QRect(0, 0, 320, 240));
  FirstFrame(engine);
  int missing = 0;
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < count; ++i) {
    engine.ApplyStreamFormat(formats[i % 3]);
    if (!FirstFrame(engine)) ++missing;
  }
  const double formatMs = double(t.elapsed()) / count;
  engine.CloseCaptureEngine();
  Pump([] { return false; }, 300);
  const int pipelinesAfterFormats = CaptureEngine::LivePipelines();
  const int fd1 = OpenDescriptors();
  const long rss1 = bench::ResidentKb();

  // Preview toggles: close and open again, as the preview button does.
  int missingToggles = 0;
  t.restart();
  for (int i = 0; i < count; ++i) {
    engine.OpenCaptureEngine(&host, QRect(0, 0, 320, 240));
    if (!FirstFrame(engine)) ++missingToggles;
    engine.CloseCaptureEngine();
  }
  const double toggleMs = double(t.elapsed()) / count;
  Pump([] { return false; }, 300);
  const int pipelinesAfterToggles = CaptureEngine::LivePipelines();
  const int fd2 = OpenDescriptors();
  const long rss2 = bench::ResidentKb();

  std::printf("capture engine soak on the simulated camera, %d of each, open-file limit %llu\n", count,
              static_cast<unsigned long long>(limit.rlim_cur));
  std::printf("%-46s %12s %12s %10s\n", "measure", "formats", "toggles", "target");
  std::printf("%-46s %12.1f %12.1f %10s\n", "ms per operation (to the first frame)", formatMs, toggleMs, "");
  std::printf("%-46s %12d %12d %10s\n", "operations without a first frame", missing, missingToggles, "0");
  std::printf("%-46s %12d %12d %10s\n", "GStreamer pipelines alive after the close", pipelinesAfterFormats,
              pipelinesAfterToggles, "0");
  std::printf("%-46s %12.1f %12.1f %10s\n", "resident growth over the phase, MB", double(rss1 - rss0) / 1024.0,
              double(rss2 - rss1) / 1024.0, "<= 5");
  std::printf("%-46s %12d %12d %10s\n", "open descriptors (first count)", fd1, fd2, "");
  std::printf("%-46s %12d %12d %10d\n", "  against the first count", fd1 - fd0, fd2 - fd0, 0);
  std::printf("%-46s %12d %12s %10s\n", "error boxes", host.errors, "", "0");
  return missing || missingToggles || pipelinesAfterToggles || fd2 != fd0 ? 2 : 0;
}
