#pragma once
// The live camera's capture engine: one process-wide state with free operations, used from the GUI
// thread only. It owns the GStreamer pipeline of the chosen video source (and microphone): a preview
// pipeline whose newest frame the live view paints, or a recording pipeline that previews too and
// writes an AVI file. Never both pipelines at once; previewing implies a built pipeline.
//
// The engine reaches its view only through CaptureHost, so it runs without any window in tests.
// Bus messages are drained on the GUI thread (a socket notifier on the bus's poll descriptor calls
// HandleGraphEvents); streaming threads touch nothing but the newest-frame slot and counters.

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>

#include "capture/gst_ptr.h"

namespace tarsel {

// The live view's timer that drives RecordingTick while a recording runs.
inline constexpr int kRecordTimerId = 1;
inline constexpr int kRecordTimerMs = 33;

// A capture format: colour space as GStreamer names it ("I420", "BGR" for 24-bit RGB, "YUY2"),
// size in pixels and frame rate in frames per second (0: the device's own rate).
struct StreamFormat {
  QString colourSpace;
  int width = 0;
  int height = 0;
  double frameRate = 0.0;
  bool operator==(const StreamFormat&) const = default;
};

// What the engine needs from the view that shows it. Every call comes on the GUI thread; the box
// calls run a nested event loop, during which the engine may be entered again.
class CaptureHost {
 public:
  virtual ~CaptureHost() = default;
  // The status label's text (statistics, snapshot results). Not translated by the host.
  virtual void SetStatusText(const QString& text) = 0;
  // An error box with an already translated text.
  virtual void ShowError(const QString& text) = 0;
  // The start prompt of a recording (already translated); true when the user answered OK.
  virtual bool ConfirmStart(const QString& text) = 0;
  // The view's timer `id` with `periodMs`; its ticks must reach RecordingTick.
  virtual void StartTimer(int id, int periodMs) = 0;
  virtual void StopTimer(int id) = 0;
  // The whole view must be repainted (after a pipeline went down or came up).
  virtual void Repaint() = 0;
  // A new preview frame is waiting in NewestPreviewFrame(); coalesced: at most one call is pending.
  virtual void PreviewFrameReady() = 0;
  // The preview toggle of the view (command 1018): called when the video device was lost; the view
  // closes the engine and tells the frame.
  virtual void TogglePreview() = 0;
};

// Set when the engine stopped because the video device was lost; the main frame reads and clears it.
extern bool captureDeviceLost;

// Opens the engine for `host` (which must outlive it or be detached by CloseCaptureEngine) with the
// camera rectangle in the view's coordinates; enumerates the devices, picks the pair from the
// profile and starts the preview when a video device exists.
void OpenCaptureEngine(CaptureHost* host, const QRect& cameraRect);

// Stops any recording (finalising its file), tears the pipeline down and forgets the devices and
// the host. Safe to call when closed.
void CloseCaptureEngine();

// Chooses the devices (either may be null) and rebuilds the preview for them. True when a preview
// now runs; true at once when both are the current ones.
bool SetCaptureDevices(GstDevice* video, GstDevice* audio);

// Picks the capture devices from the device lists and the profile and passes them to
// SetCaptureDevices.
void SelectCaptureDevices();

// Switches to `format` and rebuilds the preview. A format the device cannot deliver is refused
// silently: the preview comes back in the format it had.
void ApplyStreamFormat(const StreamFormat& format);

// The current capture format; false when there is no video source.
bool GetCurrentStreamFormat(StreamFormat& format);

// Shows the video source's own settings through the hook (nothing when none is set or no source).
void ShowSourcePages();
// The device-services dialog: called with the current video device.
using SourcePagesHook = std::function<void(GstDevice* videoDevice)>;
void SetSourcePagesHook(SourcePagesHook hook);

// Drains the pipeline's bus: error abort, disk full, device loss. False when no pipeline exists.
bool HandleGraphEvents();

// Starts a recording of the current source into `path` (an AVI file) at `framesPerSecond` (1-30),
// stopping after `limitSeconds` when `limited`. Asks the start prompt. True when the recording runs;
// on any failure the preview runs again and one message named the cause.
bool RecordToFile(const QString& path, int framesPerSecond, bool limited, int limitSeconds);
bool RunRecording();
// Stops the recording and finalises its file; false when no recording ran.
bool HaltRecording();
// HaltRecording, then the preview again; the result says whether the preview runs.
bool EndRecording();
// The 33 ms tick: live statistics, time limit, disk margin.
void RecordingTick();

// The live view calls NoteEscapeKeyPressed on an Escape press; CheckEscapeKey (on every key-down)
// consumes that press and ends a running recording. True when a recording was stopped.
void NoteEscapeKeyPressed();
bool CheckEscapeKey();

// Writes a snapshot of the preview to `bmpPath` (24-bit BMP) and reports on the status text.
// True when the file was written.
bool TakeSnapshot(const QString& bmpPath);
// The second way TakeSnapshot takes when the preview has no picture: a short clip into the work
// folder's CAPTURE.AVI, its first frame decoded. Restores the preview; true when the file was written.
bool SnapshotViaClip(const QString& bmpPath);

bool IsRecording();
// A preview or recording pipeline is built.
bool IsGraphBuilt();

// The video rectangle inside the camera rectangle: the video's own size, centred, each dimension
// shrunk to the rectangle's when larger.
QRect PlaceVideoWindow(const QRect& cameraRect, const QSize& nativeSize);
// The current video rectangle (empty without a source).
QRect CurrentVideoRect();

// The newest preview frame as a BGR picture (QImage::Format_BGR888) that shares the pipeline's
// buffer, and its sequence number (counting from 1, growing with every frame; 0 with no frame).
struct PreviewFrame {
  QImage image;
  uint64_t sequence = 0;
  // The camera's own number of the frame (the driver's sequence number; ~0 when the source has none)
  // and when the preview sink received it (steady clock, microseconds).
  uint64_t cameraFrame = ~uint64_t{0};
  int64_t arrivedUs = 0;
};
PreviewFrame NewestPreviewFrame();

}  // namespace tarsel
