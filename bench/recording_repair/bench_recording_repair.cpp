// A hundred real recordings killed with SIGKILL at random moments and a hundred finished ones cut at
// random byte offsets, each repaired and decoded with FFmpeg. Prints how many came back clean, how
// many frames were kept against what the engine had recorded 2 s before each kill, and how fast the
// repair copies. Arguments: [killed recordings] [finished recordings] [cuts of each] [seed]
// [recording stand-in program, when not the one built beside].
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "capture/tests/stress/recording_stress.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using namespace tarsel::test;
  QTemporaryDir dir;
  StressWrite(dir.filePath("Tarsel.INI"), "[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n");
  StressOptions o;
  o.folder = dir.path();
  o.child = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral(TARSEL_RECORDING_CHILD);
  o.killed = argc > 1 ? std::atoi(argv[1]) : 100;
  o.finished = argc > 2 ? std::atoi(argv[2]) : 5;
  o.cutsEach = argc > 3 ? std::atoi(argv[3]) : 20;
  o.seed = argc > 4 ? unsigned(std::atoi(argv[4])) : 1;
  o.minMs = 500;
  o.maxMs = 8000;
  QElapsedTimer total;
  total.start();
  const std::vector<StressCase> cases = RunRecordingStress(o);
  int killed = 0, killedOk = 0, killedRepaired = 0, killedClean = 0, cut = 0, cutOk = 0, cutRepaired = 0, cutClean = 0;
  int owedMissing = 0;
  std::vector<double> lost;
  for (const StressCase& c : cases) {
    if (c.killed) {
      ++killed;
      killedOk += c.ok();
      killedRepaired += c.repaired;
      killedClean += c.clean;
      if (c.repaired) lost.push_back(c.lostSeconds);
      if (c.repaired && c.framesKept < c.framesOwed) ++owedMissing;
      if (!c.ok())
        std::printf("  FAILED killed %s after %lld ms: repaired %d clean %d kept %d owed %d %s\n",
                    qPrintable(c.file), c.ranMs, c.repaired, c.clean, c.framesKept, c.framesOwed, qPrintable(c.note));
    } else {
      ++cut;
      cutOk += c.ok();
      cutRepaired += c.repaired;
      cutClean += c.clean;
      if (!c.ok())
        std::printf("  FAILED cut %s at %lld of %lld: repaired %d clean %d kept %d owed %d %s\n", qPrintable(c.file),
                    c.cutAt, c.size, c.repaired, c.clean, c.framesKept, c.framesOwed, qPrintable(c.note));
    }
  }
  std::sort(lost.begin(), lost.end());
  auto at = [&](double q) { return lost.empty() ? 0.0 : lost[size_t(q * double(lost.size() - 1))]; };
  std::printf("killed recordings: %d, repaired %d, decoded without error %d, all frames of 2 s before the kill kept %d "
              "(short: %d)\n",
              killed, killedRepaired, killedClean, killedOk, owedMissing);
  std::printf("newest kept frame before the kill: median %.3f s, 90%% %.3f s, worst %.3f s\n", at(0.5), at(0.9),
              lost.empty() ? 0.0 : lost.back());
  std::printf("finished recordings cut: %d, repaired %d, decoded without error %d, every whole frame kept %d\n", cut,
              cutRepaired, cutClean, cutOk);

  // Repair speed: one long unfinished recording copied once.
  RecordingPlan big;
  big.width = 640;
  big.height = 480;
  big.videoBuffers = 600;  // 20 s of 640x480 I420: about 276 MB
  const QString file = dir.filePath("big.avi");
  if (RecordAvi(file, big).ok) {
    const qint64 bytes = QFile(file).size();
    QElapsedTimer t;
    t.start();
    const auto r = tarsel::RepairAvi(QFile::encodeName(file).toStdString());
    const double s = double(t.nsecsElapsed()) / 1e9;
    std::printf("repair of a %.0f MB recording: %.2f s (%.0f MB/s), result %d\n", double(bytes) / 1e6, s,
                double(bytes) / 1e6 / s, int(r.result));
    t.restart();
    for (int i = 0; i < 100; ++i) tarsel::JudgeAvi(QFile::encodeName(file).toStdString());
    std::printf("judging a finished recording: %.3f ms\n", double(t.nsecsElapsed()) / 1e6 / 100);
  }
  std::printf("total %.0f s\n", double(total.elapsed()) / 1000);
  return killedOk * 100 >= killed * 99 && cutOk * 100 >= cut * 99 ? 0 : 1;
}
