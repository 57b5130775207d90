#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "capture/engine/recording_target.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// What becomes of the target and of a file that was there before, for each decision. Wrong: removing
// a failed file without putting back the one it replaced; deleting a file that could not be set aside
// (it was the user's); leaving the set-aside copy behind after a kept recording.
TEST(RecordingTarget, KeepsOrPutsBackWhatWasThere) {
  enum class Decision { Keep, Discard, None, KeepThenDiscard };
  struct Case {
    const char* name;
    bool fileBefore;
    bool staleAside;  // a set-aside copy of an earlier run is still there
    Decision decision;
    const char* atPath;     // content at the path afterwards; null: no file
    QStringList entries;    // every file of the folder afterwards
  };
  const QString aside = ".CLIP.AVI.previous";
  const Case cases[] = {
      {"new file kept", false, false, Decision::Keep, "new", {"CLIP.AVI"}},
      {"new file discarded", false, false, Decision::Discard, nullptr, {}},
      {"no decision discards", false, false, Decision::None, nullptr, {}},
      {"replacement kept", true, false, Decision::Keep, "new", {"CLIP.AVI"}},
      {"replacement discarded", true, false, Decision::Discard, "old", {"CLIP.AVI"}},
      {"replacement without decision", true, false, Decision::None, "old", {"CLIP.AVI"}},
      {"the first decision counts", true, false, Decision::KeepThenDiscard, "new", {"CLIP.AVI"}},
      // The file could not be set aside: it is written over as before, and never deleted.
      {"stale copy, discarded", true, true, Decision::Discard, "new", {aside, "CLIP.AVI"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("CLIP.AVI");
    if (c.fileBefore) {
      ASSERT_TRUE(test::WriteFile(path, "old"));
    }
    if (c.staleAside) {
      ASSERT_TRUE(test::WriteFile(dir.filePath(aside), "stale"));
    }
    {
      RecordingTarget target(path);
      EXPECT_EQ(target.setAside().isEmpty(), !c.fileBefore || c.staleAside);
      if (!target.setAside().isEmpty()) {
        EXPECT_EQ(target.setAside(), RecordingTarget::SetAsideName(path));
        EXPECT_FALSE(QFile::exists(path)) << "the way is clear for the new file";
        EXPECT_EQ(Read(target.setAside()), "old");
      }
      // The new file, as the file sink writes it.
      ASSERT_TRUE(test::WriteFile(path, "new"));
      switch (c.decision) {
        case Decision::Keep: target.Keep(); break;
        case Decision::Discard: target.Discard(); break;
        case Decision::None: break;
        case Decision::KeepThenDiscard:
          target.Settle(true);
          target.Settle(false);
          break;
      }
    }
    if (c.atPath) {
      EXPECT_EQ(Read(path), c.atPath);
    } else {
      EXPECT_FALSE(QFile::exists(path));
    }
    QStringList entries = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QStringList expected = c.entries;
    expected.sort();
    entries.sort();
    EXPECT_EQ(entries, expected);
    if (c.staleAside) {
      EXPECT_EQ(Read(dir.filePath(aside)), "stale");
    }
  }
}

// A target that was never created (an unwritable folder) leaves nothing either way.
TEST(RecordingTarget, NothingWrittenNothingLeft) {
  QTemporaryDir dir;
  const QString path = dir.filePath("missing/CLIP.AVI");
  { RecordingTarget target(path); }
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace tarsel
