#include <cmath>

#include "capture/tests/engine_fixture.h"

namespace tarsel::test {
namespace {

// Times (seconds from the clip's start) of the white frames that begin a flash and of the beeps'
// first samples, read back from the AVI.
struct FlashesAndBeeps {
  std::vector<double> flashes, beeps;
};

FlashesAndBeeps Analyse(const QString& path) {
  FlashesAndBeeps out;
  AVFormatContext* raw = nullptr;
  const QByteArray p = QFile::encodeName(path);
  if (avformat_open_input(&raw, p.constData(), nullptr, nullptr) < 0) return out;
  av::InputPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return out;
  const int v = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (v < 0 || a < 0) return out;
  const double fps = av_q2d(in->streams[v]->avg_frame_rate);
  const AVCodecParameters* vp = in->streams[v]->codecpar;
  const AVCodecParameters* ap = in->streams[a]->codecpar;
  const int rate = ap->sample_rate, channels = ap->ch_layout.nb_channels;
  av::PacketPtr pkt(av_packet_alloc());
  int64_t frame = 0, sample = 0, quiet = rate;  // quiet: samples since the last loud one
  bool wasWhite = false;
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == v && pkt->size >= vp->width * vp->height) {
      // I420: the first width x height bytes are the luma plane.
      int64_t sum = 0;
      for (int i = 0; i < vp->width * vp->height; ++i) sum += pkt->data[i];
      const bool white = sum / (vp->width * vp->height) > 200;
      if (white && !wasWhite) out.flashes.push_back(double(frame) / fps);
      wasWhite = white;
      ++frame;
    } else if (pkt->stream_index == a) {
      const auto* s16 = reinterpret_cast<const int16_t*>(pkt->data);
      const int n = pkt->size / 2 / channels;
      for (int i = 0; i < n; ++i, ++sample) {
        if (std::abs(int(s16[i * channels])) > 1000) {
          // Onset: the beep rises from zero within a sample or two of its start.
          if (quiet > rate / 20) out.beeps.push_back(double(sample - 2) / rate);
          quiet = 0;
        } else {
          ++quiet;
        }
      }
    }
    av_packet_unref(pkt.get());
  }
  return out;
}

class FlashAndBeep : public EngineTest, public ::testing::WithParamInterface<int> {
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
  const FlashesAndBeeps fb = Analyse(avi);
  ASSERT_GE(fb.flashes.size(), 58u);
  ASSERT_GE(fb.beeps.size(), 58u);
  double worst = 0;
  for (double flash : fb.flashes) {
    double nearest = 1e9;
    for (double beep : fb.beeps) nearest = std::min(nearest, std::abs(beep - flash));
    worst = std::max(worst, nearest);
  }
  EXPECT_LE(worst, 1.0 / fps) << "worst offset " << worst << " s";
}

INSTANTIATE_TEST_SUITE_P(Rates, FlashAndBeep, ::testing::Values(7, 30));

// A microphone whose clock runs 0.1 % off: the file must still hold 48,000 samples for every second
// between two beeps (the beeps happen at whole seconds of running time), and every beep must sit on
// its flash. Wrong implementation this fails on: the sound written as the microphone delivers it
// (no drift correction): 48 samples too many (fast) or too few (slow) per second, 192 or more over
// the four seconds measured, where the tolerance is the correction's own 1 ms plus the onset's
// two samples.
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

TEST_P(MicrophoneClock, SoundFollowsThePipelineClock) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  const QString avi = File("drift.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, true, 7));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 30000));
  ASSERT_TRUE(WaitUntilSettled());
  const FlashesAndBeeps fb = Analyse(avi);
  ASSERT_GE(fb.flashes.size(), 5u);
  // Each flash with the beep nearest to it (the clip can start inside a beep, or end after a beep
  // whose flash did not make it into the file).
  std::vector<double> paired;
  for (double flash : fb.flashes) {
    double nearest = 1e9;
    for (double beep : fb.beeps)
      if (std::abs(beep - flash) < std::abs(nearest - flash)) nearest = beep;
    EXPECT_LE(std::abs(nearest - flash), 1.0 / 30) << "flash at " << flash << " s";
    paired.push_back(nearest);
  }
  const double rate = 48000;
  const double seconds = std::round(paired.back() - paired.front());
  ASSERT_GE(seconds, 4.0);
  const double samples = (paired.back() - paired.front()) * rate;
  EXPECT_NEAR(samples, seconds * rate, 48 + 4) << GetParam().name << ": " << samples - seconds * rate
                                               << " samples off over " << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Faults, MicrophoneClock,
                         ::testing::Values(ClockCase{camsim::ClockFault::kMicrophoneFast, "fast"},
                                           ClockCase{camsim::ClockFault::kMicrophoneSlow, "slow"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::test
