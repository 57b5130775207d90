/*
 * Checks the attached devices against the camera the profile names and picks the microphone to
 * record with. For the microphone, the USB ids in the Reg_SubName setting are compared with those
 * each audio device reports, then the interface and the port where they are known. Nothing is kept
 * between calls: the profile and settings are asked for again each time.
 */
#include "capture/engine/camera_choice.h"

#include <algorithm>

#include "capture/devices/device_discovery.h"
#include "capture/devices/usb_ids.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/platform_family.h"
#include "skin/profile.h"
#include "skin/translate.h"

namespace tarsel {

bool IsPcCameraPresent() {
  CaptureDeviceList video;
  ListVideoDevices(video);
  const QString wanted = GetProfileString(QStringLiteral("CAPTURE_DEVICE"), QStringLiteral("Video"));
  if (wanted.isEmpty()) return false;
  return std::any_of(video.begin(), video.end(),
                     [&](const CaptureDevice& d) { return FriendlyNameEquals(d.device.get(), wanted); });
}

bool IsConfiguredCameraListed() {
  CaptureDeviceList video;
  ListVideoDevices(video);
  const QString wanted = GetProfileString(QStringLiteral("CAPTURE_DEVICE"), QStringLiteral("Video"));
  bool byName = false;
  const int chosen = ChooseVideoDevice(video, wanted, &byName);
  // A device chosen on other grounds than its name counts only when the profile names none.
  return chosen >= 0 && (wanted.isEmpty() || byName);
}

namespace {

QString DeviceProperty(GstDevice* device, const char* key) { return CaptureDeviceProperty(device, key); }

// The USB ids of an audio device: udev's, as the PulseAudio and PipeWire providers report them, or
// from the card's components ("USB7a53:0c41"), which is all ALSA's own provider reports.
std::pair<QString, QString> UsbIdsOf(GstDevice* device) {
  QString vendor = DeviceProperty(device, "device.vendor.id");
  QString product = DeviceProperty(device, "device.product.id");
  if (vendor.isEmpty() || product.isEmpty()) {
    // Both ids are replaced together, so a vendor from one source is never paired with a product
    // from the other. If neither source has them, an empty id is returned, which SameHexId
    // refuses.
    if (const auto ids = UsbIdsOfAlsaComponents(DeviceProperty(device, "alsa.components"))) return *ids;
  }
  return {vendor, product};
}

// "046d", "0x046D" and "46d" all name the same id.
bool SameHexId(const QString& a, const QString& b) {
  // The ids are compared as numbers: "046d" and "46d" both give 1133. Text that is not a number,
  // the empty string included, matches nothing, not even itself.
  bool okA = false, okB = false;
  const uint va = QString(a).remove(QStringLiteral("0x"), Qt::CaseInsensitive).toUInt(&okA, 16);
  const uint vb = QString(b).remove(QStringLiteral("0x"), Qt::CaseInsensitive).toUInt(&okB, 16);
  return okA && okB && va == vb;
}

}  // namespace

QString CameraAudioRegSubName() {
  const int family = PlatformFamilyId();
  if (family != kPlatformWin9x && family != kPlatformNT) return QString();
  return GetPrivateProfileString(CameraSettingsFile(QStringLiteral("PC Camera.ini")),
                                 QLatin1String(family == kPlatformWin9x ? "WIN98" : "WINNT"),
                                 QStringLiteral("Reg_SubName"), QStringLiteral("USB Audio Device"));
}

bool IsCameraAudioDevice(GstDevice* audio, GstDevice* camera) {
  const int family = PlatformFamilyId();
  if (family == kPlatformWin32s) {
    ShowMessageBox(nullptr, TranslateText(QStringLiteral("The System Version is Incorrect.")), QString(),
                   MsgButtons::Ok, MsgIcon::Error);
    return false;
  }
  if (!audio) return false;
  const auto id = ParseUsbFunctionId(CameraAudioRegSubName());
  // The default "USB Audio Device" and the empty name of an unknown family hold no VID/PID pair,
  // so both end here.
  if (!id) return false;
  const auto [vendor, product] = UsbIdsOf(audio);
  if (!SameHexId(vendor, id->vendor) || !SameHexId(product, id->product)) return false;
  const QString audioPath = DeviceProperty(audio, "device.bus_path");
  if (id->interface >= 0) {
    const int iface = UsbInterfaceOfBusPath(audioPath);
    // An interface missing on either side does not count against the device; the ids and the port
    // decide.
    if (iface >= 0 && iface != id->interface) return false;
  }
  const QString cameraPath = DeviceProperty(camera, "device.bus_path");
  // This tells two cameras of the same model apart. Paths ending in "usb-0:2:1.0" and
  // "usb-0:2:1.2" both reduce to "usb-0:2" and match, while "usb-0:3:1.2" does not.
  if (!audioPath.isEmpty() && !cameraPath.isEmpty() && UsbPortOfBusPath(audioPath) != UsbPortOfBusPath(cameraPath))
    return false;
  return true;
}

// The Audio value only matters as empty or not; its text is compared with no device. The result is
// borrowed from `audioDevices`, so a caller that keeps it longer than the list needs a reference
// of its own.
GstDevice* ChooseAudioDevice(const CaptureDeviceList& audioDevices, GstDevice* video, bool videoByName) {
  const QString wantedAudio = GetProfileString(QStringLiteral("CAPTURE_DEVICE"), QStringLiteral("Audio"));
  if (!wantedAudio.isEmpty()) {
    for (const auto& dev : audioDevices)
      if (IsCameraAudioDevice(dev.device.get(), video)) return dev.device.get();
    return audioDevices.empty() ? nullptr : audioDevices.front().device.get();
  }
  // Kept as it always was: with no Audio value, a camera found by its name records without sound.
  if (!videoByName && !audioDevices.empty()) return audioDevices.front().device.get();
  return nullptr;
}

}  // namespace tarsel
