#pragma once
// Which program holds a USB device open: the process with a descriptor of its node below
// /dev/bus/usb, found in /proc (below TARSEL_SYSROOT when set).

#include <QString>

namespace tarsel {

// The node of the device of a libgphoto2 port ("usb:001,005" gives "/dev/bus/usb/001/005"); empty
// for a port that names no single device.
QString UsbNodeOfPort(const QString& port);

// The command name (/proc/PID/comm) of a process other than this one that has `node` open; empty
// when none is found or /proc cannot be read. Looks at a bounded number of processes and descriptors.
QString ProcessHoldingNode(const QString& node);

}  // namespace tarsel
