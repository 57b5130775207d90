#pragma once
// What the engine tests share: a host that records what the engine asks of its view, the simulated
// camera plugged in under a profile that names it, and an AVI inspector over libavformat.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "capture/engine/capture_engine.h"
#include "capture/devices/device_discovery.h"
#include "capture/tests/flash_and_beep.h"
#include "capture/tests/ticking_host.h"
#include "platform/ffmpeg_ptr.h"
extern "C" {
#include <libavutil/pixdesc.h>
}
#include "platform/paths.h"
#include "tests/support/test_support.h"
#include "tools/camsim/camsim.h"

namespace tarsel::test {

class RecordingHost : public TickingHost {
 public:
  QStringList statuses, errors, prompts;
  std::deque<bool> answers;  // answers to the start prompt; empty: OK
  std::function<void()> duringPrompt, duringError;
  int repaints = 0, framesReady = 0, toggles = 0, lostReports = 0;
  std::function<void()> onToggle;

  void SetStatusText(const QString& text) override { statuses << text; }
  void ShowError(const QString& text) override {
    errors << text;
    if (duringError) std::exchange(duringError, nullptr)();
  }
  bool ConfirmStart(const QString& text) override {
    prompts << text;
    if (duringPrompt) std::exchange(duringPrompt, nullptr)();
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void Repaint() override { ++repaints; }
  void PreviewFrameReady() override { ++framesReady; }
  void CaptureDeviceLost() override { ++lostReports; }
  void TogglePreview() override {
    ++toggles;
    if (onToggle) onToggle();
  }
};

// One AVI file as libavformat sees it.
struct AviInfo {
  bool opened = false;
  int videoStreams = 0, audioStreams = 0;
  int videoFrames = 0;   // packets of the video stream
  int64_t videoBytes = 0;  // and their bytes
  int width = 0, height = 0;
  double fps = 0;
  QString pixelFormat;   // FFmpeg's name of the video's pixel format
  QString audioCodec;
  int decodedLast = 0;   // frames decoded to the end without an error
};

inline AviInfo InspectAvi(const QString& path) {
  AviInfo info;
  AVFormatContext* raw = nullptr;
  const QByteArray p = QFile::encodeName(path);
  if (avformat_open_input(&raw, p.constData(), nullptr, nullptr) < 0) return info;
  av::InputPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return info;
  info.opened = true;
  int video = -1;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* par = in->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++info.videoStreams;
      if (video < 0) video = int(i);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++info.audioStreams;
      info.audioCodec = QString::fromLatin1(avcodec_get_name(par->codec_id));
    }
  }
  if (video < 0) return info;
  const AVCodecParameters* par = in->streams[video]->codecpar;
  info.width = par->width;
  info.height = par->height;
  info.fps = av_q2d(in->streams[video]->avg_frame_rate);
  if (const char* n = av_get_pix_fmt_name(AVPixelFormat(par->format))) info.pixelFormat = QString::fromLatin1(n);
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  av::CodecContextPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
  const bool decode = ctx && avcodec_parameters_to_context(ctx.get(), par) >= 0 && avcodec_open2(ctx.get(), codec, nullptr) >= 0;
  av::PacketPtr pkt(av_packet_alloc());
  av::FramePtr frame(av_frame_alloc());
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == video) {
      ++info.videoFrames;
      info.videoBytes += pkt->size;
      if (decode && avcodec_send_packet(ctx.get(), pkt.get()) >= 0)
        while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) ++info.decodedLast;
    }
    av_packet_unref(pkt.get());
  }
  return info;
}

// GStreamer objects made by a test and still alive at its end (the leaks tracer's view), as
// "type@address" lines; empty without the tracer. Tests run with GST_TRACERS=leaks.
class GstLeakCheck {
 public:
  // Starts watching: objects made from now on are tracked. Makes one element of every kind the engine
  // uses first, so what an element class makes once for the process (its pad templates) is not
  // counted.
  static bool Start();
  // The objects made since Start() that are still alive; after `settleMs` of waiting for streaming
  // threads and finalisers to let go.
  static QStringList Alive(int settleMs = 3000);
  // The objects a leaks-tracer checkpoint (its "activity-get-checkpoint" structure) shows alive, as
  // "type@address", less the ones GStreamer keeps for the process (its system clock, its task pool).
  static QStringList AliveInCheckpoint(const GstStructure* checkpoint);
};

// The simulated camera plugged in, a program folder whose profile names it, an engine of the test's
// own closed at the end, and no GStreamer object of the test left behind.
class EngineTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(camsim::Register());
    RestartCaptureDeviceMonitor();
  }
  void SetUp() override {
    WriteProfile("[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n");
    camsim::PlugCamera();
    ClearShownBoxes();
    host_.engine = engine_.get();
    // The device monitor runs for the whole process; it starts here, before the watch.
    CaptureDeviceList v, a;
    EnumerateCaptureDevices(v, a);
    tracking_ = GstLeakCheck::Start();
  }
  void TearDown() override {
    engine_->CloseCaptureEngine();
    engine_.reset();
    EXPECT_TRUE(CaptureEngine::WaitForFinalisers(30000));
    camsim::UnplugCamera();
    CaptureDeviceList v, a;
    EnumerateCaptureDevices(v, a);
    PumpFor(50);
    EXPECT_EQ(CaptureEngine::LivePipelines(), 0);
    if (tracking_) {
      const QStringList alive = GstLeakCheck::Alive();
      EXPECT_TRUE(alive.isEmpty()) << "GStreamer objects left alive:\n" << alive.join("\n").toStdString();
    }
  }
  void WriteProfile(const QByteArray& text) { ASSERT_TRUE(WriteFile(ProfileFilePath(), text)); }
  void Open() { engine_->OpenCaptureEngine(&host_, QRect(10, 20, 320, 240)); }
  bool WaitForFrames(int n) {
    const uint64_t start = engine_->NewestPreviewFrame().sequence;
    return PumpUntil([&] { return engine_->NewestPreviewFrame().sequence >= start + uint64_t(n); });
  }
  // Waits until a stopped recording's file is finalised and the engine is idle or previewing again.
  bool WaitUntilSettled(int ms = 30000) {
    return PumpUntil([&] { return !engine_->IsRecording() && !engine_->IsFinalising(); }, ms);
  }
  QString File(const QString& name) const { return folder_.file(name); }

  CaptureEngine& engine() { return *engine_; }
  // The engine's operations, as the tests call them.
  void CloseCaptureEngine() { engine_->CloseCaptureEngine(); }
  bool IsGraphBuilt() const { return engine_->IsGraphBuilt(); }
  bool IsRecording() const { return engine_->IsRecording(); }
  bool IsFinalising() const { return engine_->IsFinalising(); }
  bool RecordToFile(const QString& path, int fps, bool limited, int seconds) {
    return engine_->RecordToFile(path, fps, limited, seconds);
  }
  bool RunRecording() { return engine_->RunRecording(); }
  bool HaltRecording() { return engine_->HaltRecording(); }
  bool EndRecording() { return engine_->EndRecording(); }
  void NoteEscapeKeyPressed() { engine_->NoteEscapeKeyPressed(); }
  bool CheckEscapeKey() { return engine_->CheckEscapeKey(); }
  bool TakeSnapshot(const QString& path) { return engine_->TakeSnapshot(path); }
  bool SnapshotViaClip(const QString& path) { return engine_->SnapshotViaClip(path); }
  void ApplyStreamFormat(const StreamFormat& f) { engine_->ApplyStreamFormat(f); }
  bool GetCurrentStreamFormat(StreamFormat& f) const { return engine_->GetCurrentStreamFormat(f); }
  PreviewFrame NewestPreviewFrame() const { return engine_->NewestPreviewFrame(); }
  QRect CurrentVideoRect() const { return engine_->CurrentVideoRect(); }

  ScopedProgramFolder folder_;
  std::unique_ptr<CaptureEngine> engine_ = std::make_unique<CaptureEngine>();
  RecordingHost host_;
  bool tracking_ = false;
};

}  // namespace tarsel::test
