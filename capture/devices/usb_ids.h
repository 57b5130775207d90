#pragma once
// The USB identity of capture devices: the ids in a device path, a udev bus path's port and interface,
// the product string below a sysfs node, the ids in an ALSA card's components.

#include <QString>
#include <optional>
#include <utility>

namespace tarsel {

// "VID_xxxx&PID_yyyy[&MI_zz]" anywhere in a device path, case ignored: the USB ids in lower-case
// hex and the interface number (-1 when absent). nullopt when no VID/PID pair is there.
struct UsbFunctionId {
  QString vendor;
  QString product;
  int interface = -1;
  bool operator==(const UsbFunctionId&) const = default;
};
std::optional<UsbFunctionId> ParseUsbFunctionId(const QString& path);

// The USB port part of a udev bus path ("pci-0000:00:14.0-usb-0:2:1.0" -> "pci-0000:00:14.0-usb-0:2"),
// and the interface number at its end (1.0 -> 0; -1 when there is none).
QString UsbPortOfBusPath(const QString& busPath);
int UsbInterfaceOfBusPath(const QString& busPath);

// The product string of the USB device a sysfs device path lies below ("/sys/devices/.../1-1/1-1:1.0/
// video4linux/video0" -> the "product" of ".../1-1"), read below the sysroot (platform/drives.h),
// trimmed; empty when the path is empty or lies below no USB device with a product string.
QString UsbProductOfSysfsPath(const QString& sysfsPath);

// The USB ids in an ALSA card's components ("USB7a53:0c41", among other words): vendor and product in
// lower-case hex; nullopt when there is no such word.
std::optional<std::pair<QString, QString>> UsbIdsOfAlsaComponents(const QString& components);

}  // namespace tarsel
