/*
 * Lists a V4L2 device's controls and reads and writes their values, using the extended ioctls
 * first and the classic ones when the driver answers ENOTTY. Enumerate walks the controls through
 * Query and records each listed control's V4L2 type in types_. Get and Set both go through Access,
 * which looks there to choose between 32 and 64 bits, so a 64-bit control is handled as one only
 * after Enumerate has listed it. Failures come back as errno values.
 */
#include "capture/devices/v4l2_controls.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace tarsel {
namespace {

// Bounds against drivers that never end a list.
constexpr int kMaxControls = 1024;
constexpr int64_t kMaxMenuIndices = 1024;

QString NameOf(const char* text, size_t size) { return QString::fromUtf8(text, int(strnlen(text, size))); }

}  // namespace

// owned_ is declared before device_ and so is initialised first, which lets the reference bind to
// the object it holds. The pointer must not be null.
V4l2ControlSet::V4l2ControlSet(std::unique_ptr<V4l2Io> device) : owned_(std::move(device)), device_(*owned_) {}
V4l2ControlSet::V4l2ControlSet(V4l2Io& device) : device_(device) {}

// Fills `q` in the extended layout whichever ioctl answered. The first ENOTTY clears extended_ for
// the life of the set, so later calls go straight to the classic query; other errors are returned
// without a second try. The classic path leaves nr_of_dims at the 0 set here, so Enumerate takes
// such a control for a single value.
int V4l2ControlSet::Query(uint32_t id, v4l2_query_ext_ctrl* q) {
  std::memset(q, 0, sizeof *q);
  q->id = id;
  if (extended_) {
    const int rc = device_.Ioctl(VIDIOC_QUERY_EXT_CTRL, q);
    if (rc != ENOTTY) return rc;
    extended_ = false;  // an old driver: the classic query answers the same for 32-bit controls
  }
  v4l2_queryctrl c{};
  c.id = id;
  const int rc = device_.Ioctl(VIDIOC_QUERYCTRL, &c);
  if (rc != 0) return rc;
  q->id = c.id;
  q->type = c.type;
  std::memcpy(q->name, c.name, std::min(sizeof q->name, sizeof c.name));
  q->minimum = c.minimum;
  q->maximum = c.maximum;
  q->step = static_cast<uint32_t>(c.step);
  q->default_value = c.default_value;
  q->flags = c.flags;
  q->elems = 1;
  return 0;
}

std::vector<ControlInfo> V4l2ControlSet::Enumerate() {
  std::vector<ControlInfo> out;
  types_.clear();
  uint32_t last = 0;
  for (int n = 0; n < kMaxControls; ++n) {
    v4l2_query_ext_ctrl q;
    // With this flag the driver returns the first control whose id is above `last`; an error marks
    // the end of the list.
    if (Query(last | V4L2_CTRL_FLAG_NEXT_CTRL, &q) != 0) break;
    if (q.id <= last) break;  // the list must move forward
    last = q.id;
    // `last` has already moved on, so the walk continues past a skipped control.
    if ((q.flags & V4L2_CTRL_FLAG_DISABLED) || q.nr_of_dims > 0) continue;

    ControlInfo c;
    c.id = q.id;
    c.name = NameOf(q.name, sizeof q.name);
    c.readOnly = q.flags & V4L2_CTRL_FLAG_READ_ONLY;
    c.inactive = q.flags & (V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED);
    c.minimum = q.minimum;
    c.maximum = q.maximum;
    // A step of 0 or one beyond int64_t becomes 1, which also keeps the division below from
    // dividing by zero.
    c.step = q.step > 0 && q.step <= uint64_t(INT64_MAX) ? int64_t(q.step) : 1;
    c.defaultValue = q.default_value;
    switch (q.type) {
      case V4L2_CTRL_TYPE_CTRL_CLASS:
        c.type = ControlType::kGroup;
        break;
      case V4L2_CTRL_TYPE_INTEGER:
      case V4L2_CTRL_TYPE_INTEGER64:
        // The span is taken unsigned because a full 64-bit range would overflow a signed
        // subtraction. 0 to 255 in steps of 1 counts 255 and passes. An invalid control is still
        // listed, with its flag set.
        c.type = ControlType::kInteger;
        // A slider needs at least two positions, and no more than an int counts.
        c.invalid = c.maximum <= c.minimum ||
                    (uint64_t(c.maximum) - uint64_t(c.minimum)) / uint64_t(c.step) > uint64_t(INT_MAX);
        break;
      case V4L2_CTRL_TYPE_BOOLEAN:
        c.type = ControlType::kBoolean;
        c.minimum = 0;
        c.maximum = 1;
        break;
      case V4L2_CTRL_TYPE_MENU:
      case V4L2_CTRL_TYPE_INTEGER_MENU: {
        c.type = ControlType::kMenu;
        // Checking for a negative minimum first keeps the subtraction from overflowing. A range of
        // more than 1024 indices is not queried at all, so its menu stays empty and the control is
        // marked invalid.
        if (c.minimum >= 0 && c.maximum >= c.minimum && c.maximum - c.minimum < kMaxMenuIndices) {
          for (int64_t index = c.minimum; index <= c.maximum; ++index) {
            v4l2_querymenu m{};
            m.id = q.id;
            m.index = static_cast<uint32_t>(index);
            const int rc = device_.Ioctl(VIDIOC_QUERYMENU, &m);
            if (rc == EINVAL) continue;  // a hole: the driver skips this index
            if (rc != 0) break;
            const QString name = q.type == V4L2_CTRL_TYPE_INTEGER_MENU
                                     ? QString::number(m.value)
                                     : NameOf(reinterpret_cast<const char*>(m.name), sizeof m.name);
            // The driver's index is stored with the name because holes shift positions: with
            // indices 0, 1 and 3, the last entry sits at position 2 but stands for 3.
            c.menu.push_back({index, name});
          }
        }
        c.invalid = c.menu.empty();
        break;
      }
      case V4L2_CTRL_TYPE_BUTTON:
        c.type = ControlType::kButton;
        break;
      default:
        continue;  // strings, bitmasks, compound controls
    }
    types_[c.id] = q.type;
    out.push_back(std::move(c));
  }
  return out;
}

int V4l2ControlSet::Access(bool set, uint32_t id, int64_t* value) {
  const auto it = types_.find(id);
  const bool wide = it != types_.end() && it->second == V4L2_CTRL_TYPE_INTEGER64;
  // A value such as 4294967296 for a 32-bit or unlisted control is refused before the device is
  // asked, instead of being cut to 0 by the cast.
  if (!wide && (*value < INT32_MIN || *value > INT32_MAX)) return ERANGE;
  v4l2_ext_control one{};
  one.id = id;
  if (wide)
    one.value64 = *value;
  else
    one.value = static_cast<int32_t>(*value);
  v4l2_ext_controls list{};
  list.which = V4L2_CTRL_ID2WHICH(id);
  list.count = 1;
  list.controls = &one;
  int rc = device_.Ioctl(set ? VIDIOC_S_EXT_CTRLS : VIDIOC_G_EXT_CTRLS, &list);
  // The classic structure carries only 32 bits, so a 64-bit control gets the ENOTTY back.
  if (rc == ENOTTY && !wide) {
    v4l2_control classic{};
    classic.id = id;
    classic.value = static_cast<int32_t>(*value);
    rc = device_.Ioctl(set ? VIDIOC_S_CTRL : VIDIOC_G_CTRL, &classic);
    if (rc == 0 && !set) *value = classic.value;
    return rc;
  }
  if (rc == 0 && !set) *value = wide ? one.value64 : one.value;
  return rc;
}

int V4l2ControlSet::Get(uint32_t id, int64_t* value) {
  // Reading into a local leaves the caller's value untouched on failure.
  int64_t v = 0;
  const int rc = Access(false, id, &v);
  if (rc == 0) *value = v;
  return rc;
}

int V4l2ControlSet::Set(uint32_t id, int64_t value) { return Access(true, id, &value); }

}  // namespace tarsel
