#pragma once
// The live-camera view: the preview inside the camera rectangle, twelve skin buttons and a status label.
// It owns the capture engine's life (open at the initial update, closed and reopened by the preview
// toggle, closed when the view goes) and turns its buttons into recordings, snapshots and the capture
// settings dialogs.

#include <QImage>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/ui/live_engine.h"
#include "capture/ui/preview_picture.h"
#include "skin/command_ids.h"
#include "skin/skin_bitmap.h"
#include "skin/view.h"

class QDialog;

namespace tarsel {

class CSkinButton;
class CSkinLabel;

inline constexpr int kLiveStatusLabelId = 1026;

inline constexpr int kMinRecordMegabytes = 20;
inline constexpr int kMaxRecordShrinkMegabytes = 3950;
inline constexpr int kDiskWatchMs = 1000;
inline constexpr int kDriverPollMs = 500;
inline constexpr int kDriverPolls = 10;
inline constexpr int kReturnPollMs = 250;
inline constexpr int kReturnPolls = 8;

// The twelve buttons in the order they are created: profile section and command id.
struct LiveButtonSpec {
  const char* section;
  int id;
};
inline constexpr LiveButtonSpec kLiveButtons[] = {
    {"BTN_HIDDEN", kIdHidden},           {"BTN_CLOSE", kIdClose},
    {"BTN_LOGO", kIdLogo},               {"BTN_LIVE_DV", kIdLiveDv},
    {"BTN_LIVE_LIVE", kIdLiveLive},          {"BTN_LIVE_VIDEORECORD", kIdLiveRecord},
    {"BTN_LIVE_SNAPSHOT", kIdLiveSnapshot},  {"BTN_LIVE_VIDEOFORMAT", kIdLiveFormat},
    {"BTN_LIVE_VIDEOSOURCE", kIdLiveSource}, {"BTN_LIVE_STOPRECORD", kIdLiveStopRecord},
    {"BTN_LIVE_PREVIEW", kIdLivePreview},    {"BTN_LIVE_SETTING", kIdLiveSetting},
};

// Whether the button `id` is enabled; nullopt for the buttons the view leaves alone. `waiting` is set
// while the view waits for the camera to come back after the flicker command, `finalising` while a
// stopped recording (or a snapshot clip) is still being written: the engine takes no new work then.
std::optional<bool> LiveCommandEnabled(int id, bool recording, bool graphBuilt, bool settingsPending, bool waiting,
                                       bool finalising = false);

// Called with the view each time a live view opens, before its engine does: the application installs
// the album's repair of recordings left unfinished, so one cut off before (a crash, a pulled plug) is
// mended before new ones are made. Nothing is called while none is installed.
void SetLiveViewOpenedHook(std::function<void(QWidget* view)> hook);

// The disk watch's verdict for free space `freeMB` (nullopt: unreadable) against `startFreeMB`.
bool DiskWatchStops(int32_t startFreeMB, std::optional<int32_t> freeMB);

class CLiveView : public CSkinView, public CaptureHost {
  Q_OBJECT
 public:
  explicit CLiveView(QWidget* parent = nullptr);
  // Closes the engine (a recording is finalised first).
  ~CLiveView() override;

  bool OnCommand(int id) override;
  void OnUpdateCommand(int id, CommandState& state) override;
  // Background, camera rectangle, buttons and status label; then the engine opens.
  void OnInitialUpdate() override;

  // The preview button: closes the engine (telling the frame with 1032, keeping the stream format) or
  // reopens it in the kept format. A running recording is stopped and finalised first. Closing the
  // engine closes the dialogs and boxes opened for its camera. Reopened while the camera is absent,
  // the engine stays without a picture and the frame is told the camera is lost, so that the
  // camera's return brings the preview back. Does nothing once the view is retired.
  void TogglePreview() override;
  // Ends a re-enumeration: the engine is open when the capture device is present, closed otherwise.
  // A device that is not back yet keeps the loss pending (the next device change tries again) and is
  // looked for a few more times, as its arrival may be announced before it can be listed. A preview
  // the user switched off stays off. While a box of the engine is open (the one that says the camera
  // was lost, say) the engine is not reopened under it: a returning camera closes the box, and the
  // preview comes back once the box's loop has ended.
  void RestartPreview();

  // What the engine asks of its view.
  void SetStatusText(const QString& text) override;
  void ShowError(const QString& text) override;
  bool ConfirmStart(const QString& text) override;
  void StartTimer(int id, int periodMs) override;
  void StopTimer(int id) override;
  void Repaint() override;
  // A new preview frame is ready: only the video rectangle is repainted.
  void PreviewFrameReady() override;
  // Says (to the screen reader too) that the recording stopped, with its final figures.
  void RecordingFinished(const QString& figures) override;
  // Tells the frame (command kIdCaptureDeviceLost) and closes the dialogs and boxes that need the
  // camera (record dialog, start prompt, Video Format sheet, the camera's controls).
  void CaptureDeviceLost() override;
  // Takes the view down: its engine closes and every dialog and box it opened, whoever parents it,
  // is closed (rejected); nothing it does afterwards reopens the engine.
  void OnRetire() override;

  LiveEngine& engine() const { return *m_engine; }
  CSkinLabel* statusLabel() const { return m_status; }
  QRect cameraRect() const { return m_cameraRect; }
  bool engineActive() const { return m_engineActive; }
  bool settingsPending() const { return m_settingsPending; }
  bool waitingForCamera() const { return m_driverPollsLeft > 0; }
  bool lookingForCamera() const { return m_returnTimer != 0; }
  // The user switched the preview off with its button (a loss or the settings sheet do not count).
  bool previewSwitchedOff() const { return m_previewOff; }
  // Parent of every dialog and box that needs the camera (hidden; dialogs are windows of their own).
  QWidget* cameraDialogOwner() const { return m_cameraDialogs; }
  bool diskWatchRunning() const { return m_diskTimer != 0; }
  int diskWatchTimerId() const { return m_diskTimer; }
  int driverPollTimerId() const { return m_driverTimer; }
  int32_t startFreeMB() const { return m_startFreeMB; }
  const std::vector<std::unique_ptr<CSkinButton>>& buttons() const { return m_buttons; }
  // The preview frame the last paint of the video rectangle showed (without its picture), and how
  // many paints drew a frame there since the view was made.
  const PreviewFrame& lastPaintedFrame() const { return m_painted; }
  uint64_t videoPaints() const { return m_videoPaints; }

  // Runs a modal dialog of the view and returns its result (tests answer the dialogs here).
  using DialogRunner = std::function<int(QDialog& dialog)>;
  static void SetDialogRunnerForTesting(DialogRunner runner);
  // Free megabytes of the folder a recording goes to (tests fake the disk); null restores statvfs.
  using FreeSpaceProbe = std::function<std::optional<int32_t>(const QString& path)>;
  static void SetFreeSpaceProbeForTesting(FreeSpaceProbe probe);
  // The waits of the settings command (tests shorten them; 0 restores the real ones).
  static void SetWaitTimesForTesting(int flickerWaitMs, int driverPollMs);
  // The stream format kept by the last preview-off (shared by every view, never cleared once set).
  static std::optional<StreamFormat> SavedStreamFormat();
  static void ResetSavedStreamFormatForTesting();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Record();
  void Snapshot();
  void ShowFormatSheet();
  void ShowSourcePages();
  void Settings();
  void PollDriver();
  void PollReturn();
  void BringPreviewBack();
  void CloseCameraDialogs();
  // Brackets a box the engine asked for; a restart held back by it follows once the last one closed.
  void EngineBoxOpens();
  void EngineBoxClosed();
  void ResumeAfterEngineBoxes();
  // Tells the frame the camera is lost when the engine is open without a picture and the camera is
  // absent.
  void ReportMissingCamera();
  void StopReturnPoll();
  void StopDiskWatch();
  void DiskWatch();
  std::optional<int32_t> FreeMegabytesOf(const QString& path) const;
  int RunDialog(QDialog& dialog);

  std::unique_ptr<LiveEngine> m_engine;
  bool m_settingsPending = false;
  QWidget* m_cameraDialogs = nullptr;
  bool m_retired = false;
  bool m_previewOff = false;
  int m_engineBoxes = 0;         // boxes of the engine open now (nested)
  int m_startPrompts = 0;        // of which start prompts
  bool m_restartPending = false;  // a restart waits for those boxes to close
  SkinPicture m_background;
  std::vector<std::unique_ptr<CSkinButton>> m_buttons;
  QRect m_cameraRect;
  CSkinLabel* m_status = nullptr;
  bool m_engineActive = true;
  int32_t m_startFreeMB = 0;
  QString m_recordPath;
  int m_diskTimer = 0;
  int m_driverTimer = 0;
  int m_driverPollsLeft = 0;
  int m_returnTimer = 0;
  int m_returnPollsLeft = 0;
  QMap<int, int> m_engineTimers;  // the engine's timer id -> this view's timer
  PreviewPicture m_picture;
  PreviewFrame m_painted;
  uint64_t m_videoPaints = 0;
};

}  // namespace tarsel
