/*
 * Exercises the decisions made at program start: whether a command line gets the splash or a
 * terminal answer, and which copy of the program may run. In the single-instance tests several
 * objects or processes claim one key; one claim succeeds, and each refused claim makes the holder
 * emit activationRequested. The holder needs its event loop for that, so tests within one process
 * pump events before they count the signal. Random keys keep the runs apart.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "app/command_line.h"
#include "app/single_instance.h"

namespace tarsel {
namespace {

// A file name or one of the listed switches, with / or -, turns the splash off; other options,
// such as -style=fusion, leave it on.
TEST(CommandLine, SplashOnlyForPlainStart) {
  struct Case {
    QStringList args;
    bool splash;
  } cases[] = {
      {{}, true},
      {{"picture.jpg"}, false},
      {{"/p", "x.jpg"}, false},
      {{"/pt", "x", "y", "z"}, false},
      {{"-dde"}, false},
      {{"/Automation"}, false},
      {{"-Embedding"}, false},
      {{"/Register"}, false},
      {{"/Unregister"}, false},
      {{"-unregserver"}, false},
      {{"-style=fusion"}, true},
      {{"/nologo"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ShowSplashFromCommandLine(c.args), c.splash) << c.args.join(' ').toStdString();
}

// --help and --version are answered on the terminal; any other command line starts the program, so
// neither a look-alike option nor a file named like one may be taken for them.
TEST(CommandLine, HelpAndVersionAnswerOnTheTerminal) {
  // With both options given, the first one wins: --version before --help yields the version.
  // Options in front of it, such as -platform offscreen, do not hide it.
  enum Kind { kStart, kHelp, kVersion };
  struct Case {
    QStringList args;
    Kind kind;
  } cases[] = {
      {{}, kStart},
      {{"--help"}, kHelp},
      {{"-h"}, kHelp},
      {{"--version"}, kVersion},
      {{"-platform", "offscreen", "--help"}, kHelp},
      {{"--version", "--help"}, kVersion},
      {{"--help", "--version"}, kHelp},
      {{"--helpme"}, kStart},
      {{"-help"}, kStart},
      {{"help"}, kStart},
      {{"picture.jpg"}, kStart},
      {{"/p", "x.jpg"}, kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const auto answer = TerminalAnswerForCommandLine(c.args);
    ASSERT_EQ(answer.has_value(), c.kind != kStart);
    if (!answer) continue;
    EXPECT_EQ(answer->exitCode, 0);
    if (c.kind == kHelp) {
      EXPECT_EQ(answer->text.rfind("Usage: tarsel", 0), 0u) << answer->text;
      EXPECT_NE(answer->text.find("--version"), std::string::npos) << answer->text;
    } else {
      EXPECT_TRUE(QRegularExpression("^Tarsel \\d+\\.\\d+\\.\\d+\n$").match(QString::fromStdString(answer->text)).hasMatch())
          << answer->text;
    }
  }
}

TEST(SingleInstance, SecondClaimActivatesFirst) {
  const QString key = "tarsel-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  SingleInstance first(key);
  ASSERT_TRUE(first.Claim());
  QSignalSpy spy(&first, &SingleInstance::activationRequested);
  {
    // The second object is destroyed before the loop below processes events, so its request has to
    // survive the sender's end.
    SingleInstance second(key);
    EXPECT_FALSE(second.Claim());
  }
  QElapsedTimer t;
  t.start();
  while (spy.isEmpty() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(spy.count(), 1);
}

TEST(SingleInstance, KeyIsPerUserAndDisplay) {
  const QByteArray saved = qgetenv("DISPLAY");
  const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
  // WAYLAND_DISPLAY is taken out so that only DISPLAY differs between the two keys.
  qunsetenv("WAYLAND_DISPLAY");
  qputenv("DISPLAY", ":7.0");
  const QString seven = SingleInstance::DefaultInstanceKey();
  qputenv("DISPLAY", ":8");
  const QString eight = SingleInstance::DefaultInstanceKey();
  qputenv("DISPLAY", saved);
  if (!savedWayland.isEmpty()) qputenv("WAYLAND_DISPLAY", savedWayland);
  EXPECT_TRUE(seven.startsWith("__TARSEL_WINDOWS_CLASS_"));
  EXPECT_NE(seven, eight);
  // DISPLAY holds a colon, as in :7.0, which must not get into the key: the key also serves as a
  // file name in the temporary folder.
  EXPECT_FALSE(seven.contains(':'));
}

// The socket file of a copy that crashed: bound, never listened on again, never removed.
void LeaveStaleSocket(const QString& key) {
  // This must be the path a claim uses for the key; at another path the stale file would not be in
  // the way and the test would prove nothing.
  const QByteArray path = QFile::encodeName(QDir(QDir::tempPath()).filePath(key));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
  // bind creates the socket file, and closing the descriptor does not remove it, which is just the
  // state a crash leaves.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(QFile::decodeName(path)));
}

TEST(SingleInstance, StaleMarkerIsReplaced) {
  const QString key = "tarsel-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  LeaveStaleSocket(key);
  SingleInstance next(key);
  ASSERT_TRUE(next.Claim());
  // The replacement really listens: a later start finds it and asks it to come forward.
  QSignalSpy spy(&next, &SingleInstance::activationRequested);
  SingleInstance later(key);
  EXPECT_FALSE(later.Claim());
  QElapsedTimer t;
  t.start();
  while (spy.isEmpty() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(spy.count(), 1);
}

TEST(SingleInstance, EndedCopyLeavesTheClaimFree) {
  const QString key = "tarsel-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  {
    // The destructor at the closing brace gives the claim up; next then takes the same key with no
    // event processing in between.
    SingleInstance gone(key);
    ASSERT_TRUE(gone.Claim());
  }
  SingleInstance next(key);
  EXPECT_TRUE(next.Claim());
}

// Many copies started at once, in separate processes: exactly one runs and every other one reaches
// it. A claim that probes and then listens lets two win when the second removes the first's socket.
TEST(SingleInstance, SimultaneousStartsHaveExactlyOneWinner) {
  const QString probe = QCoreApplication::applicationDirPath() + "/single_instance_probe";
  ASSERT_TRUE(QFileInfo(probe).isExecutable()) << probe.toStdString();
  constexpr int kRounds = 4;
  constexpr int kStarts = 12;
  constexpr int kDeadlineMs = 90000;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const QString key = "tarsel-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // All claim at one moment, a little after the last has been started.
    const QString at = QString::number(QDateTime::currentMSecsSinceEpoch() + 4000);
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.push_back(std::make_unique<QProcess>());
      starts.back()->start(probe, {key, at});
    }
    QElapsedTimer t;
    t.start();
    // The timer started above is shared, so kDeadlineMs bounds the wait for all first lines
    // together, not for each process. Once it has run out, a silent process yields "(no answer)",
    // which fails the comparison with "second".
    auto firstLine = [&](QProcess& p) {
      while (!p.canReadLine() && t.elapsed() < kDeadlineMs) p.waitForReadyRead(100);
      return p.canReadLine() ? p.readLine().trimmed() : QByteArray("(no answer)");
    };
    QProcess* winner = nullptr;
    int winners = 0;
    for (auto& p : starts) {
      const QByteArray said = firstLine(*p);
      if (said == "first") {
        ++winners;
        winner = p.get();
      } else {
        EXPECT_EQ(said, "second");
      }
    }
    EXPECT_EQ(winners, 1);
    for (auto& p : starts)
      if (p.get() != winner) EXPECT_TRUE(p->waitForFinished(kDeadlineMs));
    if (winner) {
      // Every later start asked the winner to come forward.
      int activations = 0;
      // With 12 starts the winner must report 11 activations. The inner loop drains complete lines
      // before waiting again, since several reports can arrive in one read.
      while (activations < kStarts - 1 && t.elapsed() < kDeadlineMs) {
        while (winner->canReadLine()) activations += winner->readLine().trimmed() == "activated";
        if (activations < kStarts - 1) winner->waitForReadyRead(100);
      }
      EXPECT_EQ(activations, kStarts - 1);
    }
    // The winner still runs here, and closing its standard input is its cue to end. One that
    // outlasts the deadline is killed, and the second wait collects it before the QProcess is
    // destroyed.
    for (auto& p : starts) {
      p->closeWriteChannel();
      if (!p->waitForFinished(kDeadlineMs)) p->kill();
      p->waitForFinished(5000);
    }
    QFile::remove(SingleInstance::LockFilePath(key));
    // One failed round is enough; further ones could each use up the long deadlines again.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tarsel
