#pragma once
// What the live view needs of the capture engine, as one small interface: the product forwards it to
// a CaptureEngine object the adapter owns (capture_engine.h), tests put a fake in its place.

#include <QImage>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "capture/engine/capture_engine.h"

namespace tarsel {

class LiveEngine {
 public:
  virtual ~LiveEngine() = default;
  // Opens the engine for `host` with the camera rectangle in the host's coordinates.
  virtual void Open(CaptureHost* host, const QRect& cameraRect) = 0;
  // Stops whatever runs (a recording is finalised in the background) and forgets the host.
  virtual void Close() = 0;
  virtual bool IsGraphBuilt() const = 0;
  virtual bool IsRecording() const = 0;
  // A stopped recording (or a snapshot clip) is still finalising its file: no new work is taken.
  virtual bool IsFinalising() const = 0;
  // The video source's current format; nullopt when there is none.
  virtual std::optional<StreamFormat> CurrentStreamFormat() const = 0;
  virtual void ApplyStreamFormat(const StreamFormat& format) = 0;
  // The video source's own settings dialog, belonging to `owner`.
  virtual void ShowSourcePages(QWidget* owner) = 0;
  // Starts a recording; false when it did not start (the engine said why).
  virtual bool RecordToFile(const QString& path, int framesPerSecond, bool limited, int seconds) = 0;
  // Stops a recording; its file is finalised in the background and the preview comes back after it.
  virtual void EndRecording() = 0;
  // Statistics and time limit of a recording; called for every timer tick the view receives.
  virtual void RecordingTick() = 0;
  // Writes the newest preview frame to `path` and reports on the status text (later, when the
  // picture has to come from a short clip).
  virtual void TakeSnapshot(const QString& path) = 0;
  // An Escape press was seen (the next key-down check stops a running recording).
  virtual void NoteEscapeKeyPressed() = 0;
  // Every key-down in the view.
  virtual void CheckEscapeKey() = 0;
  // The newest preview frame (null image when none) and where it goes in the view.
  virtual PreviewFrame NewestFrame() const = 0;
  virtual QRect VideoRect() const = 0;
  // The capture engine behind this adapter; null for a fake.
  virtual CaptureEngine* captureEngine() { return nullptr; }
};

// The engine every new live view uses: a capture engine of its own unless a test installed a factory
// (null restores it).
using LiveEngineFactory = std::function<std::unique_ptr<LiveEngine>()>;
void SetLiveEngineFactoryForTesting(LiveEngineFactory factory);
std::unique_ptr<LiveEngine> MakeLiveEngine();

// The video source dialog every capture engine made by MakeLiveEngine shows from now on: the
// camera's controls dialog (ShowDeviceControlsDialog) over the owner the view gives, unless replaced.
void SetSourcePagesHook(SourcePagesHook hook);

}  // namespace tarsel
