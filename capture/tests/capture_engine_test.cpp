#include "capture/tests/engine_fixture.h"

#include <QFileInfo>
#include <gst/audio/audio.h>

#include "capture/ui/live_engine.h"

namespace tarsel::test {
namespace {

TEST_F(EngineTest, PreviewDeliversFramesOfTheCurrentFormat) {
  Open();
  ASSERT_TRUE(IsGraphBuilt());
  ASSERT_TRUE(WaitForFrames(3));
  const PreviewFrame f = NewestPreviewFrame();
  // The window's own format, so that the view paints the sink's buffer as it is.
  EXPECT_EQ(f.image.format(), kPreviewImageFormat);
  StreamFormat fmt;
  ASSERT_TRUE(GetCurrentStreamFormat(fmt));
  EXPECT_EQ(f.image.size(), QSize(fmt.width, fmt.height));
  EXPECT_GT(host_.framesReady, 0);
}

// A view taken down late (its box was still open) closes its own engine, never the next view's.
TEST_F(EngineTest, AViewClosingLateLeavesItsSuccessorsEngineRunning) {
  RecordingHost successor;
  std::unique_ptr<LiveEngine> late = MakeLiveEngine(), current = MakeLiveEngine();
  late->Open(&host_, QRect(10, 20, 320, 240));
  current->Open(&successor, QRect(10, 20, 320, 240));
  ASSERT_NE(current->captureEngine(), late->captureEngine());
  ASSERT_EQ(current->captureEngine()->host(), &successor);
  late->Close();
  EXPECT_EQ(current->captureEngine()->host(), &successor);
  EXPECT_TRUE(current->IsGraphBuilt());
  const uint64_t seen = current->NewestFrame().sequence;
  EXPECT_TRUE(PumpUntil([&] { return current->NewestFrame().sequence > seen + 2; }));
  current->Close();
  EXPECT_EQ(current->captureEngine()->host(), nullptr);
  EXPECT_FALSE(current->IsGraphBuilt());
}

// A sound card's source gets half a second of ring buffer read in 25 ms periods. With the default
// fifth of a second, a machine busy for longer (the lab's emulated one) has every read of the
// camera's microphone fail with an input/output error, and the clip's sound falls apart into
// restarts. Wrong: the source left at its defaults. Elements that are no sound card's source are
// left as they are.
TEST(MicrophoneSource, ASoundCardSourceGetsHalfASecondOfBuffer) {
  ASSERT_TRUE(EnsureGStreamer());
  GstRef<GstElement> card;
  for (const char* factory : {"alsasrc", "pulsesrc"})
    if (!card) card = GstRef<GstElement>::Sink(gst_element_factory_make(factory, nullptr));
  ASSERT_TRUE(card) << "no sound card source element (gstreamer1.0-plugins-good's pulsesrc)";
  ASSERT_TRUE(GST_IS_AUDIO_BASE_SRC(card.get()));
  gint64 buffer = 0, period = 0;
  g_object_get(card.get(), "buffer-time", &buffer, "latency-time", &period, nullptr);
  EXPECT_LT(buffer, gint64(kMicrophoneBufferUs)) << "the default is shorter";
  ConfigureMicrophoneSource(card.get());
  g_object_get(card.get(), "buffer-time", &buffer, "latency-time", &period, nullptr);
  EXPECT_EQ(buffer, 500000);
  EXPECT_EQ(period, 25000);

  GstRef<GstElement> tone = GstRef<GstElement>::Sink(gst_element_factory_make("audiotestsrc", nullptr));
  ASSERT_TRUE(tone);
  int samples = 0;
  g_object_get(tone.get(), "samplesperbuffer", &samples, nullptr);
  ConfigureMicrophoneSource(tone.get());
  ConfigureMicrophoneSource(nullptr);
  int after = 0;
  g_object_get(tone.get(), "samplesperbuffer", &after, nullptr);
  EXPECT_EQ(after, samples);
}

}  // namespace
}  // namespace tarsel::test
