#pragma once
// The simulated camera's controls, shaped like what a V4L2 driver answers to VIDIOC_QUERY_EXT_CTRL
// and VIDIOC_QUERYMENU: integer, boolean, menu and button controls, one of them inactive while
// another one is on. One table per process (there is one simulated camera); every function is
// thread-safe. Brightness, contrast and saturation change the simulated picture.

#include <cstdint>
#include <string>
#include <vector>

namespace tarsel::camsim {

// Ids: V4L2's where V4L2 defines the same control, driver-private ones otherwise.
inline constexpr std::uint32_t kControlBrightness = 0x00980900;       // V4L2_CID_BRIGHTNESS
inline constexpr std::uint32_t kControlContrast = 0x00980901;         // V4L2_CID_CONTRAST
inline constexpr std::uint32_t kControlSaturation = 0x00980902;       // V4L2_CID_SATURATION
inline constexpr std::uint32_t kControlPowerLineFrequency = 0x00980918;  // V4L2_CID_POWER_LINE_FREQUENCY
inline constexpr std::uint32_t kControlExposureAbsolute = 0x009a0902;  // V4L2_CID_EXPOSURE_ABSOLUTE
inline constexpr std::uint32_t kControlAutoExposure = 0x08000000;     // V4L2_CID_PRIVATE_BASE
inline constexpr std::uint32_t kControlRestoreDefaults = 0x08000001;

enum class ControlType { kInteger, kBoolean, kMenu, kButton };

struct ControlMenuItem {
  int index;
  std::string name;
};

struct ControlInfo {
  std::uint32_t id = 0;
  std::string name;
  ControlType type = ControlType::kInteger;
  int minimum = 0;
  int maximum = 0;
  int step = 1;
  int defaultValue = 0;
  int value = 0;          // the current value (0 for a button)
  bool inactive = false;  // has no effect at the moment (V4L2_CTRL_FLAG_INACTIVE)
  std::vector<ControlMenuItem> menu;  // menu controls only, by index
};

enum class ControlResult {
  kOk,
  kUnknownControl,  // no control has that id
  kOutOfRange,      // below minimum, above maximum, off the step grid, or no such menu index
  kInactive,        // the control cannot be changed while it is inactive
  kWriteOnly,       // a button has no value to read
};

// Every control in the driver's order, with current values and flags.
std::vector<ControlInfo> ListControls();

// Reads one control's current value.
ControlResult GetControl(std::uint32_t id, int* value);

// Changes one control. Buttons take any value and act: "Restore Defaults" puts every other control
// back to its default. Nothing changes unless the result is kOk.
ControlResult SetControl(std::uint32_t id, int value);

// Puts every control back to its default (tests start from here).
void ResetControls();

}  // namespace tarsel::camsim
