#pragma once
// The live camera's capture engine: one object that owns the GStreamer pipeline of the chosen video
// source (and microphone): a preview pipeline whose newest frame the live view paints, or a recording
// pipeline that previews too and writes an AVI file. Never both pipelines at once; previewing implies
// a built pipeline. Every piece of the engine's state lives in the object: a new engine starts from
// the defaults, whatever an earlier one did. It reaches its view only through CaptureHost, so it runs
// without any window in tests.
//
// Threads. These rules hold for the whole capture code; each function below says who may call it.
// - GUI thread: the engine and all of its state, the bus watches (platform/gst/bus_watch.h), its
//   timers, the device lists, every view and dialog. It never waits for another thread: no wait for a
//   streaming thread or a finaliser, no decoding, no unbounded file or device work (the disk margin of
//   a recording is measured off this thread).
// - GStreamer streaming threads: only the pipeline unit's pad probes and sink callbacks
//   (pipeline.cpp). They write the pipeline's shared state (PipelineShared) under its one lock and
//   post one coalesced frame notice to the engine's context object; they never call the engine. Their
//   one wait, the sound held until the frames that cover it are queued, is bounded (250 ms).
// - The finaliser, one thread per stopped recording or snapshot clip: only the recorder
//   (recorder.cpp). It owns the pipeline once handed over, waits (bounded by kFinaliseIdleMs of no file
//   activity, kFirstFrameMs for a clip's frame) for the end of stream at the file sink, and speaks
//   only through application messages on the pipeline's bus, which the GUI thread drains.
// - The album's repair worker (capture/service): album files only; its result is posted back.
// - Lock order: the finalisers' count lock and a pipeline's shared-state lock are never held together;
//   no lock is held while a GStreamer call may wait for a streaming thread.
// - Late callbacks (frame notices, device removal and its retries) are posted to a context object the
//   engine owns: they go with the engine, and a pipeline the engine let go posts nothing more.
// - The only waits for other threads are the process's exit and tests (WaitForFinalisers,
//   FinaliseRecordingsNow), each bounded by its caller's time.

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/logic/capture_logic.h"
#include "capture/logic/stream_format.h"
#include "platform/gst/gst_ptr.h"

class QWidget;

namespace tarsel {

// The live view's timer that drives RecordingTick while a recording runs.
inline constexpr int kRecordTimerId = 1;
inline constexpr int kRecordTimerMs = 33;

// What the engine needs from the view that shows it. Every call comes on the GUI thread; the box
// calls run a nested event loop, during which the engine may be entered again (ticks, bus messages and
// device changes are handled meanwhile).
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
  // The whole view must be repainted (after a pipeline went down or came up, or the engine's state
  // changed in a way its buttons show).
  virtual void Repaint() = 0;
  // A new preview frame is waiting in NewestPreviewFrame(); coalesced: at most one call is pending.
  virtual void PreviewFrameReady() = 0;
  // A stopped recording's file is finalised and these are its final figures (the status text just
  // set): once per recording, after the stop, however it was stopped.
  virtual void RecordingFinished(const QString& figures) {}
  // The video device was lost: called once per loss, before the box that says so and before
  // TogglePreview; the view tells the frame and closes what it has open for the camera.
  virtual void CaptureDeviceLost() = 0;
  // The preview toggle of the view (command 1018): called after the loss box when the video device
  // was lost, unless the engine was closed meanwhile; the view closes the engine. The engine must
  // not be reopened while one of its boxes is open: the step that opened it is still running.
  virtual void TogglePreview() = 0;
};

// The raw format the preview sink asks of its pipeline (GStreamer's name): the window's own 32-bit
// format (QImage::Format_RGB32 in memory), so that painting a frame is a plain copy; where that has no
// GStreamer twin, 24-bit BGR (QImage::Format_BGR888).
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
inline constexpr const char* kPreviewSinkFormat = "BGRx";
inline constexpr QImage::Format kPreviewImageFormat = QImage::Format_RGB32;
#else
inline constexpr const char* kPreviewSinkFormat = "BGR";
inline constexpr QImage::Format kPreviewImageFormat = QImage::Format_BGR888;
#endif

// The newest preview frame as a picture in kPreviewImageFormat that shares the pipeline's buffer (no
// copy), and its sequence number (counting from 1, growing with every frame; 0 with no frame).
struct PreviewFrame {
  QImage image;
  uint64_t sequence = 0;
  // The camera's own number of the frame (the driver's sequence number; ~0 when the source has none)
  // and when the preview sink received it (steady clock, microseconds).
  uint64_t cameraFrame = ~uint64_t{0};
  int64_t arrivedUs = 0;
};

// The device-services dialog: called with the window it belongs to (null: none) and the current
// video device.
using SourcePagesHook = std::function<void(QWidget* owner, GstDevice* videoDevice)>;

class CaptureEngine {
 public:
  // GUI thread, as is every member function unless it says otherwise.
  CaptureEngine();
  // Closes the engine. A recording that is still finalising its file goes on in the background and
  // its pipeline is freed when it is done (WaitForFinalisers waits for that).
  ~CaptureEngine();
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  // Opens the engine for `host` (which must outlive it or be detached by CloseCaptureEngine) with the
  // camera rectangle in the view's coordinates; enumerates the devices, picks the pair from the
  // profile and starts the preview when a video device exists. Reopening starts from the defaults.
  // GUI thread.
  void OpenCaptureEngine(CaptureHost* host, const QRect& cameraRect);
  // Stops any recording (its file is finalised in the background), tears the pipeline down and
  // forgets the devices and the host. Safe to call when closed. GUI thread.
  void CloseCaptureEngine();
  bool IsOpen() const;
  // The host the engine is open for; null while it is closed.
  CaptureHost* host() const;

  // Chooses the devices (either may be null) and rebuilds the preview for them. True when a preview
  // now runs; true at once when both are the current ones. GUI thread.
  bool SetCaptureDevices(GstDevice* video, GstDevice* audio);
  // Picks the capture devices from the device lists and the profile and passes them to
  // SetCaptureDevices. GUI thread.
  void SelectCaptureDevices();
  // The pair SelectCaptureDevices chose (null when none).
  GstDevice* CurrentVideoDevice() const;
  GstDevice* CurrentAudioDevice() const;

  // Switches to `format` and rebuilds the preview. A format the device cannot deliver is refused
  // silently: the preview comes back in the format it had. So is a format whose first frame does not
  // come within kFirstFrameMs. GUI thread.
  void ApplyStreamFormat(const StreamFormat& format);
  // The current capture format, at the rate the preview runs (the camera's own unless a format with
  // a rate was applied; never a recording's); false when there is no video source.
  bool GetCurrentStreamFormat(StreamFormat& format) const;

  // Shows the video source's own settings through the hook, in a dialog that belongs to `owner`
  // (nothing when no hook is set or there is no source). GUI thread.
  void ShowSourcePages(QWidget* owner = nullptr);
  void SetSourcePagesHook(SourcePagesHook hook);

  // Drains the pipeline's bus: error abort, disk full, device loss, the end of a finalising file.
  // False when no pipeline exists. GUI thread.
  bool HandleGraphEvents();

  // Starts a recording of the current source into `path` (an AVI file) at `framesPerSecond` (1-30),
  // stopping after `limitSeconds` when `limited`. Asks the start prompt. True when the recording runs;
  // on any failure the preview runs again and one message named the cause. GUI thread.
  bool RecordToFile(const QString& path, int framesPerSecond, bool limited, int limitSeconds);
  bool RunRecording();
  // Stops the recording and starts finalising its file in the background; false when no recording
  // ran. The final statistics are shown, and the preview comes back, once the file is finalised; a
  // finalise that fails or gives up (nothing reached the file for kFinaliseIdleMs) tells the user
  // that the clip may be incomplete. GUI thread.
  bool HaltRecording();
  // HaltRecording; the preview returns when the file is finalised. True when the preview runs or
  // will run once the file is finalised. GUI thread.
  bool EndRecording();
  // The 33 ms tick: live statistics, time limit, disk margin. GUI thread.
  void RecordingTick();

  // The live view calls NoteEscapeKeyPressed on an Escape press; CheckEscapeKey (on every key-down)
  // consumes that press and ends a running recording. True when a recording was stopped. GUI thread.
  void NoteEscapeKeyPressed();
  bool CheckEscapeKey();

  // Writes a snapshot of the preview to `bmpPath` (24-bit BMP) and reports on the status text.
  // True when the file was written. GUI thread.
  bool TakeSnapshot(const QString& bmpPath);
  // The second way TakeSnapshot takes when the preview has no picture: a short clip into the work
  // folder's CAPTURE.AVI, its first frame decoded once a frame has reached the file. Restores the
  // preview; true when the file was written. GUI thread.
  bool SnapshotViaClip(const QString& bmpPath);

  // The engine's state, as the GUI thread sees it (GUI thread, as every query below).
  bool IsRecording() const;
  // A recording was stopped and its file is still being finalised: the engine takes no new work.
  bool IsFinalising() const;
  // A preview or recording pipeline is built.
  bool IsGraphBuilt() const;
  // The state flags (their invariant holds after every step).
  EngineFlags flags() const;

  // The current video rectangle (empty without a source).
  QRect CurrentVideoRect() const;
  // The newest preview frame (a null picture and sequence 0 when there is none).
  PreviewFrame NewestPreviewFrame() const;

  // The recording parameters, read-only (for the view and tests).
  bool applyFrameRate() const;
  double frameRate() const;
  bool wantAudio() const;

  // Process-wide accounting, for tests and the soak benchmark: pipelines of any engine alive now,
  // and finalisers still running: any thread. WaitForFinalisers waits at most `ms` for the finalisers
  // to end: any thread but the GUI thread of a running view (program exit and tests).
  static int LivePipelines();
  // The program is ending: every running recording of every engine is stopped and its file handed to
  // a finaliser, without bringing the preview back. Returns how many were stopped. GUI thread.
  static int StopAllRecordings();
  // StopAllRecordings, then waits at most `ms` for every finaliser: for an exit that cannot go back
  // to the event loop (the display connection is gone). True when every file was finalised in time.
  // GUI thread, at exit only.
  static bool FinaliseRecordingsNow(int ms);
  static int PendingFinalisers();
  static bool WaitForFinalisers(int ms);

  // Tests and benchmarks: called with the file sink of every recording pipeline before it runs (a
  // slow or stalled writer is made by a probe on its sink pad). Null removes it. GUI thread, while no
  // pipeline is being built.
  using FileSinkHook = std::function<void(GstElement* fileSink)>;
  static void SetFileSinkHookForTesting(FileSinkHook hook);

  struct Impl;

 private:
  std::unique_ptr<Impl> d;
};

// A sound card's source (any GstAudioBaseSrc: ALSA's, PulseAudio's) gets a ring buffer of
// kMicrophoneBufferUs read in periods of kMicrophonePeriodUs, so a machine that is busy for longer
// than the default fifth of a second does not lose the stream; other elements are left as they are.
inline constexpr guint64 kMicrophoneBufferUs = 500000;
inline constexpr guint64 kMicrophonePeriodUs = 25000;
void ConfigureMicrophoneSource(GstElement* source);  // any thread, before the source runs

// The video rectangle inside the camera rectangle: the video's own size, centred, each dimension
// shrunk to the rectangle's when larger. Any thread.
QRect PlaceVideoWindow(const QRect& cameraRect, const QSize& nativeSize);

}  // namespace tarsel
