#pragma once
// The command ids the frame and its views post to each other and that their buttons send: one list
// for the whole program, so that a number means one command wherever it is handled.

namespace tarsel {

// Buttons of every view.
inline constexpr int kIdHidden = 1100;
inline constexpr int kIdClose = 1101;
inline constexpr int kIdLogo = 1102;
inline constexpr int kIdAppExit = 57665;

// The still-camera view, its grid and its slide show.
inline constexpr int kIdSlideShowOpen = 1001;
inline constexpr int kIdDscSaveAs = 1006;
inline constexpr int kIdDscMail = 1007;
inline constexpr int kIdDscSelectAll = 1008;
inline constexpr int kIdDscDelete = 1009;
inline constexpr int kIdDscEnhancement = 1010;
inline constexpr int kIdDscLive = 1011;
inline constexpr int kIdSlidePrevious = 1019;
inline constexpr int kIdSlideNext = 1020;
inline constexpr int kIdSlidePlay = 1021;
inline constexpr int kIdSlideStop = 1022;
inline constexpr int kIdSlidePause = 1023;
inline constexpr int kIdDscDv = 1028;
inline constexpr int kIdEditSelectAll = 57642;
inline constexpr int kIdEditClear = 57632;
inline constexpr int kIdFileSaveAs = 32774;

// The live view.
inline constexpr int kIdLiveSetting = 1003;
inline constexpr int kIdLiveDv = 1012;
inline constexpr int kIdLiveRecord = 1013;
inline constexpr int kIdLiveSnapshot = 1014;
inline constexpr int kIdLiveFormat = 1015;
inline constexpr int kIdLiveSource = 1016;
inline constexpr int kIdLiveStopRecord = 1017;
inline constexpr int kIdLivePreview = 1018;
inline constexpr int kIdLiveLive = 1029;
// Frame to live view after the camera came back from a loss: the preview ends up running when the
// capture device is present (two plain toggles could leave it closed).
inline constexpr int kIdLiveRestartPreview = 1033;

// Between the frame and its views.
inline constexpr int kIdSettingsApplied = 1027;
inline constexpr int kIdMainFrameWaitForDisk = 1030;
inline constexpr int kIdDscDiskArrived = 1031;
inline constexpr int kIdPreviewStopped = 1032;
// From the live view: the capture device was lost (the frame restarts the preview after the next
// device change), and it is back or no longer searched for (nothing left to restart).
inline constexpr int kIdCaptureDeviceLost = 1034;
inline constexpr int kIdCaptureDeviceBack = 1035;

}  // namespace tarsel
