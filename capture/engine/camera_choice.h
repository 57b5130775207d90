#pragma once
// Which of the attached devices are the camera the profile names and its microphone: the device lists
// of device discovery read against the profile and PC Camera.ini.

#include <QString>
#include <vector>

#include "platform/gst/gst_ptr.h"

namespace tarsel {

// True when a video source whose name equals the profile's CAPTURE_DEVICE / Video value is attached.
// The value is read on every call; an empty value gives false.
bool IsPcCameraPresent();

// True when the camera the profile names (CAPTURE_DEVICE / Video) is listed or, with an empty value,
// when any video source is (the engine then takes the first). Another camera never stands in for a
// named one: this is what a camera that re-enumerates is waited for with, before the engine reopens.
bool IsConfiguredCameraListed();

// True when `audio` is the camera's own microphone. The device path in PC Camera.ini (the user's
// settings folder's, the machine's, else the program folder's: CameraSettingsFile; section WIN98 or
// WINNT by the platform family, key Reg_SubName, default
// "USB Audio Device") carries the camera's USB function as "VID_xxxx&PID_yyyy[&MI_zz]"; the audio
// device must report that vendor and product (and that interface, when both say), and sit on the
// same USB port as `camera` when both report their bus paths. The Win32s family shows "The System
// Version is Incorrect." and answers false; unknown families answer false.
bool IsCameraAudioDevice(GstDevice* audio, GstDevice* camera);

// The Reg_SubName value for the current platform family (the default when the file or key is
// missing); empty for families without one.
QString CameraAudioRegSubName();

struct CaptureDevice;

// The microphone for `video` from `audioDevices` by the profile's Audio value (CAPTURE_DEVICE): with
// a value, the camera's own microphone (IsCameraAudioDevice), else the first one; without, the first
// one unless the camera was found by its name. Null when none is chosen.
GstDevice* ChooseAudioDevice(const std::vector<CaptureDevice>& audioDevices, GstDevice* video, bool videoByName);

}  // namespace tarsel
