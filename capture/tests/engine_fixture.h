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

#include "capture/capture_engine.h"
#include "capture/device_discovery.h"
#include "platform/ffmpeg_ptr.h"
extern "C" {
#include <libavutil/pixdesc.h>
}
#include "platform/paths.h"
#include "tests/support/test_support.h"
#include "tools/camsim/camsim.h"

namespace tarsel::test {

// Runs the event loop until `done` holds or `ms` have passed; the result of `done`.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}
inline void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

class RecordingHost : public CaptureHost {
 public:
  QStringList statuses, errors, prompts;
  std::deque<bool> answers;  // answers to the start prompt; empty: OK
  std::function<void()> duringPrompt, duringError;
  std::map<int, std::unique_ptr<QTimer>> timers;
  int repaints = 0, framesReady = 0, toggles = 0;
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
  void StartTimer(int id, int periodMs) override {
    auto t = std::make_unique<QTimer>();
    QObject::connect(t.get(), &QTimer::timeout, [] { RecordingTick(); });
    t->start(periodMs);
    timers[id] = std::move(t);
  }
  void StopTimer(int id) override { timers.erase(id); }
  void Repaint() override { ++repaints; }
  void PreviewFrameReady() override { ++framesReady; }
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
      if (decode && avcodec_send_packet(ctx.get(), pkt.get()) >= 0)
        while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) ++info.decodedLast;
    }
    av_packet_unref(pkt.get());
  }
  return info;
}

// The simulated camera plugged in, a program folder whose profile names it, the engine closed at
// the end.
class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(camsim::Register());
    RestartCaptureDeviceMonitor();
  }
  void SetUp() override {
    WriteProfile("[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n");
    camsim::PlugCamera();
    ClearShownBoxes();
  }
  void TearDown() override {
    CloseCaptureEngine();
    captureDeviceLost = false;
    camsim::UnplugCamera();
    CaptureDeviceList v, a;
    EnumerateCaptureDevices(v, a);
  }
  void WriteProfile(const QByteArray& text) { ASSERT_TRUE(WriteFile(ProfileFilePath(), text)); }
  void Open() { OpenCaptureEngine(&host_, QRect(10, 20, 320, 240)); }
  bool WaitForFrames(int n) {
    const uint64_t start = NewestPreviewFrame().sequence;
    return PumpUntil([&] { return NewestPreviewFrame().sequence >= start + uint64_t(n); });
  }
  QString File(const QString& name) const { return folder_.file(name); }

  ScopedProgramFolder folder_;
  RecordingHost host_;
};

}  // namespace tarsel::test
