#pragma once
// The capture devices the system offers, and whether the camera's PC-camera personality is attached.
//
// A process-wide GstDeviceMonitor for video and audio sources is started on first use and kept
// running; its device-added and device-removed messages are drained on the GUI thread (when its bus
// becomes readable, and before every query), so a query costs a look at a list, never a probe.

#include <QString>
#include <functional>
#include <vector>

#include "platform/gst/gst_ptr.h"

namespace tarsel {

inline constexpr int kMaxCaptureDevices = 10;

// One listed device: one reference to it and the name it shows the user.
struct CaptureDevice {
  GstRef<GstDevice> device;
  QString friendlyName;
};
using CaptureDeviceList = std::vector<CaptureDevice>;

// Starts GStreamer and its device monitor on a thread of their own (the plugin registry and the
// providers' first look at the devices take tens of milliseconds); the first call below that needs
// them takes them over, waiting for the thread if it is not done yet. GUI thread; once is enough.
void PrepareCaptureDevicesAside();

// Empties both lists, then fills them with the attached video sources and audio sources in the
// order the monitor lists them, at most kMaxCaptureDevices each. Devices without a display name
// are skipped. When GStreamer cannot start, both lists stay empty.
void EnumerateCaptureDevices(CaptureDeviceList& videoDevices, CaptureDeviceList& audioDevices);
// The video list alone, in the same way (no sound card is probed for it).
void ListVideoDevices(CaptureDeviceList& videoDevices);

// A string property of a device (GstDevice's properties: "device.path", "device.bus_path"...); empty
// when the device is null or has no such string.
QString CaptureDeviceProperty(GstDevice* device, const char* key);

// True when `friendlyName` equals `name` as whole strings, ignoring letter case. Either one empty
// gives false.
bool FriendlyNameEquals(const QString& friendlyName, const QString& name);

// The same for a device's display name; false for a null device or one without a display name.
bool FriendlyNameEquals(GstDevice* device, const QString& name);

// True when the video device `device` is still attached: the monitor lists it, or the object it
// replaced it with when the device's properties changed (same node and name). Reads the monitor's
// latest news first.
bool IsCaptureDeviceListed(GstDevice* device);

// The video device the engine opens from `videoDevices`: the first whose name equals `wanted`; with no
// such device (or an empty `wanted`) the first one; -1 for an empty list. `byName` (optional) tells
// whether the name chose it.
int ChooseVideoDevice(const CaptureDeviceList& videoDevices, const QString& wanted, bool* byName = nullptr);

// Calls `handler` on the GUI thread for every device the monitor reports removed, until
// RemoveDeviceRemovedHandler is given the returned key. Several handlers may be registered at once
// (two engines may be open while a view hands over to the next one).
int AddDeviceRemovedHandler(std::function<void(GstDevice*)> handler);
void RemoveDeviceRemovedHandler(int key);

// Stops the monitor and releases every device it listed; the next query starts a new one, which
// also sees device providers registered in the meantime. Used by tests.
void RestartCaptureDeviceMonitor();

}  // namespace tarsel
