// Live view cost and smoothness: the real live view as a top-level window with the default skin, on
// the simulated camera at 640x480, 30 fps, I420, previewing for a while and then recording with sound
// at 30 fps for as long (2 x 15 s each unless the first argument gives other seconds). For each phase
// it prints the processor time of this whole process against gst-launch-1.0 running the engine's
// pipeline for the same time (preview: the pipeline without its recording branch), the worst stall
// of the event loop (a 10 ms probe timer), the camera's frames against the frames painted (shown
// twice, skipped) and the delay from a frame reaching the preview sink to the end of the paint that
// shows it. The peer's processor time includes its start (about 0.04 s).
// The window runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (xcb under Xvfb).

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPaintEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/capture/gst_reference.h"
#include "capture/capture_dialogs.h"
#include "capture/capture_engine.h"
#include "capture/live_view.h"
#include "capture/tests/controlled_writer.h"
#include "imaging/install.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "tests/support/copy_tree.h"
#include "tools/camsim/camsim.h"

namespace {

using namespace tarsel;
using Clock = std::chrono::steady_clock;

int64_t NowUs() { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count(); }

constexpr uint64_t kNoNumber = ~uint64_t{0};

// This thread's time on a processor and time spent runnable but waiting for one (nanoseconds, from
// the scheduler's statistics); zeros when they cannot be read.
struct SchedTimes {
  int64_t onCpuNs = 0, waitingNs = 0;
};
SchedTimes ThreadSchedTimes() {
  SchedTimes t;
  if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    long long run = 0, wait = 0;
    if (std::fscanf(f, "%lld %lld", &run, &wait) == 2) t = {run, wait};
    std::fclose(f);
  }
  return t;
}

// The worst gap between two probe ticks beyond the period, and how this (the GUI) thread spent it:
// running (our work) or waiting for a processor (the machine's load).
struct Stall {
  double ms = 0, onCpuMs = 0, waitingMs = 0;
};

// What one phase's paints of the video rectangle showed.
struct PaintStats {
  int64_t paints = 0;         // paints that drew a frame
  int64_t repeats = 0;        // paints that showed the frame the previous paint showed
  int64_t skipped = 0;        // camera frames never shown between two painted ones
  int64_t skips = 0;          // paints that came after such a gap
  uint64_t firstCamera = kNoNumber, lastCamera = kNoNumber;
  std::vector<int64_t> delaysUs;  // first paint of each frame: paint end - arrival at the sink
  Stall worstStall;
  double guiCpu = 0;  // processor seconds of the GUI thread in the processor-time half
  double worstDelayWaitingMs = 0;  // the GUI thread's wait for a processor before the latest paint
  SchedTimes lastPaintSched;

  int64_t CameraFrames() const { return firstCamera == kNoNumber ? 0 : int64_t(lastCamera - firstCamera + 1); }
  double DelayMs(double quantile) const {
    if (delaysUs.empty()) return 0;
    std::vector<int64_t> d = delaysUs;
    const size_t k = std::min(d.size() - 1, size_t(quantile * double(d.size() - 1) + 0.5));
    std::nth_element(d.begin(), d.begin() + ptrdiff_t(k), d.end());
    return double(d[k]) / 1000.0;
  }
  int64_t Late(int64_t limitUs) const {
    return std::count_if(delaysUs.begin(), delaysUs.end(), [&](int64_t d) { return d > limitUs; });
  }
};

// The live view with a watch on what each of its paints showed.
class WatchedLiveView : public CLiveView {
 public:
  PaintStats* stats = nullptr;

 protected:
  void paintEvent(QPaintEvent* e) override {
    const uint64_t before = videoPaints();
    CLiveView::paintEvent(e);
    if (!stats || videoPaints() == before) return;
    const int64_t now = NowUs();
    const PreviewFrame& f = lastPaintedFrame();
    const uint64_t number = f.cameraFrame != kNoNumber ? f.cameraFrame : f.sequence;
    ++stats->paints;
    if (stats->lastCamera != kNoNumber && number == stats->lastCamera) {
      ++stats->repeats;
      return;
    }
    if (stats->lastCamera != kNoNumber && number > stats->lastCamera + 1) {
      stats->skipped += int64_t(number - stats->lastCamera - 1);
      ++stats->skips;
    }
    if (stats->firstCamera == kNoNumber) stats->firstCamera = number;
    stats->lastCamera = number;
    const int64_t delay = now - f.arrivedUs;
    // How long the GUI thread waited for a processor since the paint before (it covers the arrival).
    const SchedTimes sched = ThreadSchedTimes();
    if (stats->delaysUs.empty() || delay > *std::max_element(stats->delaysUs.begin(), stats->delaysUs.end()))
      stats->worstDelayWaitingMs = double(sched.waitingNs - stats->lastPaintSched.waitingNs) / 1e6;
    stats->lastPaintSched = sched;
    stats->delaysUs.push_back(delay);
  }
};

// Runs the event loop for `ms` (or until `done` holds), with a 10 ms probe timer when `probing`.
Stall RunLoop(int ms, const std::function<bool()>& done = {}, bool probing = true) {
  QEventLoop loop;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  Stall worst;
  Clock::time_point last = Clock::now();
  SchedTimes lastSched = ThreadSchedTimes();
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    const SchedTimes sched = ThreadSchedTimes();
    const double gap = std::chrono::duration<double, std::milli>(now - last).count() - 10;
    if (gap > worst.ms)
      worst = {gap, double(sched.onCpuNs - lastSched.onCpuNs) / 1e6, double(sched.waitingNs - lastSched.waitingNs) / 1e6};
    last = now;
    lastSched = sched;
    if (done && done()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  if (probing) probe.start(10);
  if (!done || !done()) loop.exec();
  return worst;
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
  InstallPictureLoaders();

  QTemporaryDir program;
  if (!QFile::copy(QStringLiteral(TARSEL_PROGRAM_FOLDER "Tarsel.INI"), program.filePath("Tarsel.INI")) ||
      !test::CopyTree(QStringLiteral(TARSEL_PROGRAM_FOLDER "skin"), program.filePath("skin"))) {
    std::printf("the default skin is missing beside the program (%s)\n", TARSEL_PROGRAM_FOLDER);
    return 1;
  }
  SetProgramFolderForTesting(program.path() + "/");
  SetExecutableBaseNameForTesting(QStringLiteral("Tarsel"));
  QDir().mkpath(WorkFolder());
  SetMessageBoxHandler([](QWidget*, const QString& text, const QString&, MsgButtons buttons, MsgIcon) {
    if (buttons == MsgButtons::Ok) std::printf("message: %s\n", qPrintable(text));
    return buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoCancel ? MsgResult::Yes : MsgResult::Ok;
  });
  if (!camsim::Register()) {
    std::printf("the camera simulator cannot start\n");
    return 1;
  }
  camsim::PlugCamera();

  auto view = std::make_unique<WatchedLiveView>();
  view->OnInitialUpdate();
  view->show();
  const StreamFormat wanted{QStringLiteral("I420"), 640, 480, 0};
  if (view->engine().CurrentStreamFormat() != std::optional<StreamFormat>(wanted)) view->engine().ApplyStreamFormat(wanted);
  const uint64_t paints0 = view->videoPaints();
  RunLoop(20000, [&] { return view->videoPaints() > paints0 + 30; });
  if (view->videoPaints() <= paints0 + 30) {
    std::printf("the preview does not show (%llu paints, pipeline %s, %llu frames, video %s)\n",
                static_cast<unsigned long long>(view->videoPaints()), view->engine().IsGraphBuilt() ? "built" : "missing",
                static_cast<unsigned long long>(view->engine().NewestFrame().sequence),
                view->engine().VideoRect().isEmpty() ? "empty" : "placed");
    return 1;
  }

  // Each phase first runs beside its peer in gst-launch-1.0 for the processor times (both see the
  // same load on the machine), then as long again with the probe timer for the stalls, which would
  // otherwise count the probe's own wake-ups as ours. Frames are watched through both.
  QTemporaryDir scratch;
  PaintStats preview, recording;
  const auto phase = [&](PaintStats& stats, const QStringList& peerPipeline, double& ours, double& theirs) {
    stats.lastPaintSched = ThreadSchedTimes();
    view->stats = &stats;
    const pid_t peer = bench::StartGstLaunch(peerPipeline, TARSEL_GST_PLUGIN_DIR);
    const double cpu0 = bench::SelfCpu();
    const SchedTimes gui0 = ThreadSchedTimes();
    RunLoop(seconds * 1000, {}, false);
    ours = bench::SelfCpu() - cpu0;
    stats.guiCpu = double(ThreadSchedTimes().onCpuNs - gui0.onCpuNs) / 1e9;
    theirs = bench::FinishGstLaunch(peer);
    stats.worstStall = RunLoop(seconds * 1000);
    view->stats = nullptr;
  };
  double previewCpu = 0, theirPreview = 0, recordingCpu = 0, theirRecording = 0;
  phase(preview, bench::ReferencePipeline(QString()), previewCpu, theirPreview);

  // The record button with the dialog answered: 30 fps, not limited, into the album.
  QString clip;
  CLiveView::SetDialogRunnerForTesting([&](QDialog& d) {
    if (auto* record = qobject_cast<CVideoRecordDlg*>(&d)) {
      record->slider()->setValue(30);
      d.accept();
      clip = record->fileName();
    }
    return d.result();
  });
  Clock::time_point t0 = Clock::now();
  view->OnCommand(kIdLiveRecord);
  const double startMs = Ms(t0, Clock::now());
  if (!view->engine().IsRecording()) {
    std::printf("the recording did not start\n");
    return 1;
  }
  // The recording pipeline's first frames, then the measured time.
  const uint64_t paints1 = view->videoPaints();
  RunLoop(10000, [&] { return view->videoPaints() > paints1 + 5; });
  phase(recording, bench::ReferencePipeline(scratch.filePath("theirs.avi")), recordingCpu, theirRecording);
  t0 = Clock::now();
  view->OnCommand(kIdLiveStopRecord);
  const double stopMs = Ms(t0, Clock::now());
  const bool stillRecording = view->engine().IsRecording();
  RunLoop(60000, [&] { return !view->engine().IsFinalising(); }, false);

  // A recording whose writer manages only 1 MB/s (a probe on the file sink's input sleeps as a slow
  // write would): the worst event-loop stall from the stop button until the preview is back.
  auto writer = std::make_unique<test::ControlledWriter>();
  writer->SlowTo(1e6);
  view->OnCommand(kIdLiveRecord);
  const bool slowStarted = view->engine().IsRecording();
  RunLoop(3000, {}, false);
  t0 = Clock::now();
  view->OnCommand(kIdLiveStopRecord);
  const double slowStopMs = Ms(t0, Clock::now());
  const Stall slowStall =
      RunLoop(120000, [&] { return !view->engine().IsFinalising() && view->engine().IsGraphBuilt(); });
  const double slowBackS = Ms(t0, Clock::now()) / 1000.0;
  writer->Release();
  CLiveView::SetDialogRunnerForTesting({});
  view.reset();
  writer.reset();  // also waits for the engine's finalisers


  std::printf("live view on %s, 640x480@30 I420, %d s preview then %d s recording (%s, %lld bytes)\n",
              qPrintable(QGuiApplication::platformName()), 2 * seconds, 2 * seconds, qPrintable(QFileInfo(clip).fileName()),
              static_cast<long long>(QFileInfo(clip).size()));
  if (stillRecording) std::printf("the stop button did not stop the recording\n");
  const auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
  std::printf("%-52s %10s %10s %10s\n", "measure", "preview", "recording", "target");
  std::printf("%-52s %10.2f %10.2f %10s\n", "processor s, this process (first half, no probe)", previewCpu, recordingCpu, "");
  std::printf("%-52s %10.2f %10.2f %10s\n", "  of which the GUI thread", preview.guiCpu, recording.guiCpu, "");
  std::printf("%-52s %10.2f %10.2f %10s\n", "processor s, gst-launch-1.0 (same pipeline)", theirPreview, theirRecording,
              "");
  std::printf("%-52s %10.2f %10.2f %10s\n", "processor time ratio ours/theirs", ratio(previewCpu, theirPreview),
              ratio(recordingCpu, theirRecording), "<= 1.3");
  std::printf("%-52s %10.1f %10.1f %10s\n", "worst event-loop stall, ms (10 ms probe)", preview.worstStall.ms,
              recording.worstStall.ms, "<= 50");
  std::printf("%-52s %10.1f %10.1f %10s\n", "  GUI thread running during it, ms", preview.worstStall.onCpuMs,
              recording.worstStall.onCpuMs, "");
  std::printf("%-52s %10.1f %10.1f %10s\n", "  GUI thread waiting for a processor, ms", preview.worstStall.waitingMs,
              recording.worstStall.waitingMs, "");
  std::printf("%-52s %10lld %10lld %10s\n", "camera frames", static_cast<long long>(preview.CameraFrames()),
              static_cast<long long>(recording.CameraFrames()), "");
  std::printf("%-52s %10lld %10lld %10s\n", "frames painted (distinct)",
              static_cast<long long>(preview.paints - preview.repeats),
              static_cast<long long>(recording.paints - recording.repeats), "all");
  std::printf("%-52s %10lld %10lld %10s\n", "paints showing the previous frame again",
              static_cast<long long>(preview.repeats), static_cast<long long>(recording.repeats), "0");
  std::printf("%-52s %10lld %10lld %10s\n", "camera frames never painted",
              static_cast<long long>(preview.skipped), static_cast<long long>(recording.skipped), "0");
  std::printf("%-52s %10lld %10lld %10s\n", "  gaps they left", static_cast<long long>(preview.skips),
              static_cast<long long>(recording.skips), "");
  std::printf("%-52s %10.1f %10.1f %10s\n", "sink-to-paint delay, median ms", preview.DelayMs(0.5),
              recording.DelayMs(0.5), "");
  std::printf("%-52s %10.1f %10.1f %10s\n", "sink-to-paint delay, 99th percentile ms", preview.DelayMs(0.99),
              recording.DelayMs(0.99), "");
  std::printf("%-52s %10.1f %10.1f %10s\n", "sink-to-paint delay, largest ms", preview.DelayMs(1.0),
              recording.DelayMs(1.0), "<= 33");
  std::printf("%-52s %10.1f %10.1f %10s\n", "  GUI thread waiting for a processor before it, ms",
              preview.worstDelayWaitingMs, recording.worstDelayWaitingMs, "");
  std::printf("%-52s %10lld %10lld %10s\n", "frames painted later than 33 ms", static_cast<long long>(preview.Late(33000)),
              static_cast<long long>(recording.Late(33000)), "0");
  std::printf("%-52s %10.1f %10.1f %10s\n", "record button / stop button, ms (GUI thread)", startMs, stopMs, "");
  std::printf("%-52s %10s %10.1f %10s\n", "writer at 1 MB/s: stop button, ms (GUI thread)", "", slowStopMs, "");
  std::printf("%-52s %10s %10.1f %10s\n", "writer at 1 MB/s: worst stall until preview back, ms", "", slowStall.ms,
              "<= 50");
  std::printf("%-52s %10s %10.1f %10s\n", "  GUI thread running during it, ms", "", slowStall.onCpuMs, "");
  std::printf("%-52s %10s %10.1f %10s\n", "  GUI thread waiting for a processor, ms", "", slowStall.waitingMs, "");
  std::printf("%-52s %10s %10.1f %10s\n", "writer at 1 MB/s: stop to preview back, s", "", slowBackS, "");
  if (!slowStarted) std::printf("the recording with the slow writer did not start\n");
  if (theirPreview < 0 || theirRecording < 0) std::printf("gst-launch-1.0 did not run (is gstreamer1.0-tools installed?)\n");
  return 0;
}
