#include "capture/ui/live_view.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTimerEvent>

#include "capture/ui/capture_dialogs.h"
#include "capture/devices/device_discovery.h"
#include "capture/engine/camera_choice.h"
#include "platform/free_space.h"
#include "platform/message_box.h"
#include "platform/modal.h"
#include "platform/numbering.h"
#include "platform/paths.h"
#include "platform/platform_family.h"
#include "skin/drawing.h"
#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "skin/skin_button.h"
#include "skin/skin_label.h"
#include "skin/translate.h"
#include "usbcam/usbcam.h"

namespace tarsel {
namespace {

std::function<void(QWidget*)>& OpenedHook() {
  static std::function<void(QWidget*)> hook;
  return hook;
}

CLiveView::DialogRunner& Runner() {
  static CLiveView::DialogRunner runner;
  return runner;
}
CLiveView::FreeSpaceProbe& SpaceProbe() {
  static CLiveView::FreeSpaceProbe probe;
  return probe;
}
int g_flickerWaitMs = 0;
int g_driverPollMs = 0;

// Kept across views: the next preview-on of any live view starts in it.
std::optional<StreamFormat>& Saved() {
  static std::optional<StreamFormat> saved;
  return saved;
}

}  // namespace

std::optional<bool> LiveCommandEnabled(int id, bool recording, bool graphBuilt, bool settingsPending, bool waiting,
                                       bool finalising) {
  if (finalising) {
    switch (id) {
      case kIdLiveRecord:
      case kIdLiveSnapshot:
      case kIdLiveFormat:
      case kIdLiveSource:
      case kIdLiveStopRecord:
      case kIdLiveSetting:
      case kIdLivePreview:
        return false;
      default:
        break;
    }
  }
  switch (id) {
    case kIdHidden:
    case kIdClose:
    case kIdLogo:
      return !recording;
    case kIdLiveRecord:
    case kIdLiveSnapshot:
    case kIdLiveFormat:
    case kIdLiveSource:
      return !recording && graphBuilt && !waiting;
    case kIdLiveStopRecord:
      return recording && graphBuilt;
    case kIdLiveSetting:
      return !settingsPending && graphBuilt && !waiting;
    case kIdLivePreview:
      // Disabled only while the camera is waited for after the flicker command (and while a file is
      // finalised, above). Enabled again as soon as that is over: left alone, it would stay disabled,
      // and it is the one way back to a preview the engine did not reopen by itself.
      return !waiting;
    default:
      return std::nullopt;
  }
}

void SetLiveViewOpenedHook(std::function<void(QWidget* view)> hook) { OpenedHook() = std::move(hook); }

bool DiskWatchStops(int32_t startFreeMB, std::optional<int32_t> freeMB) {
  if (!freeMB) return true;  // the target went away: stop while the file can still be finalised
  return int64_t{startFreeMB} - *freeMB > kMaxRecordShrinkMegabytes || *freeMB < kMinRecordMegabytes;
}

CLiveView::CLiveView(QWidget* parent) : CSkinView(parent), m_engine(MakeLiveEngine()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  // Dialogs are windows of their own whatever their parent: this one only ties those that need the
  // camera to the view, so they can be closed together when the camera goes and with the view.
  m_cameraDialogs = new QWidget(this);
  m_cameraDialogs->setObjectName(QStringLiteral("cameraDialogs"));
  m_cameraDialogs->setGeometry(0, 0, 0, 0);
  m_cameraDialogs->hide();
}

CLiveView::~CLiveView() { OnRetire(); }

void CLiveView::OnRetire() {
  m_retired = true;
  m_restartPending = false;
  // Whoever retires the view: what it opened is closed, so no loop of it outlives the view.
  RetireWidget(this);
  if (m_driverTimer) killTimer(m_driverTimer);
  m_driverTimer = 0;
  StopReturnPoll();
  m_engine->Close();  // a recording is finalised here
  m_engineActive = false;
  StopDiskWatch();
  for (int timer : std::as_const(m_engineTimers)) killTimer(timer);
  m_engineTimers.clear();
}

void CLiveView::OnInitialUpdate() {
  const QString background = GetProfileString(QStringLiteral("LIVE_VIEW"), QStringLiteral("Background"));
  if (!background.isEmpty()) {
    m_background = LoadSkinPicture(background);
    if (!m_background.isNull()) resize(m_background.size());
  }
  QRect rect;
  if (ParseRect(GetProfileString(QStringLiteral("LIVE_VIEW"), QStringLiteral("CameraRect")), rect)) m_cameraRect = rect;

  for (const LiveButtonSpec& spec : kLiveButtons) {
    auto button = std::make_unique<CSkinButton>();
    AddSkinButton(this, *button, spec.id, QString::fromLatin1(spec.section));
    m_buttons.push_back(std::move(button));
  }

  m_status = new CSkinLabel();
  m_status->Create(this, kLiveStatusLabelId);
  m_status->LoadSkin(QStringLiteral("TEXT_LIVE_STATUS"));
  m_status->setAlignment((m_status->alignment() & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft);
  m_status->setText(QString());

  if (OpenedHook()) OpenedHook()(this);
  m_engine->Open(this, m_cameraRect);
  m_settingsPending = false;
  Repaint();
}

std::optional<StreamFormat> CLiveView::SavedStreamFormat() { return Saved(); }
void CLiveView::ResetSavedStreamFormatForTesting() { Saved().reset(); }
void CLiveView::SetDialogRunnerForTesting(DialogRunner runner) { Runner() = std::move(runner); }
void CLiveView::SetFreeSpaceProbeForTesting(FreeSpaceProbe probe) { SpaceProbe() = std::move(probe); }
void CLiveView::SetWaitTimesForTesting(int flickerWaitMs, int driverPollMs) {
  g_flickerWaitMs = flickerWaitMs;
  g_driverPollMs = driverPollMs;
}

int CLiveView::RunDialog(QDialog& dialog) {
  if (Runner()) return Runner()(dialog);
  return ExecModal(dialog);
}

std::optional<int32_t> CLiveView::FreeMegabytesOf(const QString& path) const {
  if (SpaceProbe()) return SpaceProbe()(path);
  return FreeMegabytes(path);
}

void CLiveView::OnUpdateCommand(int id, CommandState& state) {
  const std::optional<bool> on =
      LiveCommandEnabled(id, m_engine->IsRecording(), m_engine->IsGraphBuilt(), m_settingsPending, waitingForCamera(),
                         m_engine->IsFinalising());
  if (on) state.Enable(*on);
}

bool CLiveView::OnCommand(int id) {
  // A command whose rule says no is dropped, as a disabled button would never have sent it.
  CommandState rule;
  OnUpdateCommand(id, rule);
  if (rule.ruled() && !rule.enabled()) return true;

  switch (id) {
    case kIdHidden:
      if (QWidget* frame = AppMainWindow()) frame->showMinimized();
      else window()->showMinimized();
      return true;
    case kIdClose:
      PostCommand(AppMainWindow(), kIdAppExit);
      return true;
    case kIdLogo:
      ShowAboutWindow(this);
      return true;
    case kIdLiveRecord:
      Record();
      return true;
    case kIdLiveSnapshot:
      Snapshot();
      return true;
    case kIdLiveFormat:
      ShowFormatSheet();
      return true;
    case kIdLiveSource:
      ShowSourcePages();
      return true;
    case kIdLiveStopRecord: {
      StopDiskWatch();
      const bool recording = m_engine->IsRecording();
      m_engine->EndRecording();
      // Said now; the final figures follow once the file is finalised (RecordingFinished).
      if (recording && m_status) m_status->Announce(TranslateText(QStringLiteral("Recording stopped")));
      Repaint();
      return true;
    }
    case kIdLivePreview:
      TogglePreview();
      m_previewOff = !m_engineActive;
      return true;
    case kIdLiveRestartPreview:
      RestartPreview();
      return true;
    case kIdLiveSetting:
      Settings();
      return true;
    default:
      return false;
  }
}

void CLiveView::TogglePreview() {
  if (m_retired) return;
  if (m_engineActive) {
    // What was opened for this camera does not outlive the engine that showed it.
    CloseCameraDialogs();
    if (m_engine->IsRecording()) {
      // The preview button stays usable while recording: the clip is finalised before the engine goes.
      StopDiskWatch();
      m_engine->EndRecording();
    }
    PostCommand(AppMainWindow(), kIdPreviewStopped);
    if (std::optional<StreamFormat> current = m_engine->CurrentStreamFormat()) Saved() = *current;
    m_engine->Close();
    m_engineActive = false;
  } else {
    m_engine->Open(this, m_cameraRect);
    if (Saved()) m_engine->ApplyStreamFormat(*Saved());
    m_engineActive = true;
    // Switched on while the camera is away: without this, an engine without a picture would wait
    // for nothing.
    ReportMissingCamera();
    Repaint();
  }
  m_settingsPending = false;
}

void CLiveView::RestartPreview() {
  if (m_retired) return;
  StopReturnPoll();
  if (m_previewOff) {
    // The user's off stands. The frame forgot that the preview stopped when it asked for this.
    PostCommand(AppMainWindow(), kIdPreviewStopped);
    return;
  }
  if (IsPcCameraPresent()) {
    BringPreviewBack();
    return;
  }
  // An engine box open now belongs to a step still running; the engine closes after it. An engine
  // that has no picture yet (switched on while the camera is away) stays open: it is what the user
  // asked for, and the search below brings its picture.
  if (m_engineActive && m_engineBoxes == 0 && m_engine->IsGraphBuilt()) TogglePreview();
  // The loss stays pending for the frame: its next device change tries again.
  PostCommand(AppMainWindow(), kIdCaptureDeviceLost);
  m_returnPollsLeft = kReturnPolls;
  m_returnTimer = startTimer(kReturnPollMs);
}

void CLiveView::BringPreviewBack() {
  if (m_engineBoxes > 0) {
    // Reopening would pull the engine from under the step that opened the box. The box (that the
    // camera was lost, most likely) is no longer true: it closes, and the restart follows it.
    m_restartPending = true;
    CloseCameraDialogs();
    return;
  }
  if (m_engineActive) TogglePreview();
  TogglePreview();
}

void CLiveView::CloseCameraDialogs() { CloseOwnedDialogs(m_cameraDialogs); }

void CLiveView::EngineBoxOpens() { ++m_engineBoxes; }

void CLiveView::EngineBoxClosed() {
  if (--m_engineBoxes > 0 || !m_restartPending) return;
  // Queued: the engine's step that asked for the box is still on the stack.
  QMetaObject::invokeMethod(this, &CLiveView::ResumeAfterEngineBoxes, Qt::QueuedConnection);
}

void CLiveView::ResumeAfterEngineBoxes() {
  if (m_retired || !m_restartPending || m_engineBoxes > 0) return;
  m_restartPending = false;
  RestartPreview();
}

void CLiveView::StopReturnPoll() {
  if (m_returnTimer) killTimer(m_returnTimer);
  m_returnTimer = 0;
  m_returnPollsLeft = 0;
}

void CLiveView::PollReturn() {
  if (m_previewOff || (m_engineActive && m_engine->IsGraphBuilt())) {
    StopReturnPoll();  // switched off by the user, or previewing again
    return;
  }
  if (IsPcCameraPresent()) {
    StopReturnPoll();
    PostCommand(AppMainWindow(), kIdCaptureDeviceBack);
    BringPreviewBack();
    return;
  }
  if (--m_returnPollsLeft <= 0) {
    // The box that tells of the loss is still open: the user has not taken the loss in yet, and a
    // camera plugged back before the answer must still close it and bring the preview back. The
    // search ends its last round after the box.
    if (m_engineBoxes > 0) {
      m_returnPollsLeft = 1;
      return;
    }
    StopReturnPoll();
    // The search is over, and with it the loss: left pending, the next device change of any USB
    // device (a memory stick) would restart, that is close, a preview the user switched on since.
    PostCommand(AppMainWindow(), kIdCaptureDeviceBack);
    // The frame forgot that the preview stopped when it asked for the restart: without this it
    // would wait for a preview that never comes instead of going back to the disk.
    PostCommand(AppMainWindow(), kIdPreviewStopped);
  }
}

void CLiveView::PreviewFrameReady() {
  const QRect video = m_engine->VideoRect();
  update(video.isEmpty() ? m_cameraRect : video);
}

void CLiveView::SetStatusText(const QString& text) {
  if (m_status) m_status->ShowStatus(text);
}

void CLiveView::RecordingFinished(const QString& figures) {
  if (!m_status) return;
  m_status->Announce(TranslateText(QStringLiteral("Recording stopped")) + QStringLiteral(": ") + figures);
  // Once read out, the line shows the figures alone again.
  m_status->ShowStatus(figures);
}

void CLiveView::CaptureDeviceLost() {
  // Their OK would do nothing now, and the camera's controls would drive whatever camera comes next
  // through the old binding. The box that tells of the loss follows.
  CloseCameraDialogs();
  PostCommand(AppMainWindow(), kIdCaptureDeviceLost);
}

// The engine's boxes carry the exclamation icon; they go when the camera comes back or the view goes.
void CLiveView::ShowError(const QString& text) {
  QPointer<CLiveView> self(this);
  // An error while the start prompt is open has ended that start: the prompt goes first, its OK
  // would start nothing.
  if (m_startPrompts > 0) CloseCameraDialogs();
  EngineBoxOpens();
  ShowMessageBox(m_cameraDialogs, text, QString(), MsgButtons::Ok, MsgIcon::Warning);
  if (!self) return;
  EngineBoxClosed();
  ReportMissingCamera();
}

void CLiveView::ReportMissingCamera() {
  // The engine gave up on a camera that is not there (a start it refused, a preview that would not
  // come back): the frame treats it as lost, so the camera's return brings the preview back.
  if (m_retired || !m_engineActive || m_engine->IsGraphBuilt() || IsPcCameraPresent()) return;
  PostCommand(AppMainWindow(), kIdCaptureDeviceLost);
}

// OK only: the prompt marks the moment the clip starts; it offers no way back. Closed because the
// camera or the view went, it answers no.
bool CLiveView::ConfirmStart(const QString& text) {
  QPointer<CLiveView> self(this);
  EngineBoxOpens();
  ++m_startPrompts;
  const bool ok = ShowMessageBox(m_cameraDialogs, text, QString(), MsgButtons::Ok, MsgIcon::Warning) == MsgResult::Ok;
  if (!self) return false;
  --m_startPrompts;
  EngineBoxClosed();
  return ok;
}

void CLiveView::StartTimer(int id, int periodMs) {
  StopTimer(id);
  m_engineTimers.insert(id, startTimer(periodMs));
}

void CLiveView::StopTimer(int id) {
  const auto it = m_engineTimers.find(id);
  if (it == m_engineTimers.end()) return;
  killTimer(it.value());
  m_engineTimers.erase(it);
}

void CLiveView::Record() {
  QPointer<CLiveView> self(this);
  CVideoRecordDlg dlg(m_cameraDialogs);
  const int result = RunDialog(dlg);
  if (!self || m_retired || result != QDialog::Accepted) return;
  // The engine may have gone while the dialog was open (camera pulled, preview switched off).
  if (!m_engine->IsGraphBuilt() || m_engine->IsRecording()) return;

  m_startFreeMB = 0;
  m_recordPath = dlg.fileName();
  const QString folder = QFileInfo(m_recordPath).absolutePath();
  const std::optional<int32_t> free = FreeMegabytesOf(m_recordPath);
  if (!free) {
    ShowMessageBox(this,
                   TranslateText(QStringLiteral("Cannot capture file.The folder does not exist or its free space cannot be read")),
                   QStringLiteral("Error"), MsgButtons::Ok);
  } else if (!QFileInfo(folder).isWritable()) {
    ShowMessageBox(this, TranslateText(QStringLiteral("Cannot capture file.The folder cannot be written")),
                   QStringLiteral("Error"), MsgButtons::Ok);
  } else if ((m_startFreeMB = *free) >= kMinRecordMegabytes) {
    if (m_engine->RecordToFile(m_recordPath, dlg.frameRate(), dlg.limited() == 1, dlg.seconds())) {
      m_diskTimer = startTimer(kDiskWatchMs);
      if (m_status) m_status->Announce(TranslateText(QStringLiteral("Recording started")));
    }
  } else {
    ShowMessageBox(this, TranslateText(QStringLiteral("Cannot capture file.Insufficient disk space available")),
                   QStringLiteral("Error"), MsgButtons::Ok);
  }
  if (!self) return;
  Repaint();
  UpdateCommandControls();
}

void CLiveView::Snapshot() {
  const QString folder = WorkFolder();
  QDir().mkpath(folder);
  const QString name = NextNumberedName(folder, QStringLiteral("IMAGE"), QStringLiteral("BMP"));
  // The engine reports the snapshot on the status line; it is read out even when it says what it
  // said for the snapshot before.
  m_engine->TakeSnapshot(JoinPath(folder, name));
  if (m_status && !m_status->LatestStatus().isEmpty()) m_status->Announce(m_status->LatestStatus());
  Repaint();
}

void CLiveView::ShowFormatSheet() {
  QPointer<CLiveView> self(this);
  StreamFormatAccess access;
  // The sheet reaches the engine only while this view lives.
  access.current = [self]() -> std::optional<StreamFormat> {
    if (!self || !self->m_engine->IsGraphBuilt()) return std::nullopt;
    return self->m_engine->CurrentStreamFormat();
  };
  access.apply = [self](const StreamFormat& format) {
    if (self && self->m_engine->IsGraphBuilt()) self->m_engine->ApplyStreamFormat(format);
  };
  CMyPropSheet sheet(access, m_cameraDialogs);
  RunDialog(sheet);
  if (self) Repaint();
}

void CLiveView::ShowSourcePages() {
  QPointer<CLiveView> self(this);
  m_engine->ShowSourcePages(m_cameraDialogs);
  if (self) Repaint();
}

void CLiveView::Settings() {
  QPointer<CLiveView> self(this);
  if (m_engineActive) TogglePreview();
  CSettings sheet(this);
  if (g_flickerWaitMs > 0) sheet.flickerPage()->SetWaitMs(g_flickerWaitMs);
  RunDialog(sheet);
  // Taken down meanwhile: the sheet was closed with it, and its answer reopens nothing.
  if (!self || m_retired) return;
  m_settingsPending = sheet.flickerPage()->commandSent();
  if (!m_settingsPending) {
    TogglePreview();
    return;
  }
  PostCommand(AppMainWindow(), kIdSettingsApplied);
  if (PlatformFamilyId() != kPlatformNT) return;  // the frame's device-change handling reopens it
  // The camera re-enumerates: ask its driver every half second, ten times at most, without blocking.
  m_driverPollsLeft = kDriverPolls;
  m_driverTimer = startTimer(g_driverPollMs > 0 ? g_driverPollMs : kDriverPollMs);
  UpdateCommandControls();
}

void CLiveView::PollDriver() {
  uint8_t buffer[USBCAM_CHECK_BUFFER_SIZE] = {};
  // The driver answers before the camera's video device is listed again; opened then, the engine
  // would find no camera (or take another one). Both must hold, so the poll goes on until they do.
  const bool ready = CheckBulkDriver(buffer, sizeof buffer) == 0 && IsConfiguredCameraListed();
  --m_driverPollsLeft;
  if (ready || m_driverPollsLeft <= 0) {
    killTimer(m_driverTimer);
    m_driverTimer = 0;
    m_driverPollsLeft = 0;
    if (ready && !m_engineActive) TogglePreview();
    // Not back in time: the engine stays closed until the user presses the preview button, and the
    // status line says so.
    if (!ready && m_status)
      m_status->Announce(TranslateText(QStringLiteral("The camera has not come back yet: switch the preview on when it is attached.")));
    UpdateCommandControls();
  }
}

void CLiveView::StopDiskWatch() {
  if (m_diskTimer == 0) return;
  killTimer(m_diskTimer);
  m_diskTimer = 0;
}

void CLiveView::DiskWatch() {
  const bool recording = m_engine->IsRecording();
  if (!recording) StopDiskWatch();  // the check below still runs this once
  const std::optional<int32_t> free = FreeMegabytesOf(m_recordPath);
  if (DiskWatchStops(m_startFreeMB, free)) {
    StopDiskWatch();
    if (!recording) return;
    m_engine->EndRecording();
    // The user learns why the recording ended early.
    const bool low = !free || *free < kMinRecordMegabytes;
    const QString why = low ? TranslateText(QStringLiteral("Cannot capture file.Insufficient disk space available"))
                            : TranslateText(QStringLiteral("The clip has reached its largest size."));
    ShowError(why + QLatin1Char('\n') + TranslateText(QStringLiteral("The clip was saved up to this point.")));
  }
}

void CLiveView::Repaint() { update(); }

void CLiveView::timerEvent(QTimerEvent* e) {
  if (e->timerId() == m_driverTimer && m_driverTimer != 0) {
    PollDriver();
    return;
  }
  if (e->timerId() == m_returnTimer && m_returnTimer != 0) {
    PollReturn();
    return;
  }
  const bool diskWatch = e->timerId() == m_diskTimer && m_diskTimer != 0;
  m_engine->RecordingTick();
  if (diskWatch) DiskWatch();
  CSkinView::timerEvent(e);
}

void CLiveView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) m_engine->NoteEscapeKeyPressed();
  m_engine->CheckEscapeKey();
  CSkinView::keyPressEvent(e);
}

void CLiveView::paintEvent(QPaintEvent* e) {
  QPainter painter(this);
  PreviewFrame frame;
  QRect video;
  if (m_engineActive && m_engine->IsGraphBuilt()) {
    video = m_engine->VideoRect().isEmpty() ? m_cameraRect : m_engine->VideoRect();
    if (!video.isEmpty() && e->rect().intersects(video)) frame = m_engine->NewestFrame();
  }
  // A frame in the backing store's own format is drawn from the sink's buffer as it is; any other is
  // converted once into a reused picture.
  const QImage& picture = frame.image.format() == QImage::Format_RGB32 ? frame.image : m_picture.From(frame.image);
  // The frame covers its rectangle: the background is drawn only around it, and not at all for the
  // paint of a new frame, which reaches nothing else.
  const QRegion around = picture.isNull() ? e->region() : e->region().subtracted(video);
  if (!around.isEmpty()) {
    painter.setClipRegion(around);
    if (m_background.isNull())
      painter.fillRect(e->rect(), Qt::black);
    else
      DrawBitmapAt(painter, m_background, rect(), false);
  }
  if (picture.isNull()) return;
  painter.setClipRect(video);
  // Given in the frame's own pixels, the frame is scaled once, straight to the screen's: one as large
  // as the rectangle in device pixels (at 200 %, twice its logical size) lands one pixel to one.
  painter.drawImage(QRectF(video), picture, QRectF(picture.rect()));
  frame.image = QImage();
  m_painted = frame;
  ++m_videoPaints;
}

}  // namespace tarsel
