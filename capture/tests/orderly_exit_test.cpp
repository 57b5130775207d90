#include <gtest/gtest.h>

// The orderly end of a real recording process: the recording stand-in runs the program's own orderly
// exit, is sent a termination signal (or loses its display) while it records, and must leave a
// finished AVI behind, quickly, without its GUI thread stalling on the way.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "capture/logic/avi_repair.h"
#include "capture/service/orderly_exit.h"
#include "capture/tests/avi_fixtures.h"
#include "capture/tests/stress/monotonic_ms.h"
#include "tests/support/test_support.h"

namespace tarsel::test {
namespace {

struct ChildRun {
  bool recorded = false;          // the child said its recording runs
  bool ended = false;             // the child's process ended within the bound
  bool normalExit = false;        // it ended by returning or exit(), not by the signal
  int exitCode = -1;
  long long endMs = -1;           // from the request to the process's end
  long long quitMs = -1;          // from the request to the end of its event loop ("Q"); -1: none
  std::vector<int> requests;      // signals the child was told of ("T")
  long long worstGapMs = 0;       // longest silence of the GUI thread between the request and "Q"
  // Frames the engine had recorded half a second before the request (the newest frames may still be
  // on their way to the recording branch when its valve closes, as with any stop).
  int framesBeforeRequest = 0;
  QString output;
};

// Runs the recording stand-in with `args` (after the options), lets it record for `recordMs`, then
// calls `request` and watches the child end. `env` adds to the child's environment.
ChildRun RunAndRequest(const QString& folder, const QString& file, const QStringList& options, int recordMs,
                       const std::function<void(qint64 pid)>& request,
                       const QProcessEnvironment& extra = QProcessEnvironment()) {
  ChildRun run;
  QProcess child;
  child.setProgram(QStringLiteral(TARSEL_RECORDING_CHILD));
  child.setArguments(options + QStringList{folder, file});
  child.setStandardErrorFile(QProcess::nullDevice());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
  for (const QString& k : extra.keys()) env.insert(k, extra.value(k));
  child.setProcessEnvironment(env);
  child.start();
  if (!child.waitForStarted(10000)) return run;
  long long recordAt = 0, requestAt = 0, lastLineAt = 0;
  std::vector<std::pair<long long, int>> ticks;  // when the child reported, and its frame count
  QByteArray pending;
  const long long deadline = MonotonicMs() + 60000;
  auto readLines = [&] {
    pending += child.readAllStandardOutput();
    int nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(nl);
      pending.remove(0, nl + 1);
      run.output += QString::fromUtf8(line) + QLatin1Char('\n');
      const QList<QByteArray> f = line.split(' ');
      const long long now = MonotonicMs();
      if (f.value(0) == "R") recordAt = now;
      if (f.value(0) == "S" && f.size() >= 3) ticks.emplace_back(now, f[2].toInt());
      if (f.value(0) == "T") run.requests.push_back(f.value(1).toInt());
      if (requestAt && (f.value(0) == "T" || f.value(0) == "H" || f.value(0) == "Q")) {
        if (lastLineAt) run.worstGapMs = std::max(run.worstGapMs, now - lastLineAt);
        lastLineAt = now;
      }
      if (f.value(0) == "Q" && requestAt) run.quitMs = now - requestAt;
    }
  };
  while (MonotonicMs() < deadline && child.state() != QProcess::NotRunning) {
    child.waitForReadyRead(10);
    readLines();
    if (recordAt && !requestAt && MonotonicMs() >= recordAt + recordMs) {
      requestAt = MonotonicMs();
      request(child.processId());
    }
    if (requestAt && MonotonicMs() > requestAt + kOrderlyExitMs + 4000) break;
  }
  readLines();
  run.recorded = recordAt != 0;
  for (const auto& [at, frames] : ticks)
    if (requestAt && at <= requestAt - 500) run.framesBeforeRequest = std::max(run.framesBeforeRequest, frames);
  if (child.state() != QProcess::NotRunning) {
    child.kill();
    child.waitForFinished(10000);
    return run;
  }
  run.ended = requestAt != 0;
  run.endMs = MonotonicMs() - requestAt;
  run.normalExit = child.exitStatus() == QProcess::NormalExit;
  run.exitCode = child.exitCode();
  readLines();
  return run;
}

// What FFmpeg makes of the file, and whether it needs a repair.
void ExpectFinishedClip(const QString& file, int framesAtLeast) {
  EXPECT_GT(framesAtLeast, 0) << "the request came too early to prove that the frames before it were kept";
  EXPECT_EQ(JudgeAvi(QFile::encodeName(file).toStdString()), AviState::Finished)
      << "the header sizes or the index were not written: the file was left for a repair";
  const Decoded d = DecodeAvi(file);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.errors, 0);
  EXPECT_GT(d.fps, 0.0);
  EXPECT_GT(d.headerFrames, 0) << "the header claims no frames: no duration";
  EXPECT_EQ(d.headerFrames, int64_t(d.packets[0].size())) << "the header disagrees with the frames in the file";
  EXPECT_GT(d.indexEntries, 0) << "no index";
  EXPECT_GE(d.decodedVideo, framesAtLeast) << "frames recorded before the request are missing";
}

class OrderlyExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(WriteFile(dir_.filePath("Tarsel.INI"), "[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n"));
    QDir().mkpath(dir_.filePath("WorkTemp"));
  }
  QString Clip(const QString& name) const { return dir_.filePath("WorkTemp/" + name); }
  QTemporaryDir dir_;
};

// Wrong implementations this fails on: a signal left to its default (the child dies by the signal,
// the file has no index and a header that claims no frames); a handler that quits at once (the
// event loop ends before the muxer's end of stream reached the file: unfinished file); one that
// waits for the finaliser inside the request (the GUI thread is silent for the whole finalise, and
// a wait in the handler itself never ends: no "Q" within the bound).
TEST_F(OrderlyExitTest, EachSignalFinalisesTheRecordingBeforeTheEnd) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::testing::Message() << "signal " << sig);
    const QString file = Clip(QStringLiteral("VIDEO%1.AVI").arg(sig));
    const ChildRun run = RunAndRequest(dir_.path(), file, {QStringLiteral("--orderly-exit")}, 1500,
                                       [sig](qint64 pid) { ::kill(pid_t(pid), sig); });
    ASSERT_TRUE(run.recorded) << run.output.toStdString();
    ASSERT_TRUE(run.ended) << "still running " << kOrderlyExitMs + 4000 << " ms after the signal";
    EXPECT_TRUE(run.normalExit) << "ended by the signal itself";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.requests, std::vector<int>{sig});
    EXPECT_GE(run.quitMs, 0) << "the event loop did not end in order";
    EXPECT_LE(run.quitMs, kOrderlyExitMs);
    EXPECT_LE(run.endMs, kOrderlyExitMs + 3000);
    EXPECT_LT(run.worstGapMs, 1000) << "the GUI thread stood still while the file was finalised";
    ExpectFinishedClip(file, run.framesBeforeRequest);
    std::printf("signal %d: event loop ended %lld ms, process %lld ms after the request\n", sig, run.quitMs, run.endMs);
  }
}

// A second request while the first is being served changes nothing: one orderly end, one file.
TEST_F(OrderlyExitTest, RepeatedSignalsEndOnce) {
  const QString file = Clip(QStringLiteral("VIDEO0001.AVI"));
  const ChildRun run = RunAndRequest(dir_.path(), file, {QStringLiteral("--orderly-exit")}, 1200, [](qint64 pid) {
    ::kill(pid_t(pid), SIGTERM);
    ::kill(pid_t(pid), SIGINT);
    ::kill(pid_t(pid), SIGTERM);
  });
  ASSERT_TRUE(run.recorded) << run.output.toStdString();
  ASSERT_TRUE(run.ended);
  EXPECT_TRUE(run.normalExit);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_GE(run.quitMs, 0);
  ExpectFinishedClip(file, run.framesBeforeRequest);
}

// The X server goes away mid-recording. The windowing layer ends the process with exit(1) from its
// event processing; the file must be finished by then. Wrong implementation this fails on: no hook
// before that exit (the file is left with an empty header and no index).
TEST_F(OrderlyExitTest, LossOfTheDisplayFinalisesTheRecording) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty()) GTEST_SKIP() << "no Xvfb";
  // A display number of our own: Xvfb writes the one it took to the descriptor we give it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  QProcess server;
  server.setProgram(xvfb);
  server.setArguments({QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("320x240x24")});
  server.setStandardErrorFile(QProcess::nullDevice());
  server.setChildProcessModifier([fd = fds[1]] { ::fcntl(fd, F_SETFD, 0); });
  server.start();
  ::close(fds[1]);
  ASSERT_TRUE(server.waitForStarted(10000));
  QByteArray number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  ASSERT_FALSE(number.isEmpty()) << "Xvfb did not say which display it took";
  QProcessEnvironment env;
  env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  const QString file = Clip(QStringLiteral("VIDEO0002.AVI"));
  const ChildRun run = RunAndRequest(
      dir_.path(), file, {QStringLiteral("--orderly-exit"), QStringLiteral("--gui")}, 1500,
      [&server](qint64) { ::kill(pid_t(server.processId()), SIGKILL); }, env);
  server.waitForFinished(5000);
  ASSERT_TRUE(run.recorded) << run.output.toStdString();
  ASSERT_TRUE(run.ended) << "still running after the display went";
  EXPECT_LE(run.endMs, kOrderlyExitMs + 3000);
  ExpectFinishedClip(file, run.framesBeforeRequest);
  std::printf("display lost: process ended %lld ms later (exit code %d)\n", run.endMs, run.exitCode);
}

}  // namespace
}  // namespace tarsel::test
