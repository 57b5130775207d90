#pragma once
// The main frame's mode logic without a window: which view it shows, what its 500 ms tick does and
// how it reacts to device-change events and to the commands the views post to it.

#include <QString>
#include <functional>

#include "skin/command_ids.h"

namespace tarsel {

inline constexpr int kFrameTimerId = 1;
inline constexpr int kFrameTimerMs = 500;

// Device-change event codes.
inline constexpr unsigned kDeviceArrival = 0x8000;
inline constexpr unsigned kDeviceRemoveComplete = 0x8004;
inline constexpr unsigned kDeviceNodesChanged = 0x0007;

inline constexpr const char* kDscViewClass = "CDscView";
inline constexpr const char* kLiveViewClass = "CLiveView";

enum class FrameMode { None = 0, Dsc = 1, Live = 2 };

// What the logic asks of the world. Missing queries answer false; a missing liveViewAvailable
// answers true.
struct FrameQueries {
  std::function<bool()> isCameraDiskPresent;
  std::function<bool()> isPcCameraPresent;
  std::function<bool()> isGraphBuilt;
  std::function<bool()> liveViewAvailable;
};

// What the logic makes the frame do.
struct FrameActions {
  std::function<void(int id)> postToView;
  std::function<void()> restoreFrame;  // show normal: un-minimises
  std::function<bool(const QString& viewClass)> showViewClass;
  // Restarts the live preview after a lost device came back; without it the preview command is posted
  // twice.
  std::function<void()> restartPreview;
};

class CFrameLogic {
 public:
  CFrameLogic(FrameQueries queries, FrameActions actions);

  // Restores the frame, enters DSC mode and shows the DSC view.
  bool SwitchToDscView();
  // Restores the frame, enters LIVE mode with a fresh watch and shows the live view. When no live
  // view can be shown the frame stays as it is and this answers false.
  bool SwitchToLiveView();

  // Commands 1027, 1030, 1032, 1034 and 1035; true when `id` is one of them.
  bool OnCommand(int id);
  // One 500 ms tick.
  void OnTick();
  // One device-change event; `platformFamily` is read by the caller for every event.
  void OnDeviceChange(unsigned event, int platformFamily);
  // Something arrived (a USB device, a disk, a volume): the tick's disk rules at once, so a card or
  // the camera's disk is taken up when it comes rather than on the next tick. Switching to the
  // webcam stays with the tick, one tick after a disk it finds in the same moment, as always; so does
  // leaving the live view for a disk while the webcam is still attached.
  void OnArrival();

  // Marks the mode without switching views (the frame's creation enters DSC this way).
  void SetMode(FrameMode mode) { m_nMode = mode; }

  FrameMode mode() const { return m_nMode; }
  bool removalSeen() const { return m_bRemovalSeen; }
  bool arrivalSeen() const { return m_bArrivalSeen; }
  bool settingsApplied() const { return m_bSettingsApplied; }
  bool waitForDisk() const { return m_bWaitForDisk; }
  bool previewStopped() const { return m_bPreviewStopped; }
  bool captureDeviceLost() const { return m_lost; }

  // Test set-up of the watch flags.
  void SetFlags(bool removalSeen, bool arrivalSeen, bool settingsApplied, bool waitForDisk, bool previewStopped,
                bool captureDeviceLost = false);

 private:
  bool Ask(const std::function<bool()>& q) const { return q && q(); }
  // Rules 1 and 2 of the tick (the disk while waiting for it, the disk after the preview stopped);
  // true when one of them acted and the tick ends there.
  bool DiskRules(bool atArrival);
  void Post(int id) const {
    if (m_actions.postToView) m_actions.postToView(id);
  }
  void RestartPreview() const {
    if (m_actions.restartPreview) {
      m_actions.restartPreview();
      return;
    }
    Post(kIdLivePreview);
    Post(kIdLivePreview);
  }

  FrameQueries m_queries;
  FrameActions m_actions;
  bool m_lost = false;  // the live view reported a lost capture device (command 1034)
  bool m_bRemovalSeen = false;
  bool m_bArrivalSeen = false;
  bool m_bSettingsApplied = false;
  bool m_bWaitForDisk = false;
  bool m_bPreviewStopped = false;
  FrameMode m_nMode = FrameMode::None;
};

}  // namespace tarsel
