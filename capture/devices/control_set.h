#pragma once
// A camera's own controls (brightness, exposure, power-line frequency, ...) as the controls dialog
// sees them: a list to enumerate, and values to read and set. A V4L2 device answers through
// V4l2ControlSet; a device that is no V4L2 node can hand out its own (see ControlSetForDevice).

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include <gst/gst.h>

namespace tarsel {

enum class ControlType {
  kInteger,  // a slider from minimum to maximum in steps
  kBoolean,  // a check box
  kMenu,     // a choice among the menu entries
  kButton,   // an action; setting any value performs it
  kGroup,    // not a control: the title of the controls that follow
};

struct ControlMenuEntry {
  int64_t value = 0;  // the value that selects the entry (the driver's menu index)
  QString name;
  bool operator==(const ControlMenuEntry&) const = default;
};

struct ControlInfo {
  uint32_t id = 0;
  ControlType type = ControlType::kInteger;
  QString name;
  int64_t minimum = 0;
  int64_t maximum = 0;
  int64_t step = 1;
  int64_t defaultValue = 0;
  std::vector<ControlMenuEntry> menu;  // menus: the entries that exist, in value order (holes left out)
  bool readOnly = false;               // shown, never changed
  bool inactive = false;               // shown greyed: another control's setting rules it for now
  bool invalid = false;                // the device describes it in a way that cannot be offered (an
                                       // empty or inverted range, a menu without entries): shown greyed
  // True when the user may change the control now.
  bool Settable() const { return type != ControlType::kGroup && !readOnly && !inactive && !invalid; }
};

class ControlSet {
 public:
  virtual ~ControlSet() = default;
  // The device's controls in its own order, group titles included; disabled ones are left out.
  // An unreadable device gives an empty list.
  virtual std::vector<ControlInfo> Enumerate() = 0;
  // Reads one control's current value: 0, or the errno of the failure.
  virtual int Get(uint32_t id, int64_t* value) = 0;
  // Sets one control: 0, or the errno of the failure (EBUSY, EINVAL, EIO, EACCES, ENODEV, ...).
  virtual int Set(uint32_t id, int64_t value) = 0;
};

// A device that has its own controls but no V4L2 node publishes a factory in its GStreamer device
// properties: field kControlSetFactoryField, type G_TYPE_POINTER, value a ControlSetFactory.
using ControlSetFactory = std::unique_ptr<ControlSet> (*)(GstDevice* device);
inline constexpr const char* kControlSetFactoryField = "tarsel.control-set-factory";

// The controls of a capture device: the set its factory field gives when it has one, else its V4L2
// node (the "api.v4l2.path" property, or "device.path" of a device whose "device.api" is "v4l2").
// Null when the device has neither or its node cannot be opened.
std::unique_ptr<ControlSet> ControlSetForDevice(GstDevice* device);

}  // namespace tarsel
