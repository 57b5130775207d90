#include <gtest/gtest.h>

// A recording killed before its first picture (while its start prompt is open, say) leaves its empty
// clip, the file it was to replace under a hidden name, and its mark. What becomes of them: the next
// recording of that name and the album's repair pass settle them, and never under a recording that
// still runs.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include "capture/logic/avi_repair.h"
#include "capture/service/recording_repair.h"
#include "capture/engine/recording_target.h"
#include "capture/tests/avi_fixtures.h"
#include "capture/tests/stress/monotonic_ms.h"
#include "platform/numbering.h"
#include "platform/paths.h"
#include "skin/translate.h"
#include "tests/support/test_support.h"

namespace tarsel::test {
namespace {

std::string Native(const QString& p) { return QFile::encodeName(p).toStdString(); }

QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Clips as a recording leaves them, made once per test program.
struct Clips {
  QByteArray withPictures;  // an unfinished AVI holding frames
  QByteArray headerOnly;    // the muxer's header and an empty movi list: no picture
};
const Clips& SampleClips() {
  static const Clips clips = [] {
    Clips c;
    QTemporaryDir dir;
    RecordingPlan plan;
    plan.videoBuffers = 5;
    plan.audio = false;
    const QString path = dir.filePath("x.avi");
    if (!RecordAvi(path, plan).ok) return c;
    c.withPictures = ReadFile(path);
    const int movi = c.withPictures.indexOf("movi");
    if (movi > 0) c.headerOnly = c.withPictures.left(movi + 4);
    return c;
  }();
  return clips;
}

class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(SampleClips().withPictures.isEmpty());
    ASSERT_TRUE(AviHoldsVideoFrame(Native(Write("probe.avi", SampleClips().withPictures))));
    ASSERT_FALSE(AviHoldsVideoFrame(Native(Write("probe.avi", SampleClips().headerOnly))));
    QFile::remove(File("probe.avi"));
  }
  QString File(const QString& name) const { return dir_.filePath(name); }
  QString Write(const QString& name, const QByteArray& bytes) const {
    EXPECT_TRUE(WriteFile(File(name), bytes));
    return File(name);
  }
  QTemporaryDir dir_;
};

// The layouts a killed recording (or an older version of the program) leaves, and what settling
// them gives. "Dead mark": a mark nobody holds. Wrong implementations these catch: the kept file left
// hidden (the user's clip is gone from the album); the empty clip left behind (a blank cell and a
// skipped number); a clip that did record thrown away, or the file it replaced kept forever under its
// hidden name; a file that is not the recording's clip removed on a guess.
TEST_F(Leftovers, WhatAKilledRecordingLeftIsSettled) {
  enum Clip { None, Empty, HeaderOnly, Pictures, Foreign };
  struct Case {
    const char* name;
    bool mark;   // a dead mark is there
    Clip clip;   // what is at the target
    bool kept;   // the user's file is there under the hidden name
    LeftoverFix fix;
    Clip after;       // at the target afterwards (None: no file); Foreign here means "the user's file"
    bool keptAfter;   // the hidden copy is still there
  };
  const Case cases[] = {
      {"killed at the prompt over a file", true, Empty, true, LeftoverFix::Restored, Foreign, false},
      {"killed as the header was written", true, HeaderOnly, true, LeftoverFix::Restored, Foreign, false},
      {"killed at the prompt, nothing replaced", true, Empty, false, LeftoverFix::Removed, None, false},
      {"killed before the sink made its file", true, None, true, LeftoverFix::Restored, Foreign, false},
      {"killed after pictures were written", true, Pictures, true, LeftoverFix::KeptClip, Pictures, false},
      {"killed after pictures, nothing replaced", true, Pictures, false, LeftoverFix::KeptClip, Pictures, false},
      {"left by an older version", false, Empty, true, LeftoverFix::Restored, Foreign, false},
      // Without a mark or a kept file nothing says the empty file is a clip of ours.
      {"an empty file and nothing else", false, Empty, false, LeftoverFix::None, Empty, false},
      // Not a clip the recording wrote: both stay.
      {"something else at the target", true, Foreign, true, LeftoverFix::None, Foreign, true},
  };
  const QByteArray users = "RIFF the user's own clip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("VIDEO01.AVI");
    const QString kept = RecordingTarget::SetAsideName(path);
    if (c.mark) {
      ASSERT_TRUE(WriteFile(RecordingTarget::MarkName(path), ""));
    }
    const QByteArray foreign = "not a clip";
    switch (c.clip) {
      case None: break;
      case Empty: ASSERT_TRUE(WriteFile(path, "")); break;
      case HeaderOnly: ASSERT_TRUE(WriteFile(path, SampleClips().headerOnly)); break;
      case Pictures: ASSERT_TRUE(WriteFile(path, SampleClips().withPictures)); break;
      case Foreign: ASSERT_TRUE(WriteFile(path, foreign)); break;
    }
    if (c.kept) {
      ASSERT_TRUE(WriteFile(kept, users));
    }
    const auto fixes = SettleLeftovers(dir.path());
    if (c.fix == LeftoverFix::None) {
      EXPECT_TRUE(fixes.empty());
    } else {
      ASSERT_EQ(fixes.size(), 1u);
      EXPECT_EQ(fixes[0].first, "VIDEO01.AVI");
      EXPECT_EQ(fixes[0].second, c.fix);
    }
    switch (c.after) {
      case None: EXPECT_FALSE(QFileInfo::exists(path)); break;
      case Empty: EXPECT_EQ(ReadFile(path), QByteArray()); break;
      case HeaderOnly: ADD_FAILURE(); break;
      case Pictures: EXPECT_EQ(ReadFile(path), SampleClips().withPictures); break;
      case Foreign: EXPECT_EQ(ReadFile(path), c.clip == Foreign ? foreign : users); break;
    }
    EXPECT_EQ(QFileInfo::exists(kept), c.keptAfter);
    // The dead mark goes with the decision it stood for.
    EXPECT_FALSE(QFileInfo::exists(RecordingTarget::MarkName(path)));
  }
}

// A recording that runs holds its target: a pass meanwhile touches neither its new (still empty) file
// nor the file it set aside, and the repair leaves its file alone. Wrong: a live recording's target
// restored under it (its decision would then remove the user's file as the "new" one).
TEST_F(Leftovers, ARunningRecordingsTargetIsLeftAlone) {
  const QString path = Write("VIDEO01.AVI", "RIFF the user's own clip");
  {
    RecordingTarget running(path);
    ASSERT_FALSE(running.setAside().isEmpty());
    ASSERT_TRUE(WriteFile(path, ""));  // what the file sink makes at the start
    EXPECT_TRUE(RecordingHolds(path));
    EXPECT_EQ(SettleLeftover(path), LeftoverFix::None);
    EXPECT_TRUE(SettleLeftovers(dir_.path()).empty());
    EXPECT_EQ(ReadFile(path), QByteArray());
    EXPECT_EQ(ReadFile(running.setAside()), "RIFF the user's own clip");
    // A clip that is being written is not an unfinished one.
    ASSERT_TRUE(WriteFile(path, SampleClips().withPictures));
    RepairOptions options;
    options.inUse = [](const std::string& p) { return RecordingHolds(QFile::decodeName(QByteArray::fromStdString(p))); };
    EXPECT_TRUE(RepairUnfinishedRecordings(Native(dir_.path()), options).repaired.empty());
    EXPECT_EQ(ReadFile(path), SampleClips().withPictures);
    running.Discard();
    EXPECT_FALSE(RecordingHolds(path));
  }
  EXPECT_EQ(ReadFile(path), "RIFF the user's own clip");
  EXPECT_EQ(Entries(dir_.path()), QStringList{"VIDEO01.AVI"});
}

// The next recording of the same name settles the leftover before it sets aside what is there.
// Wrong (as before): the stale hidden copy makes the new start write over the empty clip with no way
// back, and the user's file stays hidden for good.
TEST_F(Leftovers, TheNextRecordingOfTheNamePutsTheKeptFileBackFirst) {
  const QString path = Write("VIDEO01.AVI", "");
  Write(QFileInfo(RecordingTarget::SetAsideName(path)).fileName(), "RIFF the user's own clip");
  Write(QFileInfo(RecordingTarget::MarkName(path)).fileName(), "");
  {
    RecordingTarget next(path);
    EXPECT_EQ(ReadFile(next.setAside()), "RIFF the user's own clip");
    ASSERT_TRUE(WriteFile(path, ""));
  }  // this start fails too
  EXPECT_EQ(ReadFile(path), "RIFF the user's own clip");
  EXPECT_EQ(Entries(dir_.path()), QStringList{"VIDEO01.AVI"});
}

// A real recording (the engine on the simulated camera, in a child process) held at its start
// prompt, then killed there. While it lives the album pass leaves its files alone; after the kill the
// pass puts the user's file back (or removes the empty clip) and says so in its one box.
class KilledAtThePrompt : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ResetRecordingRepairForTesting();
    ResetTranslationTableForTesting();
    ClearShownBoxes();
    ASSERT_TRUE(WriteFile(program_.file("Tarsel.INI"), "[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n"));
    ASSERT_TRUE(EnsureWorkFolder());
  }
  void TearDown() override {
    if (child_.state() != QProcess::NotRunning) {
      child_.kill();
      child_.waitForFinished(10000);
    }
    ResetRecordingRepairForTesting();
  }
  // Starts the child on `file` and waits until its prompt is open.
  bool StartHeldAtThePrompt(const QString& file) {
    child_.setProgram(QStringLiteral(TARSEL_RECORDING_CHILD));
    child_.setArguments({"--hold-prompt", program_.path(), file});
    child_.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    child_.setProcessEnvironment(env);
    child_.start();
    if (!child_.waitForStarted(10000)) return false;
    const long long deadline = MonotonicMs() + 60000;
    QByteArray out;
    while (MonotonicMs() < deadline && child_.state() == QProcess::Running) {
      child_.waitForReadyRead(100);
      out += child_.readAllStandardOutput();
      if (out.startsWith("P ") || out.contains("\nP ")) return true;
    }
    return false;
  }
  ScopedProgramFolder program_;
  QProcess child_;
};

TEST_P(KilledAtThePrompt, TheNextPassPutsTheAlbumRight) {
  const bool userFile = GetParam();
  const QString album = WorkFolder();
  const QString path = JoinPath(album, "VIDEO01.AVI");
  const QByteArray users = "RIFF the user's own clip";
  if (userFile) {
    ASSERT_TRUE(WriteFile(path, users));
  }
  ASSERT_TRUE(StartHeldAtThePrompt(path));
  // As the kill will leave it: the sink's empty file, the user's file set aside, the mark.
  const QString kept = RecordingTarget::SetAsideName(path);
  EXPECT_EQ(ReadFile(path), QByteArray());
  EXPECT_EQ(QFileInfo::exists(kept), userFile);
  EXPECT_TRUE(RecordingHolds(path));

  // A pass while the other program's recording waits at its prompt changes nothing.
  RepairUnfinishedAlbumRecordings(nullptr);
  ASSERT_TRUE(WaitForRecordingRepairForTesting(20000));
  EXPECT_TRUE(ShownBoxes().isEmpty());
  EXPECT_EQ(ReadFile(path), QByteArray());
  EXPECT_EQ(QFileInfo::exists(kept), userFile);

  child_.kill();  // SIGKILL: nothing of the program runs any more
  ASSERT_TRUE(child_.waitForFinished(10000));
  EXPECT_FALSE(RecordingHolds(path));
  EXPECT_TRUE(QFileInfo::exists(RecordingTarget::MarkName(path)));

  RepairUnfinishedAlbumRecordings(nullptr);
  ASSERT_TRUE(WaitForRecordingRepairForTesting(20000));
  ASSERT_EQ(ShownBoxes().size(), 1);
  EXPECT_EQ(ShownBoxes().front().text,
            userFile ? RecordingRepairMessage({}, {}, {"VIDEO01.AVI"}, {}) : RecordingRepairMessage({}, {}, {}, {"VIDEO01.AVI"}));
  if (userFile) {
    EXPECT_EQ(ReadFile(path), users);
    EXPECT_EQ(Entries(album), QStringList{"VIDEO01.AVI"});
  } else {
    EXPECT_TRUE(Entries(album).isEmpty()) << Entries(album).join(", ").toStdString();
    EXPECT_EQ(NextNumberedName(album, "VIDEO", "AVI"), "VIDEO01.AVI");
  }
}

INSTANTIATE_TEST_SUITE_P(Target, KilledAtThePrompt, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "OverTheUsersFile" : "NewName"); });

// The two new parts of the message come after the repairs, each under its own heading, translated.
TEST(LeftoverMessage, PutBackAndRemovedClipsAreNamedUnderTheirOwnHeadings) {
  ResetTranslationTableForTesting();
  const QString text = RecordingRepairMessage({"A.AVI"}, {}, {"B.AVI"}, {"C.AVI"});
  EXPECT_EQ(text.count("\n\n"), 2) << text.toStdString();
  EXPECT_LT(text.indexOf("A.AVI"), text.indexOf("B.AVI"));
  EXPECT_LT(text.indexOf("B.AVI"), text.indexOf("C.AVI"));
  EXPECT_TRUE(text.contains("the files they were to replace are back:\nB.AVI")) << text.toStdString();
  EXPECT_TRUE(text.contains("have been removed:\nC.AVI")) << text.toStdString();
  EXPECT_FALSE(RecordingRepairMessage({}, {}, {"B.AVI"}, {}).isEmpty());
}

}  // namespace
}  // namespace tarsel::test
