#pragma once
// The capture devices the system offers, and whether the camera's PC-camera personality is attached.
//
// A process-wide GstDeviceMonitor for video and audio sources is started on first use and kept
// running; its device-added and device-removed messages are drained on the GUI thread (when its bus
// becomes readable, and before every query), so a query costs a look at a list, never a probe.

#include <QString>
#include <functional>
#include <vector>

#include "capture/gst_ptr.h"

namespace tarsel {

inline constexpr int kMaxCaptureDevices = 10;

// One listed device: one reference to it and the name it shows the user.
struct CaptureDevice {
  GstRef<GstDevice> device;
  QString friendlyName;
};
using CaptureDeviceList = std::vector<CaptureDevice>;

// Empties both lists, then fills them with the attached video sources and audio sources in the
// order the monitor lists them, at most kMaxCaptureDevices each. Devices without a display name
// are skipped. When GStreamer cannot start, both lists stay empty.
void EnumerateCaptureDevices(CaptureDeviceList& videoDevices, CaptureDeviceList& audioDevices);

// True when `friendlyName` equals `name` as whole strings, ignoring letter case. Either one empty
// gives false.
bool FriendlyNameEquals(const QString& friendlyName, const QString& name);

// The same for a device's display name; false for a null device or one without a display name.
bool FriendlyNameEquals(GstDevice* device, const QString& name);

// True when a video source whose name equals the profile's CAPTURE_DEVICE / Video value is attached.
// The value is read on every call; an empty value gives false.
bool IsPcCameraPresent();

// True when the video device `device` is still attached: the monitor lists it, or the object it
// replaced it with when the device's properties changed (same node and name). Reads the monitor's
// latest news first.
bool IsCaptureDeviceListed(GstDevice* device);

// The video device the engine opens from `videoDevices`: the first whose name equals `wanted`; with no
// such device (or an empty `wanted`) the first one; -1 for an empty list. `byName` (optional) tells
// whether the name chose it.
int ChooseVideoDevice(const CaptureDeviceList& videoDevices, const QString& wanted, bool* byName = nullptr);

// True when the camera the profile names (CAPTURE_DEVICE / Video) is listed or, with an empty value,
// when any video source is (the engine then takes the first). Another camera never stands in for a
// named one: this is what a camera that re-enumerates is waited for with, before the engine reopens.
bool IsConfiguredCameraListed();

// Calls `handler` on the GUI thread for every device the monitor reports removed, until
// RemoveDeviceRemovedHandler is given the returned key. Several handlers may be registered at once
// (two engines may be open while a view hands over to the next one).
int AddDeviceRemovedHandler(std::function<void(GstDevice*)> handler);
void RemoveDeviceRemovedHandler(int key);

// True when `audio` is the camera's own microphone. The device path in PC Camera.ini (the user's
// settings folder's, the machine's, else the program folder's: CameraSettingsFile) (section WIN98 or WINNT by the platform family, key Reg_SubName, default
// "USB Audio Device") carries the camera's USB function as "VID_xxxx&PID_yyyy[&MI_zz]"; the audio
// device must report that vendor and product (and that interface, when both say), and sit on the
// same USB port as `camera` when both report their bus paths. The Win32s family shows "The System
// Version is Incorrect." and answers false; unknown families answer false.
bool IsCameraAudioDevice(GstDevice* audio, GstDevice* camera);

// The Reg_SubName value for the current platform family (the default when the file or key is
// missing); empty for families without one.
QString CameraAudioRegSubName();

// Stops the monitor and releases every device it listed; the next query starts a new one, which
// also sees device providers registered in the meantime. Used by tests.
void RestartCaptureDeviceMonitor();

}  // namespace tarsel
