#pragma once
// The controls of a V4L2 device through the ioctl seam: VIDIOC_QUERY_EXT_CTRL walked with the
// next-control flag (VIDIOC_QUERYCTRL on drivers without it), menus through VIDIOC_QUERYMENU with
// holes skipped, values through VIDIOC_G/S_EXT_CTRLS (VIDIOC_G/S_CTRL where those are missing).

#include <memory>
#include <unordered_map>

#include "capture/devices/control_set.h"
#include "capture/devices/v4l2_io.h"

struct v4l2_query_ext_ctrl;

namespace tarsel {

class V4l2ControlSet final : public ControlSet {
 public:
  explicit V4l2ControlSet(std::unique_ptr<V4l2Io> device);
  // For tests: a device owned by the caller, which outlives the set.
  explicit V4l2ControlSet(V4l2Io& device);

  // Disabled controls and types the dialog cannot show (strings, compound and bitmask controls,
  // 64-bit ranges wider than a slider) are left out; class controls become group titles.
  std::vector<ControlInfo> Enumerate() override;
  int Get(uint32_t id, int64_t* value) override;
  int Set(uint32_t id, int64_t value) override;

 private:
  int Query(uint32_t id, ::v4l2_query_ext_ctrl* q);
  int Access(bool set, uint32_t id, int64_t* value);

  std::unique_ptr<V4l2Io> owned_;
  V4l2Io& device_;
  bool extended_ = true;  // VIDIOC_QUERY_EXT_CTRL works
  std::unordered_map<uint32_t, uint32_t> types_;  // V4L2 type of each listed control
};

}  // namespace tarsel
