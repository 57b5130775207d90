#include "capture/engine/capture_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <cassert>
#include <optional>
#include <set>
#include <vector>

#include "capture/devices/device_discovery.h"
#include "capture/devices/remembered_controls.h"
#include "capture/devices/stream_formats.h"
#include "capture/engine/camera_choice.h"
#include "capture/engine/free_space_reader.h"
#include "capture/engine/pipeline.h"
#include "capture/engine/recorder.h"
#include "platform/gst/bus_watch.h"
#include "platform/paths.h"
#include "skin/profile.h"
#include "skin/translate.h"

namespace tarsel {
namespace {

constexpr int kWatchdogPeriodMs = 250;
constexpr int kDoubtTickMs = 50;

uint64_t NextOpening() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

// ----- the engine: its state and every step of its state machine (GUI thread) -----

struct CaptureEngine::Impl {
  // A pipeline the engine holds and the watch on its bus (GUI thread only).
  struct Slot {
    PipePtr pipe;
    BusWatch watch;
    void reset() {
      watch.reset();
      if (pipe) DetachContext(*pipe);
      pipe.reset();
    }
  };

  // Late callbacks (frame notices, device removal, their retries) are posted to this object: they go
  // with it when the engine does, and no pipeline posts to it once let go (Slot::reset).
  std::unique_ptr<QObject> context = std::make_unique<QObject>();
  // Tells one opening from the next, so a step that ran a nested event loop can see it was overtaken.
  const uint64_t opening = NextOpening();
  bool open = false;
  CaptureHost* host = nullptr;
  QRect cameraRect;
  CaptureDeviceList videoDevices, audioDevices;
  GstRef<GstDevice> video, audio;  // the current pair
  bool videoSource = false, audioSource = false;
  EngineFlags flags;
  bool wantAudio = true;
  bool audioRelevant = true;
  double frameRate = 8.0;
  bool applyFrameRate = false;  // set by the first recording of this engine
  bool useTimeLimit = false;
  int timeLimit = 15;
  QString recordFile, snapshotFile;
  StreamFormat format;
  std::optional<StreamFormat> formatOnTrial;  // the format to go back to if the new one never runs
  Slot active;     // the preview or the running recording
  Slot finishing;  // a recording or clip whose file a worker is finalising
  bool restoreAfterFinish = false;
  QString messageAfterFinish;  // shown once the file is finalised
  bool diskFullWhileFinishing = false;
  uint64_t generation = 0;  // grows with every pipeline built or dropped
  int64_t startTick = 0, stopTick = 0;
  FreeSpaceReader freeSpace;  // the disk margin's readings, taken off this thread
  bool handlingEvents = false;
  bool escapePressed = false;
  int failedStarts = 0;  // preview pipelines in a row that failed before their first frame
  std::unique_ptr<QTimer> watchdog;
  int removedHandler = 0;
  SourcePagesHook sourcePagesHook;
  bool videoByName = false;         // the video device was chosen by the profile's name
  bool microphoneExpected = false;  // the device choice gave a microphone when the engine opened
  QString promptNote;               // said with the next start prompt
  // The camera is known to be gone (its removal was reported, or a failure was found to be its loss)
  // while the step that says so may still wait for a box: no other failure is told from then on.
  bool lossNoticed = false;
  bool lossTold = false;  // the host heard of this loss (once)
  // A failure the camera's loss would explain as well, held until the camera shows which it is.
  struct Doubt {
    std::weak_ptr<Pipeline> pipe;
    Trouble worst = Trouble::None;
    uint64_t framesAt = 0;
    int64_t sinceMs = 0;
  };
  std::optional<Doubt> doubt;
  std::unique_ptr<QTimer> doubtTimer;

  // The microphone is judged when a recording starts, not when the preview opened: one pulled since
  // leaves this clip without sound (and the user is told, as one was expected), one plugged in or
  // back since is used. False when an expected microphone is missing.
  bool ChooseMicrophoneForRecording() {
    if (!audioRelevant || !video) return true;
    CaptureDeviceList videos, audios;
    EnumerateCaptureDevices(videos, audios);
    GstDevice* chosen = ChooseAudioDevice(audios, video.get(), videoByName);
    if (chosen != audio.get()) audio = GstRef<GstDevice>::Share(chosen);
    audioSource = false;
    if (audio) {
      GstRef<GstElement> a = GstRef<GstElement>::Sink(gst_device_create_element(audio.get(), nullptr));
      audioSource = static_cast<bool>(a);
      if (!audioSource) ShowEngineError(QStringLiteral("Cannot create audio capture filter"));
    }
    wantAudio = audioSource;
    return audio || !microphoneExpected;
  }

  Impl() { OpenEngines().insert(this); }
  ~Impl() {
    OpenEngines().erase(this);
    active.reset();
    finishing.reset();
  }
  // Every engine object alive (GUI thread only), so the program's exit can stop their recordings.
  static std::set<Impl*>& OpenEngines() {
    static auto* engines = new std::set<Impl*>;  // never destroyed: an engine may outlive exit's statics
    return *engines;
  }

  // Every transition ends here: the state table's invariant holds.
  void Check() const { assert(flags.Valid()); }

  // Once the camera is known to be gone, only its loss is told: a microphone or a preview that could
  // not start because of it is no news of its own.
  void ShowEngineError(const QString& text, bool evenAfterLoss = false) {
    if (host && (evenAfterLoss || !lossNoticed)) host->ShowError(TranslateText(text));
  }
  void TellTrouble(const QString& translated) {
    if (host && !translated.isEmpty() && !lossNoticed) host->ShowError(translated);
  }
  // The camera the engine previews is still attached (as far as the system has said).
  bool CameraListed() const { return video && IsCaptureDeviceListed(video.get()); }
  void SetStatus(const QString& text) {
    if (host) host->SetStatusText(text);
  }
  void Repaint() {
    if (host) host->Repaint();
  }

  // The rate chosen for a recording is the recording's (and its snapshot clip's); the preview always
  // runs at the camera's own.
  double WantedRate(PipeKind kind) const {
    return applyFrameRate && kind != PipeKind::Preview ? frameRate : format.frameRate;
  }

  void Watch(Slot& slot) {
    if (!slot.pipe || !slot.pipe->bus) return;
    slot.watch = BusWatch(slot.pipe->bus.get(), [this] { HandleBusReadable(); });
  }

  PipePtr Build(PipeKind kind, const QString& file, QString& why) {
    PipelinePlan plan;
    plan.video = video.get();
    plan.audio = kind == PipeKind::Record && wantAudio ? audio.get() : nullptr;
    plan.format = format;
    plan.rate = WantedRate(kind);
    PipePtr p = BuildPipeline(kind, plan, file, why);
    if (!p) return p;
    p->shared->context = context.get();
    p->shared->onFrame = [this](PipelineShared& s) {
      if (host && active.pipe && active.pipe->shared.get() == &s) host->PreviewFrameReady();
    };
    return p;
  }

  // ----- the engine's steps -----

  void DropPipeline() {
    active.reset();
    ++generation;
  }

  void DismantleGraph() {
    DropPipeline();
    flags.previewGraphBuilt = flags.previewing = flags.recording = false;
    if (!flags.finalising) flags.recordGraphBuilt = false;
    Check();
  }

  bool AssemblePreviewGraph() {
    if (flags.previewGraphBuilt) return true;
    if (!EngineFlags::CanAssemble(flags, videoSource, wantAudio, audioSource)) return false;
    if (flags.recordGraphBuilt) DismantleGraph();
    QString why;
    PipePtr p = Build(PipeKind::Preview, QString(), why);
    if (!p) return false;
    active.pipe = std::move(p);
    Watch(active);
    ++generation;
    flags.previewGraphBuilt = true;
    Check();
    return true;
  }

  bool RunPreview() {
    if (flags.previewing) return true;
    if (!flags.previewGraphBuilt || !active.pipe) return false;
    if (!Play(*active.pipe)) return false;
    flags.previewing = true;
    // Cameras forget their controls when replugged or re-enumerated: the user's values go back now.
    ApplyRememberedControls(video.get());
    Check();
    return true;
  }

  bool HaltPreview() {
    if (!flags.previewing) return false;
    if (active.pipe) Halt(*active.pipe);
    flags.previewing = false;
    Check();
    Repaint();
    return true;
  }

  // Brings the preview back after a recording or a failed start; false when it cannot run.
  bool RestorePreview() {
    if (flags.previewing) return true;
    if (lossNoticed) return false;
    if (flags.finalising) {
      restoreAfterFinish = true;
      return true;
    }
    if (flags.recordGraphBuilt) DismantleGraph();
    return AssemblePreviewGraph() && RunPreview();
  }

  void ReleaseCaptureFilters() { videoSource = audioSource = false; }

  bool CreateCaptureFilters() {
    ReleaseCaptureFilters();
    if (!video) return false;
    // A device that vanished gives no element: silently no source.
    GstRef<GstElement> probe = GstRef<GstElement>::Sink(gst_device_create_element(video.get(), nullptr));
    if (!probe) return false;
    videoSource = true;
    format = DefaultFormat(video.get());
    formatOnTrial.reset();
    audioRelevant = true;
    if (!audio) {
      wantAudio = false;
    } else {
      GstRef<GstElement> a = GstRef<GstElement>::Sink(gst_device_create_element(audio.get(), nullptr));
      if (!a) {
        wantAudio = false;
        ShowEngineError(QStringLiteral("Cannot create audio capture filter"));
      } else {
        audioSource = true;
      }
    }
    return true;
  }

  // The figures describe the file: the frames that reached it (not the camera's, which at a low rate
  // are several times as many, nor one still on its way when the recording stopped) and their bytes,
  // over the recording's time from its start to its stop. Drops are the camera's (gaps in its frame
  // numbers) and the writer's (frames the recording branch let go).
  void UpdateRecordStatus(bool final, const PipePtr& pipe) {
    if (!pipe) return;
    const RecordingFigures f = ReadRecordingFigures(*pipe);
    if (!f.countable) {
      SetStatus(QString::fromLatin1(kNoCaptureInformation));
      return;
    }
    if (!final) {
      SetStatus(LiveStatisticsText(f.frames, f.dropped, NowMs() - startTick));
      return;
    }
    const QString figures =
        FinalStatisticsText(f.frames, f.dropped, stopTick - startTick, f.frames ? double(f.bytes) / double(f.frames) : 0.0);
    SetStatus(figures);
    if (host) host->RecordingFinished(figures);
  }

  bool AssembleRecordGraph(PipeKind kind) {
    if (flags.recordGraphBuilt) return !flags.finalising;
    if (flags.recording || flags.previewing || flags.finalising || !videoSource || (wantAudio && !audioSource))
      return false;
    if (recordFile.isEmpty()) return false;
    if (flags.previewGraphBuilt) DismantleGraph();
    QString why;
    // Before the file sink opens (and truncates) the file: what is there now is set aside.
    auto target = std::make_unique<RecordingTarget>(recordFile);
    PipePtr p = Build(kind, recordFile, why);
    if (!p) {
      if (kind == PipeKind::Record) ShowEngineError(why);
      return false;
    }
    p->target = std::move(target);
    // The file sink opens its file on the way to READY: an unwritable target shows here.
    if (gst_element_set_state(p->bin.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
      const QString cause = StartFailureCause(*p);
      p.reset();
      if (kind == PipeKind::Record) {
        // A camera pulled since the dialog opened fails here too: that is its loss, not a failed file.
        if (!CameraListed()) AsEventPass([this] { DeviceLost(); });
        else ShowEngineError(cause);
      }
      return false;
    }
    active.pipe = std::move(p);
    Watch(active);
    ++generation;
    flags.recordGraphBuilt = true;
    Check();
    return true;
  }

  // A failed start of a recording: the pipeline goes, the preview comes back, one message.
  void FailedStart(const QString& cause) {
    DismantleGraph();
    RestorePreview();
    if (!cause.isEmpty()) ShowEngineError(cause);
    Repaint();
  }

  // Hands the running recording (or clip) to a finaliser: the engine keeps it as `finishing` and
  // takes no new work until the worker reports that the pipeline is down.
  void StartFinishing(const QString& clipPath = QString(), const QString& bmpPath = QString()) {
    finishing.reset();
    finishing.pipe = std::move(active.pipe);
    active.reset();
    ++generation;
    if (finishing.pipe) {
      std::lock_guard lock(finishing.pipe->shared->mutex);
      finishing.pipe->shared->counting = false;
    }
    Watch(finishing);
    flags.recording = flags.previewing = flags.previewGraphBuilt = false;
    flags.recordGraphBuilt = flags.finalising = finishing.pipe != nullptr;
    diskFullWhileFinishing = false;
    Check();
    if (finishing.pipe) StartFinaliser(finishing.pipe, clipPath, bmpPath);
  }

  // The worker finished with the file: statistics and, when it failed, why.
  void OnFinalised(bool ok) {
    if (!finishing.pipe) return;
    if (finishing.pipe->kind == PipeKind::Record) {
      UpdateRecordStatus(true, finishing.pipe);
      QString message = std::exchange(messageAfterFinish, QString());
      if (diskFullWhileFinishing && message.isEmpty())
        message = TranslateText(QStringLiteral("Cannot capture file.Insufficient disk space available")) +
                  QLatin1Char('\n') + TranslateText(QStringLiteral("The clip was saved up to this point."));
      if (!ok) {
        const QString incomplete = TranslateText(QStringLiteral("The recording could not be finished: the clip may be incomplete."));
        message = message.isEmpty() ? incomplete : message + QLatin1Char('\n') + incomplete;
      }
      if (!message.isEmpty() && host) host->ShowError(message);
    }
  }

  // The worker took the pipeline down: the engine is free again.
  void OnReleased(SnapshotResult snapshot) {
    if (!finishing.pipe) return;
    const PipeKind kind = finishing.pipe->kind;
    finishing.reset();
    flags.finalising = false;
    flags.recordGraphBuilt = false;
    ++generation;
    Check();
    if (kind == PipeKind::Clip) ReportSnapshot(snapshot);
    if (std::exchange(restoreAfterFinish, false) && open && videoSource) {
      if (!(AssemblePreviewGraph() && RunPreview())) PreviewFailed();
    }
    Repaint();
  }

  void ReportSnapshot(SnapshotResult r) { SetStatus(SnapshotStatusText(r, QFileInfo(snapshotFile).fileName())); }

  bool HaltRecording() {
    if (!flags.recording) return false;
    stopTick = NowMs();
    if (host) host->StopTimer(kRecordTimerId);
    SetStatus(TranslateText(QStringLiteral("Stopping capture...")));
    StartFinishing();
    Repaint();
    return true;
  }

  bool EndRecording() {
    const bool stopped = HaltRecording();
    if (flags.finalising) {
      restoreAfterFinish = true;
      return true;
    }
    if (flags.recordGraphBuilt) DismantleGraph();
    const bool ok = AssemblePreviewGraph() && RunPreview();
    Repaint();
    (void)stopped;
    return ok;
  }

  // ----- graph events -----

  void DeviceLost() {
    if (!open) return;
    lossNoticed = true;
    EndDoubt();
    HaltRecording();  // the file is finalised in the background
    restoreAfterFinish = false;
    if (finishing.pipe) {
      std::lock_guard lock(finishing.pipe->shared->mutex);
      finishing.pipe->shared->abandon = true;
      finishing.pipe->shared->changed.notify_all();
    }
    HaltPreview();
    // A pipeline that is not previewing (one waiting at the start prompt) still holds the camera,
    // and the caller may hold the pipeline for a while yet: it lets go of the device now.
    if (active.pipe) Halt(*active.pipe);
    DismantleGraph();
    // The device is gone: later reports of the same loss (bus, monitor, watchdog) find nothing to do.
    ReleaseCaptureFilters();
    video.reset();
    audio.reset();
    // The view hears of the loss before the box runs its loop: what it has open for the camera goes
    // first, and a camera that comes back while the box is open finds the loss already known.
    if (host && !std::exchange(lossTold, true)) host->CaptureDeviceLost();
    ShowEngineError(QStringLiteral("Stopping Capture (Device Lost)"), true);
    if (open && host) host->TogglePreview();
  }

  void PreviewFailed() {
    ShowEngineError(QStringLiteral("Cannot start the camera preview"));
    Repaint();
  }

  // Messages of the pipeline whose file is being finalised: a full disk is remembered for the final
  // message; the worker's reports end the finalising.
  void HandleFinishingEvents() {
    PipePtr p = finishing.pipe;
    std::vector<GstMessagePtr> messages;
    while (GstMessagePtr msg{gst_bus_pop(p->bus.get())}) messages.push_back(std::move(msg));
    for (const GstMessagePtr& m : messages) {
      if (finishing.pipe != p) return;
      if (Classify(*p, m.get()) == Trouble::DiskFull) diskFullWhileFinishing = true;
      const std::optional<FinaliserReport> report = ReadFinaliserReport(m.get());
      if (report && report->released) OnReleased(report->snapshot);
      else if (report) OnFinalised(report->ok);
    }
  }

  // The source failed (an error, or no first frame in time): the recording ends and is saved, the
  // preview comes back once, or in the old format when a new one never ran; a second failure in a
  // row gives up with a message.
  void SourceTrouble(Trouble worst, bool sawFrame) {
    const bool wasRecording = flags.recording;
    const bool wasStarting = flags.recordGraphBuilt && !flags.recording && !flags.finalising;
    QString message;
    if (worst == Trouble::DiskFull) {
      message = TranslateText(QStringLiteral("Cannot capture file.Insufficient disk space available"));
      if (wasRecording) message += QLatin1Char('\n') + TranslateText(QStringLiteral("The clip was saved up to this point."));
    } else if (worst == Trouble::MicrophoneLost) {
      wantAudio = false;
      audioSource = false;
      message = TranslateText(wasRecording ? QStringLiteral("The microphone stopped; the recording was ended and saved.")
                                           : QStringLiteral("Cannot start the microphone"));
    } else if (wasStarting) {
      message = TranslateText(QStringLiteral("Cannot start the recording"));
    }
    if (wasRecording) {
      // The message waits for the finalised file; the preview comes back after it.
      messageAfterFinish = message;
      HaltRecording();
      restoreAfterFinish = true;
      formatOnTrial.reset();
      failedStarts = 0;
      Repaint();
      return;
    }
    HaltPreview();
    // A pipeline that is not previewing (one waiting at the start prompt) still holds the camera,
    // and the caller may hold the pipeline for a while yet: it lets go of the device now.
    if (active.pipe) Halt(*active.pipe);
    DismantleGraph();
    // A new format that never ran goes back to the old one, silently.
    if (!sawFrame && formatOnTrial) {
      format = *std::exchange(formatOnTrial, std::nullopt);
      if (!RestorePreview()) PreviewFailed();
    } else {
      failedStarts = sawFrame ? 0 : failedStarts + 1;
      if (failedStarts >= 2 || !RestorePreview()) {
        DismantleGraph();
        TellTrouble(message);
        PreviewFailed();
        Repaint();
        return;
      }
    }
    TellTrouble(message);
    Repaint();
  }

  void HandleGraphEventsNow() {
    if (finishing.pipe) HandleFinishingEvents();
    if (!active.pipe) return;
    PipePtr p = active.pipe;
    std::vector<GstMessagePtr> messages;
    while (GstMessagePtr msg{gst_bus_pop(p->bus.get())}) messages.push_back(std::move(msg));
    Trouble worst = Trouble::None;
    bool cameraMayBeBehind = false;
    for (const GstMessagePtr& m : messages) {
      const Trouble t = Classify(*p, m.get());
      cameraMayBeBehind = cameraMayBeBehind || CameraMayBeBehind(t);
      if (TroubleWeight(t) > TroubleWeight(worst)) worst = t;
      if (t == Trouble::DeviceLost) break;
    }
    if (worst == Trouble::None) return;
    // Whatever failed, a camera that is no longer attached is the cause, and its loss the one message.
    if (worst == Trouble::DeviceLost || (worst != Trouble::DiskFull && video && !CameraListed())) {
      DeviceLost();
      return;
    }
    if (cameraMayBeBehind && worst != Trouble::DiskFull) {
      // The system may not have said yet that the camera went: its own error, its removal or its next
      // frames decide.
      HoldInDoubt(p, worst);
      return;
    }
    EndDoubt();
    SourceTrouble(worst, p->sawFrame());
  }

  void HoldInDoubt(const PipePtr& p, Trouble t) {
    if (doubt && doubt->pipe.lock() == p) {
      if (TroubleWeight(t) > TroubleWeight(doubt->worst)) doubt->worst = t;
      return;
    }
    doubt = Impl::Doubt{p, t, p->shared->sourceBuffers.load(), NowMs()};
    if (!doubtTimer && QCoreApplication::instance()) {
      doubtTimer = std::make_unique<QTimer>();
      Impl* self = this;
      QObject::connect(doubtTimer.get(), &QTimer::timeout, [self] { self->OnDoubtTick(); });
    }
    if (doubtTimer) doubtTimer->start(kDoubtTickMs);
  }

  void EndDoubt() {
    doubt.reset();
    if (doubtTimer) doubtTimer->stop();
  }

  void OnDoubtTick() {
    const PipePtr p = doubt ? doubt->pipe.lock() : nullptr;
    if (!doubt || !open || !p || p != active.pipe) {
      EndDoubt();
      return;
    }
    if (handlingEvents) return;  // a box of the engine is open; the doubt waits for it
    // What the bus holds may settle it (the camera's own error).
    if (p->bus && gst_bus_have_pending(p->bus.get())) {
      HandleGraphEvents();
      if (!doubt) return;
    }
    ResolveDoubt(false);
  }

  // Settles the doubt when the camera has shown which it is, or at once with `now` (the start prompt
  // was answered: the clip starts on what is known). False while it stays undecided.
  bool ResolveDoubt(bool now) {
    PipePtr p = doubt ? doubt->pipe.lock() : nullptr;
    if (!p || p != active.pipe) {
      EndDoubt();
      return true;
    }
    const CameraDoubt verdict = JudgeCameraDoubt(CameraListed(), p->shared->sourceBuffers.load() - doubt->framesAt,
                                                 NowMs() - doubt->sinceMs);
    if (verdict == CameraDoubt::Undecided && !now) return false;
    const Trouble worst = doubt->worst;
    const bool sawFrame = p->sawFrame();
    EndDoubt();
    AsEventPass([&] {
      if (verdict == CameraDoubt::Lost) DeviceLost();
      else SourceTrouble(worst, sawFrame);
    });
    return true;
  }

  // Runs `step` as the handling of graph events does: a box it opens holds back what the bus, the
  // device monitor and the watchdog report meanwhile.
  template <typename Step>
  void AsEventPass(Step step) {
    const bool outer = std::exchange(handlingEvents, true);
    step();
    handlingEvents = outer;
    if (!outer)
      for (Slot* s : {&active, &finishing})
        s->watch.SetEnabled(true);
  }

  bool HandleGraphEvents() {
    if (!(active.pipe && active.pipe->bus) && !(finishing.pipe && finishing.pipe->bus)) return false;
    if (handlingEvents) return true;
    handlingEvents = true;
    HandleGraphEventsNow();
    handlingEvents = false;
    for (Slot* s : {&active, &finishing})
      s->watch.SetEnabled(true);
    return true;
  }

  void HandleBusReadable() {
    if (handlingEvents) {
      // A box of the outer pass is open: stay quiet until it has finished.
      for (Slot* s : {&active, &finishing})
        s->watch.SetEnabled(false);
      return;
    }
    HandleGraphEvents();
  }

  // Looks at the source only: a slow writer never stops the camera's thread (its queue drops), so
  // silence here is the camera's.
  void OnWatchdog() {
    if (!open || !active.pipe || handlingEvents || !active.pipe->playing) return;
    if (!(flags.previewing || flags.recording)) return;
    const SourceWatch verdict = WatchSource(NowMs(), active.pipe->playingSinceMs, active.pipe->shared->lastSourceBufferMs);
    if (verdict == SourceWatch::Fine) return;
    handlingEvents = true;
    if (verdict == SourceWatch::Silent) DeviceLost();
    else SourceTrouble(Trouble::ErrorAbort, false);
    handlingEvents = false;
  }

  void OnDeviceRemoved(GstDevice* device) {
    if (!open || !video || device != video.get()) return;
    // Handled from the event loop: the monitor may report this while the engine itself is busy.
    GstRef<GstDevice> gone = GstRef<GstDevice>::Share(device);
    QMetaObject::invokeMethod(
        context.get(),
        [this, gone] {
          if (!open || video.get() != gone.get()) return;
          if (handlingEvents) {
            // A box of the engine is open and its step still runs. The view hears of the loss now: it
            // closes that box (whatever it said is explained by the loss, and no longer true once the
            // camera is back) and knows the camera's return for one. The loss box follows the step.
            lossNoticed = true;
            if (host && !std::exchange(lossTold, true)) host->CaptureDeviceLost();
            QTimer::singleShot(50, context.get(), [this, gone] { OnDeviceRemoved(gone.get()); });
            return;
          }
          AsEventPass([this] { DeviceLost(); });
        },
        Qt::QueuedConnection);
  }
};

// ----- public operations -----

CaptureEngine::CaptureEngine() : d(std::make_unique<Impl>()) {}

CaptureEngine::~CaptureEngine() { CloseCaptureEngine(); }

void CaptureEngine::OpenCaptureEngine(CaptureHost* host, const QRect& cameraRect) {
  if (d->open) CloseCaptureEngine();
  SourcePagesHook hook = std::move(d->sourcePagesHook);
  // Nothing of an earlier opening survives: frame rate, audio, formats and counters start afresh.
  d = std::make_unique<Impl>();
  d->sourcePagesHook = std::move(hook);
  d->open = true;
  d->host = host;
  d->cameraRect = cameraRect;
  Impl* impl = d.get();
  d->removedHandler = AddDeviceRemovedHandler([impl](GstDevice* device) { impl->OnDeviceRemoved(device); });
  EnumerateCaptureDevices(d->videoDevices, d->audioDevices);
  d->wantAudio = true;
  d->frameRate = 8.0;
  d->useTimeLimit = false;
  d->timeLimit = 15;
  if (QCoreApplication::instance()) {
    d->watchdog = std::make_unique<QTimer>();
    QObject::connect(d->watchdog.get(), &QTimer::timeout, [impl] { impl->OnWatchdog(); });
    d->watchdog->start(kWatchdogPeriodMs);
  }
  SelectCaptureDevices();
  d->Check();
}

void CaptureEngine::CloseCaptureEngine() {
  if (!d->open) return;
  d->HaltPreview();
  d->HaltRecording();  // finalised in the background
  d->restoreAfterFinish = false;
  d->DismantleGraph();
  // A finalising file goes on without the engine; its worker frees the pipeline. Its report will
  // find no engine to give the final figures to (and frames still queued for the file are not in
  // them yet), so the line says only that the recording stopped: otherwise it would say "Stopping
  // capture..." for good.
  if (d->finishing.pipe) {
    if (d->finishing.pipe->kind == PipeKind::Record) d->SetStatus(TranslateText(QStringLiteral("Recording stopped")));
    std::lock_guard lock(d->finishing.pipe->shared->mutex);
    d->finishing.pipe->shared->abandon = true;
    d->finishing.pipe->shared->changed.notify_all();
  }
  d->finishing.reset();
  d->flags = EngineFlags{};
  d->ReleaseCaptureFilters();
  d->video.reset();
  d->audio.reset();
  d->videoDevices.clear();
  d->audioDevices.clear();
  d->watchdog.reset();
  RemoveDeviceRemovedHandler(std::exchange(d->removedHandler, 0));
  d->host = nullptr;
  d->open = false;
  d->escapePressed = false;
  d->Check();
}

bool CaptureEngine::IsOpen() const { return d->open; }
CaptureHost* CaptureEngine::host() const { return d->open ? d->host : nullptr; }
GstDevice* CaptureEngine::CurrentVideoDevice() const { return d->video.get(); }
GstDevice* CaptureEngine::CurrentAudioDevice() const { return d->audio.get(); }

bool CaptureEngine::SetCaptureDevices(GstDevice* video, GstDevice* audio) {
  if (!d->open) return false;
  if (video == d->video.get() && audio == d->audio.get()) return true;
  if (d->flags.recording || d->flags.finalising) return false;
  if (video != d->video.get()) d->lossNoticed = d->lossTold = false;
  d->video = GstRef<GstDevice>::Share(video);
  d->audio = GstRef<GstDevice>::Share(audio);
  d->HaltPreview();
  if (d->flags.graphBuilt()) d->DismantleGraph();
  d->ReleaseCaptureFilters();
  d->CreateCaptureFilters();
  return d->AssemblePreviewGraph() && d->RunPreview();
}

void CaptureEngine::SelectCaptureDevices() {
  const QString wantedVideo = GetProfileString(QStringLiteral("CAPTURE_DEVICE"), QStringLiteral("Video"));
  bool videoByName = false;
  const int chosen = ChooseVideoDevice(d->videoDevices, wantedVideo, &videoByName);
  GstDevice* video = chosen >= 0 ? d->videoDevices[size_t(chosen)].device.get() : nullptr;
  GstDevice* audio = ChooseAudioDevice(d->audioDevices, video, videoByName);
  d->videoByName = videoByName;
  d->microphoneExpected = audio != nullptr;
  SetCaptureDevices(video, audio);
}

void CaptureEngine::ApplyStreamFormat(const StreamFormat& format) {
  if (!d->open || !d->videoSource || d->flags.recording || d->flags.finalising) return;
  if (!FormatAcceptable(d->video.get(), format)) {
    // Refused: the preview stays (or comes back) as it was.
    if (!d->flags.previewing) d->RestorePreview();
    return;
  }
  d->HaltPreview();
  if (d->flags.graphBuilt()) d->DismantleGraph();
  d->formatOnTrial = d->format;
  d->format = format;
  d->failedStarts = 0;
  if (!(d->AssemblePreviewGraph() && d->RunPreview())) {
    d->format = *std::exchange(d->formatOnTrial, std::nullopt);
    d->DismantleGraph();
    d->RestorePreview();
  }
  d->Repaint();
}

bool CaptureEngine::GetCurrentStreamFormat(StreamFormat& format) const {
  if (!d->open || !d->videoSource) return false;
  format = d->format;  // the preview's: a recording's rate is not the camera's format
  return true;
}

void CaptureEngine::ShowSourcePages(QWidget* owner) {
  if (!d->open || !d->video || !d->sourcePagesHook) return;
  GstRef<GstDevice> device = d->video;
  // A copy: the dialog runs a nested loop, in which the engine may be closed and reopened.
  const SourcePagesHook hook = d->sourcePagesHook;
  hook(owner, device.get());
}

void CaptureEngine::SetSourcePagesHook(SourcePagesHook hook) { d->sourcePagesHook = std::move(hook); }

bool CaptureEngine::HandleGraphEvents() { return d->HandleGraphEvents(); }

bool CaptureEngine::RecordToFile(const QString& path, int framesPerSecond, bool limited, int limitSeconds) {
  if (!d->open || d->flags.recording || d->flags.finalising) return false;
  d->recordFile = path;
  d->useTimeLimit = limited;
  d->applyFrameRate = true;
  d->frameRate = framesPerSecond;
  d->timeLimit = limitSeconds;
  d->promptNote.clear();
  if (!d->ChooseMicrophoneForRecording())
    d->promptNote = TranslateText(QStringLiteral("No microphone is attached: this clip is recorded without sound."));
  d->HaltPreview();
  if (d->flags.previewGraphBuilt) d->DismantleGraph();
  const uint64_t opening = d->opening;
  if (!d->AssembleRecordGraph(PipeKind::Record)) {
    // Unless the camera's loss has closed (or replaced) the engine meanwhile.
    if (d->opening == opening && d->open) {
      d->RestorePreview();
      d->Repaint();
    }
    return false;
  }
  return RunRecording();
}

bool CaptureEngine::RunRecording() {
  Impl& e = *d;
  if (e.flags.recording) return true;
  if (e.flags.finalising) return false;
  if (e.flags.previewing) e.HaltPreview();
  if (!e.flags.recordGraphBuilt || !e.active.pipe) return false;
  PipePtr p = e.active.pipe;
  if (!Play(*p)) {
    if (!e.CameraListed()) e.AsEventPass([&e] { e.DeviceLost(); });
    else e.FailedStart(StartFailureCause(*p));
    return false;
  }
  const uint64_t generation = e.generation, opening = e.opening;
  CaptureHost* host = e.host;
  QString prompt = TranslateText(QStringLiteral("Press OK to start capture image!"));
  if (const QString note = std::exchange(e.promptNote, QString()); !note.isEmpty()) prompt = note + QLatin1Char('\n') + prompt;
  const bool ok = !host || host->ConfirmStart(prompt);
  // Taken over while the prompt was open (device lost, error, engine closed or reopened).
  if (d->opening != opening || !d->open || generation != d->generation || !d->flags.recordGraphBuilt) return false;
  if (!ok) {
    Halt(*p);
    e.DismantleGraph();
    e.RestorePreview();
    e.Repaint();
    return false;
  }
  // The camera may have gone while the prompt was open with nothing of it read yet (the OK came in
  // the same turn of the event loop as the pull, or a box of the engine held the news back): the clip
  // starts only on a camera that is still there. What the bus holds is read first, a failure still in
  // doubt is settled on what is known now, and the camera must still be listed.
  auto overtaken = [&] {
    return d->opening != opening || !d->open || generation != d->generation || !d->flags.recordGraphBuilt;
  };
  if (p->bus && gst_bus_have_pending(p->bus.get())) {
    e.HandleGraphEvents();
    if (overtaken()) return false;
  }
  if (e.doubt && e.doubt->pipe.lock() == p) {
    e.ResolveDoubt(true);
    return false;
  }
  if (!e.CameraListed()) {
    e.AsEventPass([&e] { e.DeviceLost(); });
    return false;
  }
  OpenRecordingValves(*p);
  e.freeSpace.Reset();
  e.startTick = NowMs();
  if (e.host) e.host->StartTimer(kRecordTimerId, kRecordTimerMs);
  e.flags.recording = true;
  e.Check();
  return true;
}

bool CaptureEngine::HaltRecording() { return d->HaltRecording(); }

bool CaptureEngine::EndRecording() { return d->EndRecording(); }

void CaptureEngine::RecordingTick() {
  Impl& e = *d;
  if (!e.flags.recording) return;
  // Trouble already reported (a full disk) is handled first, so its stop says what happened.
  if (e.active.pipe && e.active.pipe->bus && gst_bus_have_pending(e.active.pipe->bus.get())) {
    e.HandleGraphEvents();
    if (!e.flags.recording) return;
  }
  e.UpdateRecordStatus(false, e.active.pipe);
  const int64_t elapsed = NowMs() - e.startTick;
  if (e.useTimeLimit && TimeLimitReached(elapsed, e.timeLimit)) {
    e.EndRecording();
    return;
  }
  // Raw video fills a disk fast: stop while five seconds of the measured rate still fit, and say why.
  // The free space is the latest reading a worker brought back (at most a second old).
  const std::optional<uint64_t> free = e.freeSpace.Latest(e.recordFile, NowMs());
  const uint64_t written = ReadRecordingFigures(*e.active.pipe).fileBytes;
  if (elapsed >= 500 && DiskMarginReached(free, double(written) * 1000.0 / double(elapsed))) {
    e.messageAfterFinish = TranslateText(QStringLiteral("Cannot capture file.Insufficient disk space available")) +
                           QLatin1Char('\n') + TranslateText(QStringLiteral("The clip was saved up to this point."));
    e.EndRecording();
  }
}

void CaptureEngine::NoteEscapeKeyPressed() { d->escapePressed = true; }

bool CaptureEngine::CheckEscapeKey() {
  const bool pressed = std::exchange(d->escapePressed, false);
  if (pressed && d->flags.recording) {
    d->EndRecording();
    return true;
  }
  return false;
}

bool CaptureEngine::TakeSnapshot(const QString& bmpPath) {
  Impl& e = *d;
  if (!e.open || e.flags.recording || e.flags.finalising) return false;
  e.snapshotFile = bmpPath;
  const SnapshotResult r =
      e.flags.previewing && e.active.pipe ? GrabPreviewFrame(*e.active.pipe, bmpPath) : SnapshotResult::NoPicture;
  if (r == SnapshotResult::NoPicture) return SnapshotViaClip(bmpPath);
  e.ReportSnapshot(r);
  return r == SnapshotResult::Written;
}

bool CaptureEngine::SnapshotViaClip(const QString& bmpPath) {
  Impl& e = *d;
  if (!e.open || !e.videoSource || e.flags.recording || e.flags.finalising) return false;
  e.snapshotFile = bmpPath;
  e.HaltPreview();
  if (e.flags.previewGraphBuilt) e.DismantleGraph();
  QDir().mkpath(WorkFolder());
  const QString clip = JoinPath(WorkFolder(), QStringLiteral("CAPTURE.AVI"));
  e.recordFile = clip;
  if (!e.AssembleRecordGraph(PipeKind::Clip) || !Play(*e.active.pipe)) {
    e.DismantleGraph();
    e.RestorePreview();
    e.ReportSnapshot(SnapshotResult::NoPicture);
    e.Repaint();
    return false;
  }
  // The clip's frame is awaited, the file finalised and decoded by a worker; the status line tells
  // the result and the preview comes back when it is done.
  e.StartFinishing(clip, bmpPath);
  e.restoreAfterFinish = true;
  e.Repaint();
  return true;
}

bool CaptureEngine::IsRecording() const { return d->flags.recording; }
bool CaptureEngine::IsFinalising() const { return d->flags.finalising; }
bool CaptureEngine::IsGraphBuilt() const { return d->flags.graphBuilt(); }
EngineFlags CaptureEngine::flags() const { return d->flags; }
bool CaptureEngine::applyFrameRate() const { return d->applyFrameRate; }
double CaptureEngine::frameRate() const { return d->frameRate; }
bool CaptureEngine::wantAudio() const { return d->wantAudio; }

QRect PlaceVideoWindow(const QRect& cameraRect, const QSize& nativeSize) {
  const int rw = cameraRect.width(), rh = cameraRect.height();
  const int w = std::min(rw, nativeSize.width()), h = std::min(rh, nativeSize.height());
  return QRect(cameraRect.left() + (rw - w) / 2, cameraRect.top() + (rh - h) / 2, w, h);
}

QRect CaptureEngine::CurrentVideoRect() const {
  if (!d->open || !d->videoSource) return QRect();
  return PlaceVideoWindow(d->cameraRect, QSize(d->format.width, d->format.height));
}

PreviewFrame CaptureEngine::NewestPreviewFrame() const {
  return d->active.pipe ? NewestPreviewFrameOf(*d->active.pipe) : PreviewFrame{};
}

int CaptureEngine::LivePipelines() { return LivePipelineCount(); }

int CaptureEngine::StopAllRecordings() {
  int stopped = 0;
  // A copy: a host called on the way may close or open an engine.
  const std::set<Impl*> engines = Impl::OpenEngines();
  for (Impl* impl : engines)
    if (Impl::OpenEngines().count(impl) && impl->flags.recording) {
      impl->restoreAfterFinish = false;
      stopped += impl->HaltRecording() ? 1 : 0;
    }
  return stopped;
}

bool CaptureEngine::FinaliseRecordingsNow(int ms) {
  StopAllRecordings();
  return WaitForFinalisers(ms);
}

int CaptureEngine::PendingFinalisers() { return PendingFinaliserCount(); }

bool CaptureEngine::WaitForFinalisers(int ms) { return WaitForAllFinalisers(ms); }

void CaptureEngine::SetFileSinkHookForTesting(FileSinkHook hook) { SetFileSinkHook(std::move(hook)); }

}  // namespace tarsel
