/*
 * Keeps the frame's mode and a set of watch flags, and turns ticks, device events and posted
 * commands into view switches and commands. Commands only record flags; a later tick, arrival or
 * device event tests them together with the mode and acts through the action callbacks.
 */
#include "app/frame_logic.h"

#include "platform/platform_family.h"

namespace tarsel {

CFrameLogic::CFrameLogic(FrameQueries queries, FrameActions actions)
    : m_queries(std::move(queries)), m_actions(std::move(actions)) {}

void CFrameLogic::SetFlags(bool removalSeen, bool arrivalSeen, bool settingsApplied, bool waitForDisk,
                           bool previewStopped, bool captureDeviceLost) {
  m_lost = captureDeviceLost;
  m_bRemovalSeen = removalSeen;
  m_bArrivalSeen = arrivalSeen;
  m_bSettingsApplied = settingsApplied;
  m_bWaitForDisk = waitForDisk;
  m_bPreviewStopped = previewStopped;
}

bool CFrameLogic::SwitchToDscView() {
  if (m_actions.restoreFrame) m_actions.restoreFrame();
  m_nMode = FrameMode::Dsc;
  return m_actions.showViewClass && m_actions.showViewClass(QString::fromLatin1(kDscViewClass));
}

bool CFrameLogic::SwitchToLiveView() {
  // Asked before anything changes, so a refusal leaves the mode and the watch flags as they were.
  if (m_queries.liveViewAvailable && !m_queries.liveViewAvailable()) return false;
  if (m_actions.restoreFrame) m_actions.restoreFrame();
  m_nMode = FrameMode::Live;
  m_bRemovalSeen = m_bArrivalSeen = m_bSettingsApplied = m_bPreviewStopped = false;
  m_lost = false;
  // The disk watch survives the switch on purpose.
  return m_actions.showViewClass && m_actions.showViewClass(QString::fromLatin1(kLiveViewClass));
}

bool CFrameLogic::OnCommand(int id) {
  switch (id) {
    case kIdSettingsApplied: m_bSettingsApplied = true; return true;
    case kIdMainFrameWaitForDisk: m_bWaitForDisk = true; return true;
    case kIdPreviewStopped: m_bPreviewStopped = true; return true;
    case kIdCaptureDeviceLost: m_lost = true; return true;
    case kIdCaptureDeviceBack: m_lost = false; return true;
    default: return false;
  }
}

bool CFrameLogic::DiskRules(bool atArrival) {
  if (m_bWaitForDisk && m_nMode == FrameMode::Dsc) {
    if (Ask(m_queries.isCameraDiskPresent)) {
      Post(kIdDscDiskArrived);
      // The wait is cleared only once the disk is found; until then each tick or arrival asks
      // again.
      m_bWaitForDisk = false;
      return true;
    }
  } else if (m_bPreviewStopped && m_nMode == FrameMode::Live) {
    // A rebuilt graph ends the watch from the next call on; this call still goes on to look for
    // the disk.
    if (Ask(m_queries.isGraphBuilt)) m_bPreviewStopped = false;
    // A camera that changes to its disk personality leaves its webcam behind; a disk that comes
    // while the webcam stays is the tick's, whose next look finds the webcam again.
    if (atArrival && Ask(m_queries.isPcCameraPresent)) return false;
    if (Ask(m_queries.isCameraDiskPresent)) {
      SwitchToDscView();
      return true;
    }
  }
  return false;
}

void CFrameLogic::OnTick() {
  // Ending the tick here keeps a switch to DSC from being undone at once by a webcam that is still
  // present. With disk and webcam both there in DSC mode, one tick posts the disk command and the
  // next switches to live.
  if (DiskRules(false)) return;
  if (m_nMode == FrameMode::Dsc && Ask(m_queries.isPcCameraPresent)) SwitchToLiveView();
}

void CFrameLogic::OnArrival() { DiskRules(true); }

void CFrameLogic::OnDeviceChange(unsigned event, int platformFamily) {
  if (m_nMode == FrameMode::Live && platformFamily == kPlatformWin9x) {
    // This family is followed in sequence: removal (0x8004), then arrival (0x8000), then nodes
    // changed (0x0007). An arrival without a prior removal is ignored, and the last step acts only
    // if the device was reported lost or settings were applied.
    if (!m_bArrivalSeen && !m_bRemovalSeen && event == kDeviceRemoveComplete) {
      m_bRemovalSeen = true;
    } else if (!m_bArrivalSeen && m_bRemovalSeen && event == kDeviceArrival) {
      m_bArrivalSeen = true;
    } else if (m_bArrivalSeen && !m_bSettingsApplied && event == kDeviceNodesChanged && m_lost) {
      RestartPreview();
      m_bRemovalSeen = m_bArrivalSeen = false;
      m_lost = false;
      m_bPreviewStopped = false;
    } else if (m_bArrivalSeen && m_bSettingsApplied && event == kDeviceNodesChanged) {
      Post(kIdLivePreview);
      m_bRemovalSeen = m_bArrivalSeen = m_bSettingsApplied = false;
      m_bPreviewStopped = false;
    }
  } else if (m_nMode == FrameMode::Live && platformFamily == kPlatformNT) {
    if (event == kDeviceNodesChanged && m_lost) {
      // Cleared before the restart, so a loss reported during it stays recorded for the next
      // event.
      m_lost = false;
      RestartPreview();
      m_bPreviewStopped = false;
    }
  }
  if (m_nMode == FrameMode::Dsc && event == kDeviceRemoveComplete) m_bWaitForDisk = true;
}

}  // namespace tarsel
