// Live view cost and smoothness: the real live view as a top-level window with the default skin, on
// the simulated camera, on an X server of its own (Xvfb, started here; the offscreen platform when
// QT_QPA_PLATFORM=offscreen is set or Xvfb is missing, without the X figures).
//
// Preview at 640x480@30 I420 and at 1280x720@30 motion JPEG (jpegdec on both sides), then recording
// with sound at 640x480. Each phase prints the processor time of this whole process plus the X
// server's against the plainest pipeline that shows the same camera (gst-launch-1.0 ... ! videoconvert
// ! ximagesink, plus the X server's time while it runs alone), and this process alone against the
// engine's own pipeline into a fakesink (run beside ours). Then the worst stall of the event loop (a
// 10 ms probe timer), the camera's frames against the frames painted (shown twice, skipped), the delay
// from a frame reaching the preview sink to the end of the paint that shows it; the idle cost of the
// live view with the preview off and of the DSC view; and resident memory across many preview
// toggles and format changes. Peers' processor times include their start (about 0.04 s).
//
// Arguments: seconds per phase (15), idle seconds (60), toggles and format changes (1000 each).

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include <cstring>
#include <functional>
#include <vector>

#include "bench/capture/gst_reference.h"
#include "album/dsc_view.h"
#include "capture/ui/capture_dialogs.h"
#include "capture/engine/capture_engine.h"
#include "capture/ui/live_view.h"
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
  // Opened once per thread and read again in place: the watch runs on every paint, and opening the
  // file each time cost the GUI thread more than some of what is measured.
  thread_local const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  SchedTimes t;
  char text[128];
  const ssize_t n = fd >= 0 ? pread(fd, text, sizeof text - 1, 0) : -1;
  if (n <= 0) return t;
  text[n] = 0;
  long long run = 0, wait = 0;
  if (std::sscanf(text, "%lld %lld", &run, &wait) == 2) t = {run, wait};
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
  // While processor time is measured the scheduler's figures are not read on each paint (reading
  // them is not free); the waits are then told for the paints of the probe half alone.
  bool readSched = true;
  int64_t worstWatchedDelayUs = -1;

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
    if (!stats->readSched) {
      stats->delaysUs.push_back(delay);
      return;
    }
    // How long the GUI thread waited for a processor since the paint before (it covers the arrival).
    const SchedTimes sched = ThreadSchedTimes();
    if (delay > stats->worstWatchedDelayUs) {
      stats->worstWatchedDelayUs = delay;
      stats->worstDelayWaitingMs = double(sched.waitingNs - stats->lastPaintSched.waitingNs) / 1e6;
    }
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
  // Without the probe `done` is still looked at, less often (never in a measured phase, which has none).
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done && done()) loop.quit();
  });
  if (probing)
    probe.start(10);
  else if (done)
    check.start(20);
  if (!done || !done()) loop.exec();
  return worst;
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }


// Processor seconds process `pid` used so far (user and system, from /proc/<pid>/stat); 0 when it
// cannot be read.
double ProcessCpu(pid_t pid) {
  if (pid <= 0) return 0;
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = f.readAll();
  // The command name may hold blanks; the fields after it start with the state (field 3).
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return 0;
  const QList<QByteArray> fields = line.mid(close + 2).split(' ');
  if (fields.size() < 13) return 0;
  const double ticks = double(sysconf(_SC_CLK_TCK));
  return (fields[11].toDouble() + fields[12].toDouble()) / ticks;  // utime, stime (fields 14, 15)
}

// An X server of the benchmark's own: both sides draw to it, one after the other.
struct XServer {
  pid_t pid = -1;
  QByteArray display;
  ~XServer() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// Starts Xvfb on a free display (it names the display on a pipe); false when it cannot run.
bool StartXvfb(XServer& x) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the benchmark
    close(fds[0]);
    const QByteArray fd = QByteArray::number(fds[1]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  x.pid = pid;
  QByteArray number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.isEmpty()) return false;
  x.display = ":" + number;
  return true;
}

// The simulated camera at 640x480@30 I420, and at 1280x720@30 motion JPEG decoded.
const char* const kCamera640 = "tarselcamsimsrc ! video/x-raw,format=I420,width=640,height=480,framerate=30/1";
const char* const kCamera720 =
    "tarselcamsimsrc mode=mjpeg ! image/jpeg,width=1280,height=720,framerate=30/1 ! jpegdec";

// The recording branch and the microphone, as the engine builds them, into `file`.
QString RecordBranch(const QString& file) {
  return QStringLiteral(
             "t. ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=3000000000 ! avimux name=m ! "
             "filesink location=%1 "
             "tarselcamsimmic ! audioconvert ! audioresample ! audio/x-raw,format=S16LE ! queue ! m.")
      .arg(file);
}

QStringList Split(const QString& text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// The plainest pipeline that shows the camera; with `recordTo` the recording branch beside it.
QStringList DisplayPeer(const char* camera, const QString& recordTo = QString()) {
  if (recordTo.isEmpty()) return Split(QString::fromLatin1(camera) + QStringLiteral(" ! videoconvert ! ximagesink"));
  return Split(QString::fromLatin1(camera) + QStringLiteral(" ! tee name=t t. ! queue ! videoconvert ! ximagesink ") +
               RecordBranch(recordTo));
}

// The engine's own preview branch into a sink that shows nothing.
QStringList FakesinkPeer(const char* camera, const QString& recordTo = QString()) {
  QString text = QString::fromLatin1(camera) +
                 QStringLiteral(" ! tee name=t t. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! "
                                "video/x-raw,format=%1 ! fakesink sync=false ")
                     .arg(QLatin1String(kPreviewSinkFormat));
  if (!recordTo.isEmpty()) text += RecordBranch(recordTo);
  return Split(text);
}

// What the benchmark is doing, on standard error, with the seconds since it started.
void Progress(const char* what) {
  static const Clock::time_point start = Clock::now();
  std::fprintf(stderr, "%7.1f s  %s\n", std::chrono::duration<double>(Clock::now() - start).count(), what);
}

// Processor seconds of one side: the program and the X server while it ran.
struct Side {
  double program = -1, xserver = 0;
  double Total() const { return program < 0 ? -1 : program + xserver; }
};

double Ratio(double ours, double theirs) { return theirs > 0 && ours >= 0 ? ours / theirs : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  // Both sides draw to one X server of our own, so its work for each can be counted.
  XServer x;
  const bool ownX = qgetenv("QT_QPA_PLATFORM") != "offscreen" && StartXvfb(x);
  if (ownX) {
    qputenv("DISPLAY", x.display);
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
  const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 60;
  const int cycles = argc > 3 ? std::max(20, atoi(argv[3])) : 1000;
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
  camsim::SetVideoMode(camsim::VideoMode::kRaw);
  if (!camsim::Register()) {
    std::printf("the camera simulator cannot start\n");
    return 1;
  }
  camsim::PlugCamera();

  auto view = std::make_unique<WatchedLiveView>();
  view->OnInitialUpdate();
  view->show();
  // Waits for `n` more paints of frames of `size`; false after 20 s at most.
  const auto waitForPaints = [&](uint64_t n, QSize size) {
    const auto shows = [&] { return view->engine().NewestFrame().image.size() == size; };
    RunLoop(10000, shows, false);
    const uint64_t from = view->videoPaints();
    RunLoop(10000, [&] { return view->videoPaints() >= from + n; }, false);
    return shows() && view->videoPaints() >= from + n;
  };
  const auto preview = [&](bool on) {
    if (view->engineActive() != on) view->OnCommand(kIdLivePreview);
  };
  const StreamFormat vga{QStringLiteral("I420"), 640, 480, 0};
  if (view->engine().CurrentStreamFormat() != std::optional<StreamFormat>(vga)) view->engine().ApplyStreamFormat(vga);
  if (!waitForPaints(30, QSize(640, 480))) {
    std::printf("the preview does not show (%llu paints, pipeline %s, %llu frames, video %s)\n",
                static_cast<unsigned long long>(view->videoPaints()), view->engine().IsGraphBuilt() ? "built" : "missing",
                static_cast<unsigned long long>(view->engine().NewestFrame().sequence),
                view->engine().VideoRect().isEmpty() ? "empty" : "placed");
    return 1;
  }

  // Ours first, beside the fakesink peer (it draws nothing, so the X server's time is ours), then as
  // long again with the probe timer for the stalls, which would otherwise count the probe's own
  // wake-ups as ours. Frames are watched through both.
  QTemporaryDir scratch;
  const auto measureOurs = [&](PaintStats& stats, const QStringList& fakesinkPeer, Side& ours, double& fakesink) {
    stats.readSched = false;
    view->stats = &stats;
    const pid_t peer = bench::StartGstLaunch(fakesinkPeer, TARSEL_GST_PLUGIN_DIR);
    const double cpu0 = bench::SelfCpu(), x0 = ProcessCpu(x.pid);
    const SchedTimes gui0 = ThreadSchedTimes();
    RunLoop(seconds * 1000, {}, false);
    ours.program = bench::SelfCpu() - cpu0;
    ours.xserver = ProcessCpu(x.pid) - x0;
    stats.guiCpu = double(ThreadSchedTimes().onCpuNs - gui0.onCpuNs) / 1e9;
    fakesink = bench::FinishGstLaunch(peer);
    stats.readSched = true;
    stats.lastPaintSched = ThreadSchedTimes();
    stats.worstStall = RunLoop(seconds * 1000);
    view->stats = nullptr;
  };
  // The displaying peer alone on the X server, our preview off meanwhile.
  const auto measurePeer = [&](const QStringList& displayPeer, Side& theirs) {
    if (!ownX) return;
    const double x0 = ProcessCpu(x.pid);
    const pid_t peer = bench::StartGstLaunch(displayPeer, TARSEL_GST_PLUGIN_DIR);
    RunLoop(seconds * 1000, {}, false);
    theirs.program = bench::FinishGstLaunch(peer);
    theirs.xserver = ProcessCpu(x.pid) - x0;
  };

  Progress("preview 640x480 I420");
  PaintStats paints640, paints720, recording;
  Side ours640, peer640, ours720, peer720, oursRec, peerRec;
  double fake640 = -1, fake720 = -1, fakeRec = -1;
  measureOurs(paints640, FakesinkPeer(kCamera640), ours640, fake640);
  preview(false);
  measurePeer(DisplayPeer(kCamera640), peer640);
  preview(true);
  waitForPaints(10, QSize(640, 480));

  Progress("recording 640x480 I420");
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
  measureOurs(recording, FakesinkPeer(kCamera640, scratch.filePath("fakesink.avi")), oursRec, fakeRec);
  t0 = Clock::now();
  view->OnCommand(kIdLiveStopRecord);
  const double stopMs = Ms(t0, Clock::now());
  const bool stillRecording = view->engine().IsRecording();
  RunLoop(60000, [&] { return !view->engine().IsFinalising(); }, false);
  preview(false);
  measurePeer(DisplayPeer(kCamera640, scratch.filePath("display.avi")), peerRec);
  preview(true);
  waitForPaints(10, QSize(640, 480));

  Progress("recording with a slow writer");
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
  writer.reset();  // also waits for the engine's finalisers
  waitForPaints(10, QSize(640, 480));

  Progress("idle, preview off");
  // Idle: the live view with its preview off.
  preview(false);
  RunLoop(1000, {}, false);
  double cpu0 = bench::SelfCpu(), x0 = ProcessCpu(x.pid);
  RunLoop(idleSeconds * 1000, {}, false);
  const double idleLive = bench::SelfCpu() - cpu0, idleLiveX = ProcessCpu(x.pid) - x0;

  Progress("preview toggles");
  // Memory: preview toggles, then format changes, each until a frame of the new pipeline is painted.
  // The first few of each warm the caches the process keeps for good (plug-ins, fonts, pools).
  constexpr int kWarmUp = 10;
  long rssToggles0 = 0, rssToggles1 = 0, rssFormats0 = 0, rssFormats1 = 0;
  int failedToggles = 0, failedFormats = 0;
  for (int i = 0; i < cycles + kWarmUp; ++i) {
    if (i == kWarmUp) rssToggles0 = bench::ResidentKb();
    preview(true);
    if (!waitForPaints(1, QSize(640, 480))) ++failedToggles;
    preview(false);
  }
  rssToggles1 = bench::ResidentKb();
  preview(true);
  waitForPaints(1, QSize(640, 480));
  Progress("format changes");
  const StreamFormat formats[] = {{QStringLiteral("I420"), 320, 240, 0}, {QStringLiteral("YUY2"), 640, 480, 0}};
  for (int i = 0; i < cycles + kWarmUp; ++i) {
    if (i == kWarmUp) rssFormats0 = bench::ResidentKb();
    const StreamFormat& f = formats[i % 2];
    view->engine().ApplyStreamFormat(f);
    if (!waitForPaints(1, QSize(f.width, f.height))) ++failedFormats;
  }
  rssFormats1 = bench::ResidentKb();

  Progress("preview 1280x720 motion JPEG");
  // 1280x720 motion JPEG: the camera comes back in its webcam mode.
  preview(false);
  camsim::UnplugCamera();
  camsim::SetVideoMode(camsim::VideoMode::kMjpegOnly);
  camsim::PlugCamera();
  preview(true);
  // At 30 fps the camera gives 720p only as motion JPEG (its YUY2 stops at 10 fps).
  view->engine().ApplyStreamFormat(StreamFormat{QStringLiteral("I420"), 1280, 720, 30});
  const bool hd = waitForPaints(30, QSize(1280, 720));
  if (hd) {
    measureOurs(paints720, FakesinkPeer(kCamera720), ours720, fake720);
    preview(false);
    measurePeer(DisplayPeer(kCamera720), peer720);
  }
  preview(false);
  view.reset();

  Progress("idle, DSC view");
  // Idle: the DSC view (no camera disk), once it has settled.
  auto dsc = std::make_unique<CDscView>();
  dsc->OnInitialUpdate();
  dsc->show();
  RunLoop(3000, {}, false);
  cpu0 = bench::SelfCpu();
  x0 = ProcessCpu(x.pid);
  RunLoop(idleSeconds * 1000, {}, false);
  const double idleDsc = bench::SelfCpu() - cpu0, idleDscX = ProcessCpu(x.pid) - x0;
  dsc.reset();

  std::printf("live view on %s, %d s per phase (recording %s, %lld bytes); load average %s\n",
              qPrintable(QGuiApplication::platformName()), seconds, qPrintable(QFileInfo(clip).fileName()),
              static_cast<long long>(QFileInfo(clip).size()), [] {
                static char text[64] = "?";
                if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                  if (!std::fgets(text, sizeof text, f)) text[0] = 0;
                  std::fclose(f);
                  text[std::strcspn(text, "\n")] = 0;
                }
                return text;
              }());
  if (stillRecording) std::printf("the stop button did not stop the recording\n");
  if (!hd) std::printf("the 1280x720 motion JPEG preview did not show\n");
  const char* row = "%-56s %10s %10s %10s %10s\n";
  std::printf(row, "measure", "640 I420", "720p MJPEG", "recording", "target");
  const auto figures = [](const char* what, double a, double b, double c, const char* target, const char* fmt = "%.2f") {
    char sa[32], sb[32], sc[32];
    std::snprintf(sa, sizeof sa, fmt, a);
    std::snprintf(sb, sizeof sb, fmt, b);
    std::snprintf(sc, sizeof sc, fmt, c);
    std::printf("%-56s %10s %10s %10s %10s\n", what, sa, sb, sc, target);
  };
  figures("processor s, this process (no probe)", ours640.program, ours720.program, oursRec.program, "");
  figures("  of which the GUI thread", paints640.guiCpu, paints720.guiCpu, recording.guiCpu, "");
  figures("processor s, X server for this process", ours640.xserver, ours720.xserver, oursRec.xserver, "");
  figures("processor s, gst-launch-1.0 ! ximagesink", peer640.program, peer720.program, peerRec.program, "");
  figures("processor s, X server for it", peer640.xserver, peer720.xserver, peerRec.xserver, "");
  std::printf("%-56s %10.2f %10.2f %10s %10s\n", "ratio (this + X) / (ximagesink peer + X)",
              Ratio(ours640.Total(), peer640.Total()), Ratio(ours720.Total(), peer720.Total()), "", "<= 1.0");
  std::printf("%-56s %10s %10s %10.2f %10s\n", "ratio (this + X) / (ximagesink peer + X), recording", "", "",
              Ratio(oursRec.Total(), peerRec.Total()), "<= 1.15");
  figures("processor s, gst-launch-1.0 engine pipeline ! fakesink", fake640, fake720, fakeRec, "");
  figures("ratio this / fakesink peer", Ratio(ours640.program, fake640), Ratio(ours720.program, fake720),
          Ratio(oursRec.program, fakeRec), "<= 1.3");
  figures("worst event-loop stall, ms (10 ms probe)", paints640.worstStall.ms, paints720.worstStall.ms,
          recording.worstStall.ms, "<= 50", "%.1f");
  figures("  GUI thread running during it, ms", paints640.worstStall.onCpuMs, paints720.worstStall.onCpuMs,
          recording.worstStall.onCpuMs, "", "%.1f");
  figures("  GUI thread waiting for a processor, ms", paints640.worstStall.waitingMs, paints720.worstStall.waitingMs,
          recording.worstStall.waitingMs, "", "%.1f");
  const auto counts = [](const char* what, int64_t a, int64_t b, int64_t c, const char* target) {
    std::printf("%-56s %10lld %10lld %10lld %10s\n", what, static_cast<long long>(a), static_cast<long long>(b),
                static_cast<long long>(c), target);
  };
  counts("camera frames", paints640.CameraFrames(), paints720.CameraFrames(), recording.CameraFrames(), "");
  counts("frames painted (distinct)", paints640.paints - paints640.repeats, paints720.paints - paints720.repeats,
         recording.paints - recording.repeats, "all");
  counts("paints showing the previous frame again", paints640.repeats, paints720.repeats, recording.repeats, "0");
  counts("camera frames never painted", paints640.skipped, paints720.skipped, recording.skipped, "0");
  counts("  gaps they left", paints640.skips, paints720.skips, recording.skips, "");
  figures("sink-to-paint delay, median ms", paints640.DelayMs(0.5), paints720.DelayMs(0.5), recording.DelayMs(0.5), "",
          "%.1f");
  figures("sink-to-paint delay, 99th percentile ms", paints640.DelayMs(0.99), paints720.DelayMs(0.99),
          recording.DelayMs(0.99), "", "%.1f");
  figures("sink-to-paint delay, largest ms", paints640.DelayMs(1.0), paints720.DelayMs(1.0), recording.DelayMs(1.0),
          "<= 33", "%.1f");
  figures("  GUI thread waiting for a processor before it (probe half)", paints640.worstDelayWaitingMs,
          paints720.worstDelayWaitingMs, recording.worstDelayWaitingMs, "", "%.1f");
  counts("frames painted later than 33 ms", paints640.Late(33000), paints720.Late(33000), recording.Late(33000), "0");

  std::printf("%-56s %10.1f %10.1f %10s\n", "record button / stop button, ms (GUI thread)", startMs, stopMs, "");
  std::printf("%-56s %10.1f %10s\n", "writer at 1 MB/s: stop button, ms (GUI thread)", slowStopMs, "");
  std::printf("%-56s %10.1f %10s\n", "writer at 1 MB/s: worst stall until preview back, ms", slowStall.ms, "<= 50");
  std::printf("%-56s %10.1f %10s\n", "  GUI thread running during it, ms", slowStall.onCpuMs, "");
  std::printf("%-56s %10.1f %10s\n", "  GUI thread waiting for a processor, ms", slowStall.waitingMs, "");
  std::printf("%-56s %10.1f %10s\n", "writer at 1 MB/s: stop to preview back, s", slowBackS, "");
  if (!slowStarted) std::printf("the recording with the slow writer did not start\n");

  std::printf("%-56s %10.3f %10s\n", "idle, live view preview off: % of a core (this process)",
              100.0 * idleLive / idleSeconds, "< 0.5");
  std::printf("%-56s %10.3f %10s\n", "  X server, % of a core", 100.0 * idleLiveX / idleSeconds, "");
  std::printf("%-56s %10.3f %10s\n", "idle, DSC view: % of a core (this process)", 100.0 * idleDsc / idleSeconds,
              "< 0.5");
  std::printf("%-56s %10.3f %10s\n", "  X server, % of a core", 100.0 * idleDscX / idleSeconds, "");
  std::printf("%-56s %10.1f %10s\n",
              qPrintable(QStringLiteral("resident memory growth, %1 preview toggles, MB").arg(cycles)),
              double(rssToggles1 - rssToggles0) / 1024.0, "<= 5");
  std::printf("%-56s %10.1f %10s\n",
              qPrintable(QStringLiteral("resident memory growth, %1 format changes, MB").arg(cycles)),
              double(rssFormats1 - rssFormats0) / 1024.0, "<= 5");
  if (failedToggles || failedFormats)
    std::printf("toggles without a painted frame: %d, format changes without one: %d\n", failedToggles, failedFormats);
  if (fake640 < 0 || fakeRec < 0) std::printf("gst-launch-1.0 did not run (is gstreamer1.0-tools installed?)\n");
  if (!ownX) std::printf("no X server of our own (Xvfb missing or offscreen asked): no figures against ximagesink\n");
  return 0;
}
