// Records the simulated camera's flash-and-beep pattern through the capture engine under each clock
// fault of the simulator, then reads the AVI back and prints the flash-to-beep offset at the start,
// the middle and the end, and the frame and sample counts against rate x time.
//
//   bench_sync [--minutes M] [--speed S] [--faults none,mic-fast,mic-slow,camera-slow,mic-gap] [--keep]
//
// The simulated microphone stamps its buffers with their capture times; with the environment's
// TARSEL_CAMSIM_MIC_STAMPS=count it stamps them by counting samples, as a sound server's source does
// (its stamps then follow the faulty clock, and only the engine's own sound stamps keep it in step).
//
// M defaults to 60. With S > 1 the pipelines run on a clock that runs S times faster than real time
// (a GstTestClock that a thread moves forward continuously, installed as the default system clock
// every pipeline takes). The engine's timing path is then the same: the same elements stamp the same
// running times on the same buffers, the sources wait for the same clock times, audiorate and
// videorate correct against the same stamps, and the sound's start is taken from the same stamps of
// the first frame and the held sound; only the clock's source of time differs. The writer
// must keep up with S x real time: a recording queue that overflows shows as dropped frames in the
// final statistics, which are printed, and such a run measures the machine, not the engine (sound
// and frames the queues dropped are missing from the file). Trust a fast run only with no drops.
#include <gst/check/gsttestclock.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "capture/engine/capture_engine.h"
#include "capture/devices/device_discovery.h"
#include "platform/gst/gst_ptr.h"
#include "capture/tests/flash_and_beep.h"
#include "capture/tests/ticking_host.h"
#include "platform/ffmpeg_ptr.h"
#include "platform/paths.h"
#include "tools/camsim/camsim.h"

namespace {

using namespace tarsel;

constexpr int kFps = 30;

using Host = test::NoteTakingHost;

// A clock S times faster than real time, moved forward by a thread every millisecond; every wait
// whose time has come is released.
class FastClock {
 public:
  explicit FastClock(double speed) : speed_(speed), clock_(GstRef<GstClock>::Adopt(gst_test_clock_new())) {
    gst_system_clock_set_default(clock_.get());
    thread_ = std::thread([this] { Run(); });
  }
  ~FastClock() {
    stop_ = true;
    thread_.join();
    gst_system_clock_set_default(nullptr);
  }
  GstClockTime Now() const { return gst_clock_get_time(clock_.get()); }

 private:
  void Run() {
    const auto start = std::chrono::steady_clock::now();
    while (!stop_) {
      const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const GstClockTime now = GstClockTime(real * speed_ * double(GST_SECOND));
      GstTestClock* test = GST_TEST_CLOCK(clock_.get());
      if (now > gst_clock_get_time(clock_.get())) gst_test_clock_set_time(test, now);
      // Every entry whose time has come is released; each comes back with a reference of ours.
      while (GstClockIdPtr released{gst_test_clock_process_next_clock_id(test)}) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  double speed_;
  GstRef<GstClock> clock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whole seconds between the first and the last of a series of once-a-second events, counted gap by
// gap (a missed event shows as a gap of two).
int64_t WholeSeconds(const std::vector<int64_t>& at, double perSecond) {
  int64_t s = 0;
  for (size_t i = 1; i < at.size(); ++i) s += std::llround(double(at[i] - at[i - 1]) / perSecond);
  return s;
}

bool RunFault(camsim::ClockFault fault, double minutes, FastClock* fast, const QString& file, bool keep) {
  camsim::SetClockFault(fault);
  Host host;
  CaptureEngine engine;
  host.engine = &engine;
  engine.OpenCaptureEngine(&host, QRect(0, 0, 160, 120));
  engine.ApplyStreamFormat(StreamFormat{QStringLiteral("I420"), 160, 120, 0});
  if (!test::PumpUntil([&] { return engine.NewestPreviewFrame().sequence > 0; }, 20000)) {
    std::printf("%s: no preview\n", camsim::ClockFaultName(fault));
    return false;
  }
  if (!engine.RecordToFile(file, kFps, false, 0)) {
    std::printf("%s: the recording did not start: %s\n", camsim::ClockFaultName(fault),
                qPrintable(host.errors.join(QStringLiteral("; "))));
    return false;
  }
  const GstClockTime length = GstClockTime(minutes * 60.0 * double(GST_SECOND));
  QElapsedTimer real;
  real.start();
  const GstClockTime startClock = fast ? fast->Now() : 0;
  auto elapsed = [&] {
    return fast ? fast->Now() - startClock : GstClockTime(real.nsecsElapsed());
  };
  test::PumpUntil([&] { return elapsed() >= length || !engine.IsRecording(); }, int(minutes * 60000.0 + 600000));
  const bool stillRecording = engine.IsRecording();
  engine.EndRecording();
  test::PumpUntil([&] { return !engine.IsRecording() && !engine.IsFinalising(); }, 120000);
  const QString final = host.lastStatus;
  engine.CloseCaptureEngine();
  CaptureEngine::WaitForFinalisers(30000);
  const double realSeconds = double(real.elapsed()) / 1000.0;
  const test::FlashesAndBeeps a = test::AnalyseFlashesAndBeeps(file);
  if (!keep) QFile::remove(file);
  const char* name = camsim::ClockFaultName(fault);
  if (!stillRecording || !a.ok || a.flashFrames.size() < 3 || a.beepSamples.size() < 3) {
    std::printf("%s: the recording %s; %zu flashes, %zu beeps read back. %s\n", name,
                stillRecording ? "ran" : "ended early", a.flashFrames.size(), a.beepSamples.size(),
                qPrintable(host.errors.join(QStringLiteral("; "))));
    return false;
  }
  std::vector<test::FlashBeepPair> pairs = test::PairFlashesWithBeeps(a);
  // A flash in the file's first frame may have begun before the file, and its beep before the
  // microphone's first sample: neither can be timed.
  if (pairs.size() > 3 && pairs.front().flashFrame == 0) pairs.erase(pairs.begin());
  const test::FlashBeepPair& p0 = pairs.front();
  const test::FlashBeepPair& p2 = pairs.back();
  const test::FlashBeepPair& p1 = pairs[pairs.size() / 2];
  const double first = p0.offsetMs, middle = p1.offsetMs, last = p2.offsetMs;
  std::vector<int64_t> flashes, beeps;
  for (const test::FlashBeepPair& p : pairs) {
    flashes.push_back(p.flashFrame);
    beeps.push_back(p.beepSample);
  }
  const int64_t flashSeconds = WholeSeconds(flashes, a.fps);
  const int64_t frameSpan = flashes.back() - flashes.front();
  const int64_t beepSeconds = WholeSeconds(beeps, a.rate);
  const int64_t sampleSpan = beeps.back() - beeps.front();
  const double frameError = 100.0 * double(frameSpan - flashSeconds * a.fps) / double(flashSeconds * a.fps);
  const double sampleError = 100.0 * double(sampleSpan - beepSeconds * a.rate) / double(beepSeconds * a.rate);
  const int64_t mid = p1.beepSample;
  std::printf(
      "%-11s flash-to-beep offset: start %+7.1f ms (%.0f s), middle %+7.1f ms (%.0f s), end %+7.1f ms (%.0f s); "
      "drift %+6.1f ms\n",
      name, first, double(p0.flashFrame) / a.fps, middle, double(mid) / a.rate, last, double(p2.flashFrame) / a.fps,
      last - first);
  std::printf(
      "%-11s frames: %lld between flashes %lld s apart (rate x time %lld, %+.4f %%); %lld in the file; sound: %lld "
      "samples between beeps %lld s apart (%+.4f %%); %.0f s of real time\n",
      name, static_cast<long long>(frameSpan), static_cast<long long>(flashSeconds),
      static_cast<long long>(flashSeconds * a.fps), frameError, static_cast<long long>(a.frames),
      static_cast<long long>(sampleSpan), static_cast<long long>(beepSeconds), sampleError, realSeconds);
  std::printf("%-11s final statistics: %s\n", name, qPrintable(final));
  // A flash is seen in the first frame captured at or after its second, so each offset is known to
  // one frame time: a measured drift of one frame step is the measurement's own resolution (true
  // drift under one frame); more than one step is drift.
  const double step = 1000.0 / a.fps;
  const bool drifted = std::abs(last - first) > step + 1.0 || std::abs(last) > step + 1.0;
  const bool miscounted = std::abs(frameError) > 0.1;
  std::printf("%-11s %s\n", name, drifted || miscounted ? "MISSED the target (drift within one frame, frames within 0.1 %)" : "within the target (drift within one frame, frames within 0.1 %)");
  return !drifted && !miscounted;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  double minutes = 60, speed = 1;
  bool keep = false;
  QStringList faults{QStringLiteral("none"), QStringLiteral("mic-fast"), QStringLiteral("mic-slow"),
                     QStringLiteral("camera-slow")};
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--minutes") && i + 1 < args.size()) minutes = args[++i].toDouble();
    else if (args[i] == QLatin1String("--speed") && i + 1 < args.size()) speed = args[++i].toDouble();
    else if (args[i] == QLatin1String("--faults") && i + 1 < args.size()) faults = args[++i].split(QLatin1Char(','));
    else if (args[i] == QLatin1String("--keep")) keep = true;
    else {
      std::fprintf(stderr, "usage: bench_sync [--minutes M] [--speed S] [--faults a,b] [--keep]\n");
      return 2;
    }
  }
  if (minutes <= 0 || speed < 1) return 2;
  QTemporaryDir dir;
  if (keep) dir.setAutoRemove(false);
  SetProgramFolderForTesting(dir.path() + "/");
  {
    QFile profile(ProfileFilePath());
    if (!profile.open(QIODevice::WriteOnly)) return 1;
    profile.write("[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n");
  }
  if (!camsim::Register()) return 1;
  std::unique_ptr<FastClock> fast;
  if (speed > 1) fast = std::make_unique<FastClock>(speed);
  camsim::SetPattern(camsim::Pattern::kFlashAndBeep);
  RestartCaptureDeviceMonitor();
  camsim::PlugCamera();
  std::printf("%.1f minutes of recording per fault, clock at %.0f x real time, 160x120 I420 at %d fps, 48 kHz sound\n",
              minutes, speed, kFps);
  bool all = true;
  for (const QString& f : faults) {
    const camsim::ClockFault fault = camsim::ClockFaultFromName(f.toLatin1().constData());
    all = RunFault(fault, minutes, fast.get(), dir.filePath(f + QStringLiteral(".avi")), keep) && all;
    std::fflush(stdout);
  }
  camsim::UnplugCamera();
  fast.reset();
  if (keep) std::printf("files kept in %s\n", qPrintable(dir.path()));
  return all ? 0 : 1;
}
