#pragma once
// Recordings killed with SIGKILL at random moments and finished recordings cut at random byte
// offsets, each repaired and read back with FFmpeg. Shared by the capture tests (a few of each) and
// the repair benchmark (a hundred). The recordings are real: the capture engine on the simulated
// camera in a child process (recording_child), killed from here.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <algorithm>
#include <random>
#include <vector>

#include "capture/logic/avi_repair.h"
#include "capture/tests/avi_fixtures.h"
#include "capture/tests/stress/monotonic_ms.h"

namespace tarsel::test {

inline QByteArray StressRead(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline bool StressWrite(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

struct StressCase {
  QString file;
  bool killed = false;      // false: a finished recording cut at `cutAt`
  bool repaired = false;
  bool clean = false;       // FFmpeg read and decoded it to the end without an error
  int framesKept = 0;       // video frames FFmpeg decoded from the repaired file
  int framesOwed = 0;       // frames the engine had recorded 2 s before the kill / whole before the cut
  double lostSeconds = 0;   // killed: time between the newest frame kept and the kill
  long long ranMs = 0;      // killed: recording time before the kill
  qint64 cutAt = 0, size = 0;
  QString note;
  bool ok() const { return repaired && clean && framesKept >= framesOwed; }
};

struct StressOptions {
  QString folder;        // program folder with the profile; the clips go to its WorkTemp
  QString child;         // the recording_child program
  int killed = 4;        // recordings killed
  int finished = 1;      // recordings finished in order, each then cut `cutsEach` times
  int cutsEach = 6;
  int minMs = 1200, maxMs = 6000;  // recording time before a kill
  unsigned seed = 1;
};

namespace stress_detail {
struct Sample {
  long long ms;
  int frames;
};

// Starts the child; returns the samples it printed, and the moment of the kill (0 when none).
// With `finish` the child stops its recording in order after `ms`; otherwise it is killed then.
inline bool RunChild(const StressOptions& o, const QString& file, long long ms, bool finish,
                     std::vector<Sample>& samples, long long& recordStart, long long& killedAt, QString& note) {
  QProcess child;
  child.setProgram(o.child);
  child.setArguments(finish ? QStringList{o.folder, file, QString::number(ms)} : QStringList{o.folder, file});
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.setStandardErrorFile(QProcess::nullDevice());
  // The stand-in's own leaks (the sound server's client library keeps some) are not under test.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
  child.setProcessEnvironment(env);
  child.start();
  if (!child.waitForStarted(10000)) {
    note = "child did not start";
    return false;
  }
  recordStart = 0;
  killedAt = 0;
  const long long deadline = MonotonicMs() + 60000;
  QByteArray pending;
  while (MonotonicMs() < deadline) {
    child.waitForReadyRead(recordStart ? 10 : 100);
    pending += child.readAllStandardOutput();
    int nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const QList<QByteArray> f = pending.left(nl).split(' ');
      pending.remove(0, nl + 1);
      if (f.value(0) == "R") recordStart = f.value(1).toLongLong();
      if (f.value(0) == "S" && f.size() >= 3) samples.push_back({f[1].toLongLong(), f[2].toInt()});
      if (f.value(0) == "F" || f.value(0) == "E") note = "recording failed: " + QString::fromUtf8(pending);
    }
    if (child.state() == QProcess::NotRunning) {
      if (finish && child.exitCode() == 0) return true;
      note += " child ended early";
      return false;
    }
    if (!finish && recordStart && MonotonicMs() >= recordStart + ms) {
      killedAt = MonotonicMs();
      child.kill();  // SIGKILL
      child.waitForFinished(10000);
      return true;
    }
  }
  child.kill();
  child.waitForFinished(10000);
  note = "no recording within a minute";
  return false;
}
}  // namespace stress_detail

inline std::vector<StressCase> RunRecordingStress(const StressOptions& o) {
  using namespace stress_detail;
  std::vector<StressCase> cases;
  std::mt19937 random(o.seed);
  const QString album = o.folder + "/WorkTemp";
  QDir().mkpath(album);
  for (int i = 0; i < o.killed + o.finished; ++i) {
    const bool finish = i >= o.killed;
    const QString file = album + QStringLiteral("/VIDEO%1.AVI").arg(i + 1, 4, 10, QLatin1Char('0'));
    std::uniform_int_distribution<int> delay(o.minMs, o.maxMs);
    std::vector<Sample> samples;
    long long start = 0, killedAt = 0;
    StressCase c;
    c.file = file;
    c.killed = !finish;
    const bool ran = RunChild(o, file, finish ? o.maxMs : delay(random), finish, samples, start, killedAt, c.note);
    if (!ran) {
      cases.push_back(c);
      continue;
    }
    if (finish) {
      if (JudgeAvi(QFile::encodeName(file).toStdString()) != AviState::Finished) {
        c.note = "the orderly stop left an unfinished file";
        cases.push_back(c);
        continue;
      }
      const QByteArray full = StressRead(file);
      const int movi = full.indexOf("movi") + 4;
      std::vector<std::pair<qint64, int>> videoEnds;  // end of each video chunk
      for (qint64 pos = movi; pos + 8 <= full.size();) {
        const char* id = full.constData() + pos;
        const int s = detail::StreamOf(id);
        if (s < 0) break;
        const auto* p = reinterpret_cast<const unsigned char*>(id + 4);
        const qint64 size = qint64(p[0]) | qint64(p[1]) << 8 | qint64(p[2]) << 16 | qint64(p[3]) << 24;
        if (s == 0) videoEnds.push_back({pos + 8 + size, s});
        pos += 8 + size + (size & 1);
      }
      std::uniform_int_distribution<qint64> at(movi + 1, full.size() - 1);
      for (int k = 0; k < o.cutsEach; ++k) {
        StressCase t;
        t.file = file + QStringLiteral(".cut%1.avi").arg(k);
        t.cutAt = at(random);
        t.size = full.size();
        for (const auto& e : videoEnds) t.framesOwed += e.first <= t.cutAt;
        StressWrite(t.file, full.left(int(t.cutAt)));
        const RepairReport r = RepairAvi(QFile::encodeName(t.file).toStdString());
        t.repaired = r.result == RepairResult::Repaired || (t.framesOwed == 0 && r.result == RepairResult::CannotRepair);
        if (r.result == RepairResult::Repaired) {
          const Decoded d = DecodeAvi(t.file);
          t.clean = d.opened && d.errors == 0 && d.decodedVideo == int(d.packets[0].size());
          t.framesKept = d.decodedVideo;
        } else {
          t.clean = t.repaired;
        }
        cases.push_back(t);
        QFile::remove(t.file);
      }
      continue;
    }
    c.ranMs = killedAt - start;
    c.size = QFile(file).size();
    for (const Sample& s : samples)
      if (s.ms <= killedAt - 2000) c.framesOwed = std::max(c.framesOwed, s.frames);
    const RepairReport r = RepairAvi(QFile::encodeName(file).toStdString());
    c.repaired = r.result == RepairResult::Repaired;
    if (c.repaired) {
      const Decoded d = DecodeAvi(file);
      c.clean = d.opened && d.errors == 0 && d.decodedVideo == int(d.packets[0].size());
      c.framesKept = d.decodedVideo;
      // The newest kept frame was recorded at the first tick that counted it.
      long long keptAt = start;
      for (const Sample& s : samples)
        if (s.frames >= c.framesKept) {
          keptAt = s.ms;
          break;
        }
      if (!samples.empty() && samples.back().frames < c.framesKept) keptAt = samples.back().ms;
      c.lostSeconds = double(killedAt - keptAt) / 1000.0;
    } else {
      c.note += QStringLiteral(" repair result %1").arg(int(r.result));
    }
    cases.push_back(c);
  }
  return cases;
}

}  // namespace tarsel::test
