#include <atomic>
#include <cmath>

#include <QRegularExpression>

#include "capture/tests/controlled_writer.h"
#include "capture/tests/engine_fixture.h"
#include "platform/gst/gst_ptr.h"

namespace tarsel::test {
namespace {

// The simulated camera's flash-and-beep pattern: a white frame and a beep at each whole second.
class FlashAndBeepPattern : public EngineTest {
 protected:
  void SetUp() override {
    camsim::SetPattern(camsim::Pattern::kFlashAndBeep);
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    camsim::SetPattern(camsim::Pattern::kMoving);
  }
};

class FlashAndBeep : public FlashAndBeepPattern, public ::testing::WithParamInterface<int> {};

// Over a minute every beep starts within one frame time of its flash.
TEST_P(FlashAndBeep, StayInStepForAMinute) {
  const int fps = GetParam();
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  const QString avi = File("sync.avi");
  ASSERT_TRUE(RecordToFile(avi, fps, true, 60));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 90000));
  ASSERT_TRUE(WaitUntilSettled());
  const FlashesAndBeeps fb = AnalyseFlashesAndBeeps(avi);
  ASSERT_GE(fb.flashFrames.size(), 58u);
  ASSERT_GE(fb.beepSamples.size(), 58u);
  double worst = 0;
  for (const FlashBeepPair& p : PairFlashesWithBeeps(fb)) worst = std::max(worst, std::abs(p.offsetMs));
  EXPECT_LE(worst, 1000.0 / fps) << "worst offset " << worst << " ms";
}

INSTANTIATE_TEST_SUITE_P(Rates, FlashAndBeep, ::testing::Values(7, 30));

// A streaming thread too busy to take the next frame, as under load: the video thread is held for
// 300 ms on a frame that reached the recording valve just before the valves opened, so the first
// recorded frame is 300 ms older than the first sound past the audio valve. The file must still start
// its sound at that frame. Wrong implementation this fails on: the sound written from the first
// buffer past the audio valve (or from the first one after the frame is known), which puts every
// beep 250 ms or more ahead of its flash; a sound that starts earlier than the frame (nothing cut)
// puts the beeps behind.
class BusyStart : public EngineTest {
 protected:
  void SetUp() override {
    camsim::SetPattern(camsim::Pattern::kFlashAndBeep);
    EngineTest::SetUp();
    CaptureEngine::SetFileSinkHookForTesting([this](GstElement* fileSink) {
      GstRef<GstObject> bin = GstRef<GstObject>::Adopt(gst_object_get_parent(GST_OBJECT(fileSink)));
      if (!bin) return;
      GstRef<GstElement> valve = GstRef<GstElement>::Adopt(gst_bin_get_by_name(GST_BIN(bin.get()), "videovalve"));
      GstRef<GstPad> pad = valve ? GstRef<GstPad>::Adopt(gst_element_get_static_pad(valve.get(), "sink")) : GstRef<GstPad>();
      if (pad) gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, HoldOnce, &stall_, nullptr);
    });
  }
  void TearDown() override {
    EngineTest::TearDown();
    CaptureEngine::SetFileSinkHookForTesting({});
    camsim::SetPattern(camsim::Pattern::kMoving);
  }
  struct Stall {
    std::atomic<bool> armed{false};
    std::atomic<int> held{0};
  };
  static GstPadProbeReturn HoldOnce(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* stall = static_cast<Stall*>(data);
    if (stall->armed.exchange(false)) {
      QThread::msleep(300);
      ++stall->held;
    }
    return GST_PAD_PROBE_OK;
  }
  Stall stall_;  // outlives the pipeline: TearDown waits for its finaliser
};

TEST_F(BusyStart, SoundStartsWithTheFirstFrame) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  // The user takes a moment to answer the start prompt; meanwhile the video thread gets stuck.
  host_.duringPrompt = [this] {
    stall_.armed = true;
    PumpFor(150);
  };
  const QString avi = File("busy.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, true, 4));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 30000));
  ASSERT_TRUE(WaitUntilSettled());
  ASSERT_EQ(stall_.held.load(), 1) << "the video thread was never held";
  const FlashesAndBeeps fb = AnalyseFlashesAndBeeps(avi);
  const std::vector<FlashBeepPair> pairs = PairFlashesWithBeeps(fb);
  ASSERT_GE(pairs.size(), 3u);
  for (const FlashBeepPair& p : pairs)
    EXPECT_LE(std::abs(p.offsetMs), 1000.0 / 30) << "flash at frame " << p.flashFrame << ": offset " << p.offsetMs
                                                  << " ms";
}

// Sound and picture end together: a player would otherwise play the sound still queued at the stop
// over a frozen last picture. The simulated camera, like a real one, hands a frame over a frame's
// time after it started while the microphone's buffers are 10 ms long, so at the stop the sound
// queued reaches further than the picture. Wrong implementation this fails on: the sound written up
// to the moment the valves closed (here 16 ms past the picture at 7 fps; 40 to 80 ms on a real
// camera and microphone on the lab's kernel).
TEST_F(BusyStart, SoundEndsWithThePicture) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  for (int fps : {7, 30}) {
    const QString avi = File(QStringLiteral("end%1.avi").arg(fps));
    ASSERT_TRUE(RecordToFile(avi, fps, true, 3));
    ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 30000));
    ASSERT_TRUE(WaitUntilSettled());
    const FlashesAndBeeps fb = AnalyseFlashesAndBeeps(avi);
    ASSERT_GT(fb.frames, 0);
    const double sound = double(fb.samples) / fb.rate, picture = double(fb.frames) / fb.fps;
    EXPECT_LE(sound, picture + 0.011) << fps << " fps: " << fb.samples << " samples, " << fb.frames << " frames";
    EXPECT_GE(sound, picture - 1.0 / fps) << fps << " fps: " << fb.samples << " samples, " << fb.frames << " frames";
  }
}

// A microphone whose clock runs 0.1 % off, stamping true capture times: over a few seconds the
// drift is a few milliseconds, less than one step of the sound's correction, so the sound is
// written gap-free as the samples come and every beep sits on its flash. (The correction itself,
// over a minute and an hour, is measured by SoundClockFollower's tests and the sync benchmark.)
// Wrong implementation this fails on: a follower that moves without cause (a move is at least
// 10 ms, 480 samples, far outside the 4 ms this drift explains over 4 s), e.g. one that takes a
// busy moment of the streaming threads for a change of the microphone's clock.
struct ClockCase {
  camsim::ClockFault fault;
  const char* name;
};

class MicrophoneClock : public EngineTest, public ::testing::WithParamInterface<ClockCase> {
 protected:
  void SetUp() override {
    camsim::SetPattern(camsim::Pattern::kFlashAndBeep);
    camsim::SetClockFault(GetParam().fault);
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    camsim::SetClockFault(camsim::ClockFault::kNone);
    camsim::SetPattern(camsim::Pattern::kMoving);
  }
};

TEST_P(MicrophoneClock, SoundRunsGapFreeWithItsFlashes) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  const QString avi = File("drift.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, true, 7));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 30000));
  ASSERT_TRUE(WaitUntilSettled());
  const FlashesAndBeeps fb = AnalyseFlashesAndBeeps(avi);
  const std::vector<FlashBeepPair> pairs = PairFlashesWithBeeps(fb);
  ASSERT_GE(pairs.size(), 5u);
  for (const FlashBeepPair& p : pairs)
    EXPECT_LE(std::abs(p.offsetMs), 1000.0 / 30) << "flash at frame " << p.flashFrame;
  const double rate = fb.rate;
  const double span = double(pairs.back().beepSample - pairs.front().beepSample);
  const double seconds = std::round(span / rate);
  ASSERT_GE(seconds, 4.0);
  EXPECT_NEAR(span, seconds * rate, seconds * rate / 1000 + 4) << GetParam().name << ": " << span - seconds * rate
                                            << " samples off over " << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Faults, MicrophoneClock,
                         ::testing::Values(ClockCase{camsim::ClockFault::kMicrophoneFast, "fast"},
                                           ClockCase{camsim::ClockFault::kMicrophoneSlow, "slow"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A microphone that loses 150 ms of sound 3 s after it starts (a stalled bus), stamping its buffers
// either with their capture times (a sound card source reading the kernel's times: the loss is a gap
// in the stamps) or by counting samples (a sound server's source: no gap, every later sound 150 ms
// early by its stamps). Either way the beeps must come back onto their flashes (silence fills the
// loss) and the sound must be as long as the picture. Wrong implementations this fails on: sound
// written as counted (every beep after the loss 150 ms early, the sound 150 ms short), a follower
// that never moves or moves the wrong way.
struct GapCase {
  camsim::MicrophoneStamps stamps;
  const char* name;
  double settledAfterS;  // file time from which every beep must sit on its flash
};

class LostSound : public EngineTest, public ::testing::WithParamInterface<GapCase> {
 protected:
  void SetUp() override {
    camsim::SetPattern(camsim::Pattern::kFlashAndBeep);
    camsim::SetClockFault(camsim::ClockFault::kMicrophoneGap);
    camsim::SetMicrophoneStamps(GetParam().stamps);
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    camsim::SetMicrophoneStamps(camsim::MicrophoneStamps::kCaptureTime);
    camsim::SetClockFault(camsim::ClockFault::kNone);
    camsim::SetPattern(camsim::Pattern::kMoving);
  }
};

TEST_P(LostSound, ComesBackOntoThePicture) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  const QString avi = File("gap.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, true, 10));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 30000));
  ASSERT_TRUE(WaitUntilSettled());
  const FlashesAndBeeps fb = AnalyseFlashesAndBeeps(avi);
  int late = 0;
  for (const FlashBeepPair& p : PairFlashesWithBeeps(fb)) {
    if (double(p.flashFrame) / fb.fps < GetParam().settledAfterS) continue;
    ++late;
    EXPECT_LE(std::abs(p.offsetMs), 1000.0 / 30) << GetParam().name << ": flash at frame " << p.flashFrame;
  }
  EXPECT_GE(late, 3) << "too few flashes after the loss was corrected";
  EXPECT_NEAR(double(fb.samples) / fb.rate, double(fb.frames) / fb.fps, 1.5 / fb.fps)
      << GetParam().name << ": " << fb.samples << " samples, " << fb.frames << " frames";
}

// Capture times show the loss: the sound is judged from the beep after it (the stamps' median moves
// within half a second). Counted stamps do not: judged from 6 s on (the arrival delays need about
// 2.25 s to be sure).
INSTANTIATE_TEST_SUITE_P(Stamps, LostSound,
                         ::testing::Values(GapCase{camsim::MicrophoneStamps::kCaptureTime, "capture", 3.9},
                                           GapCase{camsim::MicrophoneStamps::kSampleCount, "count", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk slower than the camera: the recording's writer is held to 4 MB/s while the camera sends
// 640x480 BGR (27.6 MB/s at 30 fps). Whatever the recording branch cannot write is left out of both
// streams alike, so the clip's picture and sound stay as long as each other and every flash stays
// with its beep; the final line counts the frames the file holds as captured and the rest as
// dropped, over the time between the start and the stop.
//
// Wrong implementations this fails on: leaky queues standing after the elements that keep the two
// streams in step (the picture loses what its queue drops while the sound keeps it all: 2 s of
// picture against 8 s of sound); a sound queue that drops what waits for a slow frame rate (at 1 fps
// it loses most of the sound); the final time computed from the frames and the rate (it then says
// 2.0 sec and 30.0 fps for an 8 s recording that held 61 frames).
struct SlowWriterCase {
  const char* name;
  int fps;
  int seconds;
};
void PrintTo(const SlowWriterCase& c, std::ostream* os) { *os << c.name; }

class SlowWriter : public FlashAndBeepPattern, public ::testing::WithParamInterface<SlowWriterCase> {};

TEST_P(SlowWriter, KeepsPictureAndSoundTogether) {
  const SlowWriterCase& c = GetParam();
  ControlledWriter writer;
  writer.SlowTo(4e6);
  Open();
  ApplyStreamFormat(StreamFormat{"BGR", 640, 480, 0});
  ASSERT_TRUE(WaitForFrames(2));
  const QString avi = File("slow.avi");
  ASSERT_TRUE(RecordToFile(avi, c.fps, true, c.seconds));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, (c.seconds + 20) * 1000));
  ASSERT_TRUE(WaitUntilSettled(120000));
  const QString line = host_.statuses.last();

  const FlashesAndBeeps fb = AnalyseFlashesAndBeeps(avi);
  ASSERT_TRUE(fb.ok) << "no flash or no beep in the file; " << line.toStdString();
  ASSERT_NEAR(fb.fps, c.fps, 0.01);
  const double videoSeconds = double(fb.frames) / fb.fps;
  const double soundSeconds = double(fb.samples) / fb.rate;
  std::printf("%s: video %lld frames = %.3f s, sound %.3f s; %s\n", c.name, static_cast<long long>(fb.frames),
              videoSeconds, soundSeconds, qPrintable(line));
  EXPECT_NEAR(soundSeconds, videoSeconds, 1.0 / c.fps) << line.toStdString();
  double worst = 0;
  for (const FlashBeepPair& p : PairFlashesWithBeeps(fb)) {
    std::printf("  flash at frame %lld, beep %+.1f ms\n", static_cast<long long>(p.flashFrame), p.offsetMs);
    worst = std::max(worst, std::abs(p.offsetMs));
  }
  EXPECT_LE(worst, 1000.0 / c.fps) << line.toStdString();
  // Each flash has its beep and no beep lost its flash (a beep within the last frame may lack it). At
  // 1 fps every frame is a flash.
  const double flashes = c.fps == 1 ? double(fb.frames) : double(fb.flashFrames.size());
  EXPECT_LE(std::abs(flashes - double(fb.beepSamples.size())), 1.0);

  static const QRegularExpression re(QStringLiteral(
      "^Captured (\\d+) frames in (\\d+)\\.(\\d) sec \\((\\d+) dropped\\): (\\d+)\\.(\\d) fps (\\d+)\\.(\\d+) Meg/sec$"));
  const auto m = re.match(line);
  ASSERT_TRUE(m.hasMatch()) << line.toStdString();
  const int captured = m.captured(1).toInt(), dropped = m.captured(4).toInt();
  const double seconds = m.captured(2).toInt() + m.captured(3).toInt() / 10.0;
  const double fps = m.captured(5).toInt() + m.captured(6).toInt() / 10.0;
  EXPECT_EQ(captured, fb.frames) << line.toStdString();
  // The time limit stops on the first tick past it: the time is the recording's, whatever reached the
  // file.
  EXPECT_GE(seconds, c.seconds) << line.toStdString();
  EXPECT_LE(seconds, c.seconds + 1.0) << line.toStdString();
  EXPECT_NEAR(fps, captured / seconds, 0.15) << line.toStdString();
  // The camera's frames over that time are in the file or counted as dropped.
  EXPECT_NEAR(captured + dropped, c.fps * seconds, c.fps * 0.1 + 2) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rates, SlowWriter,
                         ::testing::Values(SlowWriterCase{"ThirtyFpsFor8s", 30, 8}, SlowWriterCase{"OneFpsFor10s", 1, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::test
