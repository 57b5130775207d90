/*
 * Forwards the live view's engine calls to a capture engine that each adapter holds by value, so
 * the two live and die together. Two process-wide slots, the engine factory and the source dialog
 * hook, are read while an engine is being made, so both have to be set before the view is
 * constructed.
 */
#include "capture/ui/live_engine.h"

#include "capture/ui/controls_dialog.h"

namespace tarsel {
namespace {

// The camera's own controls, in a dialog that belongs to the view that asked for it.
SourcePagesHook& DefaultSourcePagesHook() {
  // The result is dropped: for a device without controls no dialog appears and the view is not
  // told.
  static SourcePagesHook hook = [](QWidget* owner, GstDevice* device) { ShowDeviceControlsDialog(owner, device); };
  return hook;
}

// A capture engine of the view's own behind the view's interface.
class CaptureEngineAdapter final : public LiveEngine {
 public:
  CaptureEngineAdapter() { m_engine.SetSourcePagesHook(DefaultSourcePagesHook()); }
  void Open(CaptureHost* host, const QRect& cameraRect) override { m_engine.OpenCaptureEngine(host, cameraRect); }
  void Close() override { m_engine.CloseCaptureEngine(); }
  bool IsGraphBuilt() const override { return m_engine.IsGraphBuilt(); }
  bool IsRecording() const override { return m_engine.IsRecording(); }
  bool IsFinalising() const override { return m_engine.IsFinalising(); }
  std::optional<StreamFormat> CurrentStreamFormat() const override {
    StreamFormat format;
    // A refusal becomes nullopt, so the view keeps its earlier saved format instead of a blank
    // one.
    if (!m_engine.GetCurrentStreamFormat(format)) return std::nullopt;
    return format;
  }
  void ApplyStreamFormat(const StreamFormat& format) override { m_engine.ApplyStreamFormat(format); }
  void ShowSourcePages(QWidget* owner) override { m_engine.ShowSourcePages(owner); }
  bool RecordToFile(const QString& path, int framesPerSecond, bool limited, int seconds) override {
    return m_engine.RecordToFile(path, framesPerSecond, limited, seconds);
  }
  void EndRecording() override { m_engine.EndRecording(); }
  void RecordingTick() override { m_engine.RecordingTick(); }
  void TakeSnapshot(const QString& path) override { m_engine.TakeSnapshot(path); }
  void NoteEscapeKeyPressed() override { m_engine.NoteEscapeKeyPressed(); }
  void CheckEscapeKey() override { m_engine.CheckEscapeKey(); }
  PreviewFrame NewestFrame() const override { return m_engine.NewestPreviewFrame(); }
  QRect VideoRect() const override { return m_engine.CurrentVideoRect(); }
  // Still owned by the adapter: the pointer is valid only as long as the adapter is.
  CaptureEngine* captureEngine() override { return &m_engine; }

 private:
  CaptureEngine m_engine;
};

LiveEngineFactory& Factory() {
  // Starts empty, which MakeLiveEngine takes as the request for a real engine.
  static LiveEngineFactory factory;
  return factory;
}

}  // namespace

void SetLiveEngineFactoryForTesting(LiveEngineFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<LiveEngine> MakeLiveEngine() {
  // The factory's result is passed on unchecked and CLiveView calls through it at once, so it must
  // not be null.
  if (Factory()) return Factory()();
  return std::make_unique<CaptureEngineAdapter>();
}

void SetSourcePagesHook(SourcePagesHook hook) { DefaultSourcePagesHook() = std::move(hook); }

}  // namespace tarsel
