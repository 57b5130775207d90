#include <gtest/gtest.h>

// Real recordings killed at random moments and finished ones cut at random offsets all come back.
// A few of each here; bench/recording_repair runs a hundred.
#include <QTemporaryDir>
#include <iostream>

#include "capture/tests/stress/recording_stress.h"
#include "tests/support/test_support.h"

namespace tarsel::test {
namespace {

// Wrong implementations this fails on: a repair that trusts the muxer's empty start header (no
// frames), one that leaves the cut-off last chunk in (FFmpeg reports an error), one that loses frames
// held in a buffer for seconds (fewer frames than the engine had recorded 2 s before the kill).
TEST(RecordingStress, KilledAndCutRecordingsComeBack) {
  QTemporaryDir dir;
  ASSERT_TRUE(WriteFile(dir.filePath("Tarsel.INI"), "[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n"));
  StressOptions o;
  o.folder = dir.path();
  o.child = QStringLiteral(TARSEL_RECORDING_CHILD);
  o.killed = 3;
  o.finished = 1;
  o.cutsEach = 6;
  o.minMs = 2500;
  o.maxMs = 4500;
  o.seed = 20261215;
  const std::vector<StressCase> cases = RunRecordingStress(o);
  EXPECT_EQ(int(cases.size()), o.killed + o.finished * o.cutsEach);
  for (const StressCase& c : cases) {
    EXPECT_TRUE(c.ok()) << c.file.toStdString() << (c.killed ? " killed after " : " cut at ")
                        << (c.killed ? c.ranMs : c.cutAt) << ": repaired " << c.repaired << ", clean " << c.clean
                        << ", frames kept " << c.framesKept << " of at least " << c.framesOwed << " "
                        << c.note.toStdString();
    if (c.killed) {
      EXPECT_GT(c.framesOwed, 0) << "the kill came too early to prove anything";
      std::cout << "killed after " << c.ranMs << " ms: " << c.framesKept << " frames kept, newest "
                << c.lostSeconds << " s before the kill\n";
    }
  }
}

}  // namespace
}  // namespace tarsel::test
