#pragma once
// The camera simulator: a GStreamer device provider that offers the dual-mode camera's webcam
// personality, a "USB PC Camera" video source (videotestsrc) and its microphone (audiotestsrc).
// Plugging and unplugging add and remove both devices at run time, so a GstDeviceMonitor sees the
// same device-added and device-removed messages a real camera produces.
//
// Tests register the provider in-process with Register(); the demo loads the same provider as a
// plugin from GST_PLUGIN_PATH and drives it through a control file (see SetControlFile).

namespace tarsel::camsim {

// The names the simulated devices report; the default profile names the video one.
inline constexpr const char* kCameraName = "USB PC Camera";
inline constexpr const char* kMicrophoneName = "USB Audio Device";
// The device provider's registry name.
inline constexpr const char* kProviderName = "tarselcamsim";

// Initialises GStreamer if needed and registers the provider with the registry (once per
// process; later calls do nothing). True when the provider is available.
bool Register();

// Attaches or detaches the simulated camera. Every started provider posts device-added or
// device-removed for both devices; a plug while plugged (or an unplug while unplugged) posts nothing.
void PlugCamera();
void UnplugCamera();
bool IsPlugged();

// Lets an outside process plug the camera: while a started provider runs it looks at `path` every
// 200 ms, and the camera counts as plugged exactly while that file exists. An empty path turns the
// watch off. The plugin takes the path from the environment variable TARSEL_CAMSIM_CONTROL.
void SetControlFile(const char* path);

}  // namespace tarsel::camsim
