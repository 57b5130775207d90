// The camera pulled while a recording starts: its microphone fails with it, and the failures and
// the system's notice of the removal reach the engine in whatever order the threads run. Each test
// here fixes one order, so the engine's answer does not depend on timing: one message, that the
// device was lost, and no clip left behind.

#include <QFileInfo>
#include <atomic>
#include <mutex>

#include "capture/tests/engine_fixture.h"

namespace tarsel::test {
namespace {

constexpr const char* kLost = "Stopping Capture (Device Lost)";

// Watches the bus of the recording pipeline built next (through the engine's file-sink seam): tells
// when the microphone's error has been posted, and when everything posted has been read.
class RecordingBusWatch {
 public:
  RecordingBusWatch() {
    CaptureEngine::SetFileSinkHookForTesting([this](GstElement* fileSink) {
      GstRef<GstObject> parent = GstRef<GstObject>::Adopt(gst_object_get_parent(GST_OBJECT(fileSink)));
      if (!parent || !GST_IS_PIPELINE(parent.get())) return;
      bus_ = GstRef<GstBus>::Adopt(gst_pipeline_get_bus(GST_PIPELINE(parent.get())));
      // The handler's data lives as long as the bus; the watch may go first.
      auto* seen = new std::shared_ptr<Seen>(seen_);
      gst_bus_set_sync_handler(bus_.get(), OnMessage, seen,
                               [](gpointer p) { delete static_cast<std::shared_ptr<Seen>*>(p); });
    });
  }
  ~RecordingBusWatch() { CaptureEngine::SetFileSinkHookForTesting({}); }
  bool microphoneFailed() const { return seen_->microphoneError; }
  bool drained() const { return bus_ && !gst_bus_have_pending(bus_.get()); }

 private:
  struct Seen {
    std::atomic<bool> microphoneError{false};
  };
  static GstBusSyncReply OnMessage(GstBus*, GstMessage* m, gpointer data) {
    Seen& seen = **static_cast<std::shared_ptr<Seen>*>(data);
    // The engine names the recording's microphone element "asrc".
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR && GST_MESSAGE_SRC(m) &&
        g_strcmp0(GST_OBJECT_NAME(GST_MESSAGE_SRC(m)), "asrc") == 0)
      seen.microphoneError = true;
    return GST_BUS_PASS;
  }
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  GstRef<GstBus> bus_;
};

class CameraPulledAtStart : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    host_.onToggle = [this] { CloseCaptureEngine(); };
    Open();
    ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
    ASSERT_TRUE(WaitForFrames(2));
  }
  void TearDown() override {
    camsim::StallFrames(false);
    camsim::PlugCamera();
    camsim::PlugMicrophone();
    EngineTest::TearDown();
  }
  // After the start: one loss message, the view told once and its preview toggled once, no clip.
  void ExpectOneLossAndNoClip(const QString& avi) {
    EXPECT_FALSE(IsRecording());
    EXPECT_FALSE(host_.timers.count(kRecordTimerId)) << "the recording's timer was started";
    // What the bus, the device monitor and the doubt still hold has its time: nothing more is said.
    PumpFor(kCameraDoubtMs + 500);
    EXPECT_EQ(host_.errors, QStringList{kLost}) << host_.errors.join(" | ").toStdString();
    EXPECT_EQ(host_.lostReports, 1);
    EXPECT_EQ(host_.toggles, 1);
    EXPECT_TRUE(CaptureEngine::WaitForFinalisers(30000));
    PumpFor(100);
    EXPECT_FALSE(QFileInfo::exists(avi)) << QFileInfo(avi).size() << " bytes left";
  }
};

// The pull lands between the prompt's OK and the clip's start: in the same turn of the event loop,
// so nothing of it has been read when the prompt returns. Wrong implementation this catches (the
// engine before): the clip starts on a camera that is gone (RecordToFile says the recording runs, its
// timer ticks), and the loss comes after as a stopped recording.
TEST_F(CameraPulledAtStart, BetweenThePromptsOkAndTheStart) {
  host_.duringPrompt = [] { camsim::UnplugCamera(); };
  const QString avi = File("pulled.avi");
  EXPECT_FALSE(RecordToFile(avi, 30, false, 0));
  ExpectOneLossAndNoClip(avi);
}

// The microphone's failure is read while the camera is still listed and sends nothing more; the
// removal is announced only after it (the order that made the live view show "Cannot start the
// microphone" and "Cannot start the camera preview" in place of the loss). Wrong implementation this
// catches: a microphone failure told at once, as if the camera were fine.
TEST_F(CameraPulledAtStart, TheMicrophoneFailsBeforeTheCameraIsReportedGone) {
  RecordingBusWatch watch;
  bool quietBeforeTheRemoval = false;
  host_.duringPrompt = [&] {
    camsim::StallFrames(true);
    camsim::UnplugMicrophone();
    ASSERT_TRUE(PumpUntil([&] { return watch.microphoneFailed() && watch.drained(); }, 10000));
    quietBeforeTheRemoval = host_.errors.isEmpty();
    camsim::UnplugCamera();
    PumpUntil([&] { return host_.toggles > 0; }, 10000);
  };
  const QString avi = File("pulled.avi");
  EXPECT_FALSE(RecordToFile(avi, 30, false, 0));
  EXPECT_TRUE(quietBeforeTheRemoval) << host_.errors.join(" | ").toStdString();
  ExpectOneLossAndNoClip(avi);
}

// The microphone alone fails during the prompt: the camera goes on sending, so that is what the user
// is told, and the preview comes back. Wrong implementation this catches: every microphone failure
// taken for the camera's loss (or held back for good).
TEST_F(CameraPulledAtStart, TheMicrophoneAloneFailsAndSaysSo) {
  host_.duringPrompt = [this] {
    camsim::UnplugMicrophone();
    PumpUntil([this] { return !host_.errors.isEmpty(); }, 10000);
  };
  EXPECT_FALSE(RecordToFile(File("quiet.avi"), 30, false, 0));
  PumpFor(500);
  EXPECT_EQ(host_.errors, QStringList{"Cannot start the microphone"});
  EXPECT_EQ(host_.lostReports, 0);
  EXPECT_EQ(host_.toggles, 0);
  EXPECT_TRUE(IsGraphBuilt());
  EXPECT_TRUE(WaitForFrames(2));
}

// A box about the microphone is open (its step still runs) when the camera goes: the view hears of
// the loss at once, so it closes that box and knows the camera's return for one, and no further box
// about the failed start follows; the loss box comes once the step is over. Wrong implementations
// this catches: the loss held back until the box is answered (a camera back meanwhile then leaves the
// box open over the preview); "Cannot start the camera preview" after the box.
TEST_F(CameraPulledAtStart, ALossWhileAFailureBoxIsOpenIsToldAtOnce) {
  int lostWhileTheBoxWasOpen = -1;
  host_.duringPrompt = [this] {
    camsim::UnplugMicrophone();
    PumpUntil([this] { return !host_.errors.isEmpty(); }, 10000);
  };
  host_.duringError = [&] {
    camsim::UnplugCamera();
    PumpUntil([&] { return host_.lostReports > 0; }, 5000);
    lostWhileTheBoxWasOpen = host_.lostReports;
  };
  EXPECT_FALSE(RecordToFile(File("quiet.avi"), 30, false, 0));
  ASSERT_TRUE(PumpUntil([this] { return host_.toggles > 0; }, 10000));
  PumpFor(kCameraDoubtMs + 500);
  EXPECT_EQ(lostWhileTheBoxWasOpen, 1);
  EXPECT_EQ(host_.errors, (QStringList{"Cannot start the microphone", kLost})) << host_.errors.join(" | ").toStdString();
  EXPECT_EQ(host_.lostReports, 1);
  EXPECT_EQ(host_.toggles, 1);
  EXPECT_FALSE(IsGraphBuilt());
}

}  // namespace
}  // namespace tarsel::test
