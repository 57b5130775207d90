/*
 * Puts the process-wide capture engine behind the LiveEngine interface, so that a view works with
 * an object it owns. The adapter forwards calls to the engine's free functions and remembers only
 * the host it was opened with; MakeLiveEngine returns it unless a test has installed a factory.
 */
#include "capture/live_engine.h"

namespace tarsel {
namespace {

// The process-wide capture engine behind the view's interface.
class CaptureEngineAdapter final : public LiveEngine {
 public:
  void Open(CaptureHost* host, const QRect& cameraRect) override {
    m_host = host;
    OpenCaptureEngine(host, cameraRect);
  }
  void Close() override {
    // The engine is shared, so it is closed only while it still serves this adapter's host;
    // otherwise a late Close would end the preview of another one.
    if (m_host && CaptureEngineHost() == m_host) CloseCaptureEngine();
    m_host = nullptr;
  }
  // The qualified name reaches the free function; unqualified, the member would call itself
  // without end.
  bool IsGraphBuilt() const override { return tarsel::IsGraphBuilt(); }
  bool IsRecording() const override { return tarsel::IsRecording(); }
  std::optional<StreamFormat> CurrentStreamFormat() const override {
    StreamFormat format;
    if (!GetCurrentStreamFormat(format)) return std::nullopt;
    return format;
  }
  void ApplyStreamFormat(const StreamFormat& format) override { tarsel::ApplyStreamFormat(format); }
  void ShowSourcePages() override { tarsel::ShowSourcePages(); }
  bool RecordToFile(const QString& path, int framesPerSecond, bool limited, int seconds) override {
    return tarsel::RecordToFile(path, framesPerSecond, limited, seconds);
  }
  void EndRecording() override { tarsel::EndRecording(); }
  void RecordingTick() override { tarsel::RecordingTick(); }
  void TakeSnapshot(const QString& path) override { tarsel::TakeSnapshot(path); }
  void NoteEscapeKeyPressed() override { tarsel::NoteEscapeKeyPressed(); }
  void CheckEscapeKey() override { tarsel::CheckEscapeKey(); }
  PreviewFrame NewestFrame() const override { return NewestPreviewFrame(); }
  QRect VideoRect() const override { return CurrentVideoRect(); }

 private:
  CaptureHost* m_host = nullptr;
};

// A static inside the function is built on first use, so a factory can be set at any point of
// start-up.
LiveEngineFactory& Factory() {
  static LiveEngineFactory factory;
  return factory;
}

}  // namespace

void SetLiveEngineFactoryForTesting(LiveEngineFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<LiveEngine> MakeLiveEngine() {
  if (Factory()) return Factory()();
  return std::make_unique<CaptureEngineAdapter>();
}

}  // namespace tarsel
