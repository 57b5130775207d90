#include <gtest/gtest.h>

#include "capture/service/recording_repair.h"

#include <QDir>

#include "capture/logic/avi_repair.h"
#include "capture/ui/live_engine.h"
#include "capture/ui/live_view.h"
#include "capture/tests/avi_fixtures.h"
#include "platform/paths.h"
#include "skin/translate.h"
#include "tests/support/test_support.h"

namespace tarsel::test {
namespace {

std::string Native(const QString& p) { return QFile::encodeName(p).toStdString(); }

// An engine that does nothing: the view under test only has to open.
class IdleEngine final : public LiveEngine {
 public:
  void Open(CaptureHost*, const QRect&) override {}
  void Close() override {}
  bool IsGraphBuilt() const override { return false; }
  bool IsRecording() const override { return false; }
  bool IsFinalising() const override { return false; }
  std::optional<StreamFormat> CurrentStreamFormat() const override { return std::nullopt; }
  void ApplyStreamFormat(const StreamFormat&) override {}
  void ShowSourcePages(QWidget*) override {}
  bool RecordToFile(const QString&, int, bool, int) override { return false; }
  void EndRecording() override {}
  void RecordingTick() override {}
  void TakeSnapshot(const QString&) override {}
  void NoteEscapeKeyPressed() override {}
  void CheckEscapeKey() override {}
  PreviewFrame NewestFrame() const override { return {}; }
  QRect VideoRect() const override { return {}; }
};

class RecordingRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRecordingRepairForTesting();
    ResetTranslationTableForTesting();
    ClearShownBoxes();
    ASSERT_TRUE(EnsureWorkFolder());
  }
  void TearDown() override {
    ResetRecordingRepairForTesting();
    ResetTranslationTableForTesting();
  }
  QString Album(const QString& name) const { return JoinPath(WorkFolder(), name); }
  void MakeAlbum() {
    RecordingPlan unfinished;
    unfinished.videoBuffers = 10;
    ASSERT_TRUE(RecordAvi(Album("VIDEO0001.AVI"), unfinished).ok);
    ASSERT_TRUE(RecordAvi(Album("VIDEO0002.AVI"), unfinished).ok);
    // Cut inside its header: nothing to rebuild from.
    ASSERT_TRUE(WriteFile(Album("VIDEO0002.AVI"), ReadFile(Album("VIDEO0002.AVI")).left(300)));
    RecordingPlan finished = unfinished;
    finished.finish = true;
    ASSERT_TRUE(RecordAvi(Album("VIDEO0003.AVI"), finished).ok);
  }
  ScopedProgramFolder program_;
};

// One box names the repaired clip and the one that could not be repaired; the finished clip is not
// mentioned. A second pass has nothing new to say. Wrong: a box per clip, repeating the unrepairable
// clip at every pass, or listing finished clips.
TEST_F(RecordingRepairTest, OneMessageNamesWhatWasRepairedAndWhatCouldNotBe) {
  MakeAlbum();
  const QByteArray finished = ReadFile(Album("VIDEO0003.AVI"));
  RepairUnfinishedAlbumRecordings(nullptr);
  ASSERT_TRUE(WaitForRecordingRepairForTesting(20000));
  ASSERT_EQ(ShownBoxes().size(), 1);
  const QString text = ShownBoxes().front().text;
  EXPECT_EQ(text, RecordingRepairMessage({"VIDEO0001.AVI"}, {"VIDEO0002.AVI"}));
  EXPECT_TRUE(text.contains("VIDEO0001.AVI") && text.contains("VIDEO0002.AVI")) << text.toStdString();
  EXPECT_FALSE(text.contains("VIDEO0003.AVI"));
  EXPECT_EQ(JudgeAvi(Native(Album("VIDEO0001.AVI"))), AviState::Finished);
  EXPECT_EQ(ReadFile(Album("VIDEO0003.AVI")), finished);

  ClearShownBoxes();
  RepairUnfinishedAlbumRecordings(nullptr);
  ASSERT_TRUE(WaitForRecordingRepairForTesting(20000));
  EXPECT_TRUE(ShownBoxes().isEmpty());
}

// The texts are the program's own and pass through the translation table; both parts stay in one
// box, repaired clips first.
TEST_F(RecordingRepairTest, MessageTextsAreTranslated) {
  EXPECT_TRUE(RecordingRepairMessage({}, {}).isEmpty());
  const QString english = RecordingRepairMessage({"A.AVI", "B.AVI"}, {"C.AVI"});
  EXPECT_LT(english.indexOf("B.AVI"), english.indexOf("C.AVI"));
  EXPECT_EQ(english.count('\n'), 5) << english.toStdString();  // heading, 2 names, blank, heading, 1 name
  ASSERT_TRUE(WriteFile(program_.file("translate.txt"),
                        "\"These recordings were not finished and have been repaired:\" = \"Repariert:\"\n"
                        "\"These recordings were not finished and could not be repaired:\" = \"Kaputt:\"\n"));
  ResetTranslationTableForTesting();
  EXPECT_EQ(RecordingRepairMessage({"A.AVI"}, {"C.AVI"}), QStringLiteral("Repariert:\nA.AVI\n\nKaputt:\nC.AVI"));
}

// Opening the live view starts the pass; the view does not wait for it.
TEST_F(RecordingRepairTest, OpeningTheLiveViewRepairsTheAlbum) {
  MakeAlbum();
  SetLiveEngineFactoryForTesting([] { return std::make_unique<IdleEngine>(); });
  // As the application installs it.
  SetLiveViewOpenedHook([](QWidget* view) { RepairUnfinishedAlbumRecordings(view); });
  {
    CLiveView view;
    view.OnInitialUpdate();
    ASSERT_TRUE(WaitForRecordingRepairForTesting(20000));
    ASSERT_EQ(ShownBoxes().size(), 1);
    EXPECT_TRUE(ShownBoxes().front().text.contains("VIDEO0001.AVI"));
  }
  SetLiveEngineFactoryForTesting({});
  SetLiveViewOpenedHook({});
  EXPECT_EQ(JudgeAvi(Native(Album("VIDEO0001.AVI"))), AviState::Finished);
}

// Stopping mid-pass (the program closes) leaves every file as it was or completely repaired, never
// half-written, and no temporary file behind.
TEST_F(RecordingRepairTest, StopDuringAPassLeavesNoHalfWrittenFile) {
  RecordingPlan plan;
  plan.videoBuffers = 60;
  plan.width = 320;
  plan.height = 240;
  ASSERT_TRUE(RecordAvi(Album("VIDEO0001.AVI"), plan).ok);
  const QByteArray before = ReadFile(Album("VIDEO0001.AVI"));
  RepairUnfinishedAlbumRecordings(nullptr);
  StopRecordingRepair();
  const QByteArray after = ReadFile(Album("VIDEO0001.AVI"));
  if (after != before) {
    EXPECT_EQ(JudgeAvi(Native(Album("VIDEO0001.AVI"))), AviState::Finished);
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(RepairTempPath(Native(Album("VIDEO0001.AVI"))))));
  EXPECT_TRUE(WaitForRecordingRepairForTesting(1000));
}

}  // namespace
}  // namespace tarsel::test
