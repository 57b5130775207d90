#pragma once
// A capture host for programs that run the engine without a view (tests, the recording stand-in,
// benchmarks): it ignores what the engine asks of the view, except that the timers the engine starts
// are real ones that drive its RecordingTick, as the live view's do. Subclasses override what they
// want to see.

#include <QStringList>
#include <QTimer>
#include <map>
#include <memory>

#include "capture/engine/capture_engine.h"

namespace tarsel::test {

class TickingHost : public CaptureHost {
 public:
  CaptureEngine* engine = nullptr;  // whose RecordingTick the timers drive; none: they tick idle
  std::map<int, std::unique_ptr<QTimer>> timers;

  void SetStatusText(const QString&) override {}
  void ShowError(const QString&) override {}
  bool ConfirmStart(const QString&) override { return true; }
  void StartTimer(int id, int periodMs) override {
    auto t = std::make_unique<QTimer>();
    QObject::connect(t.get(), &QTimer::timeout, [this] {
      if (engine) engine->RecordingTick();
    });
    t->start(periodMs);
    timers[id] = std::move(t);
  }
  void StopTimer(int id) override { timers.erase(id); }
  void Repaint() override {}
  void PreviewFrameReady() override {}
  void CaptureDeviceLost() override {}
  void TogglePreview() override {}
};

// A ticking host that keeps the engine's last status text and every error it showed.
class NoteTakingHost : public TickingHost {
 public:
  QString lastStatus;
  QStringList errors;
  void SetStatusText(const QString& text) override { lastStatus = text; }
  void ShowError(const QString& text) override { errors << text; }
};

}  // namespace tarsel::test
