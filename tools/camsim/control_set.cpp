/*
 * Presents the simulator's control table in the program's own ControlSet form, with errno codes in
 * place of ControlResult. The set object holds no state: each call first checks IsPlugged and then
 * goes to the shared table, so two sets made here show the same values. Enumerate translates the
 * whole table and slips group headers in between, while Get and Set pass a single value through.
 */
#include "tools/camsim/control_set.h"

#include <cerrno>

#include "tools/camsim/camsim.h"
#include "tools/camsim/controls.h"

namespace tarsel::camsim {
namespace {

// The errno a V4L2 driver gives for the same refusal.
int ErrnoOf(ControlResult r) {
  // kWriteOnly comes only from reads and kInactive only from changes, so a caller that knows which
  // call it made can still tell the two EACCES cases apart.
  switch (r) {
    case ControlResult::kOk: return 0;
    case ControlResult::kUnknownControl: return EINVAL;
    case ControlResult::kOutOfRange: return ERANGE;
    case ControlResult::kInactive:
    case ControlResult::kWriteOnly: return EACCES;
  }
  return EIO;
}

// The class titles a V4L2 driver puts before its controls (its class controls, id class | 1).
constexpr uint32_t kClassMask = 0x0fff0000;
const char* ClassTitle(uint32_t controlClass) {
  switch (controlClass) {
    case 0x00980000: return "User Controls";
    case 0x009a0000: return "Camera Controls";
    default: return nullptr;  // private controls stay under the title before them
  }
}

class TableControlSet final : public tarsel::ControlSet {
 public:
  std::vector<tarsel::ControlInfo> Enumerate() override {
    std::vector<tarsel::ControlInfo> out;
    if (!IsPlugged()) return out;
    uint32_t shownClass = 0;
    for (const ControlInfo& c : ListControls()) {
      const uint32_t controlClass = c.id & kClassMask;
      // A header goes in when a titled class differs from the last one shown. Brightness,
      // 0x00980900, masks to 0x00980000 and gives header id 0x00980001; Auto Exposure, 0x08000000,
      // has no title and leaves shownClass as it was.
      if (const char* title = ClassTitle(controlClass); title && controlClass != shownClass) {
        shownClass = controlClass;
        tarsel::ControlInfo header;
        header.id = controlClass | 1;
        header.type = tarsel::ControlType::kGroup;
        header.name = QString::fromLatin1(title);
        header.readOnly = true;
        out.push_back(header);
      }
      tarsel::ControlInfo i;
      i.id = c.id;
      i.name = QString::fromStdString(c.name);
      i.minimum = c.minimum;
      i.maximum = c.maximum;
      // Restore Defaults has step 0 in the table; the result carries a step of at least 1.
      i.step = c.step > 0 ? c.step : 1;
      i.defaultValue = c.defaultValue;
      i.inactive = c.inactive;
      switch (c.type) {
        case ControlType::kInteger:
          i.type = tarsel::ControlType::kInteger;
          i.invalid = c.maximum <= c.minimum;
          break;
        case ControlType::kBoolean: i.type = tarsel::ControlType::kBoolean; break;
        case ControlType::kButton: i.type = tarsel::ControlType::kButton; break;
        case ControlType::kMenu:
          i.type = tarsel::ControlType::kMenu;
          for (const ControlMenuItem& m : c.menu) i.menu.push_back({m.index, QString::fromStdString(m.name)});
          i.invalid = i.menu.empty();
          break;
      }
      out.push_back(std::move(i));
    }
    return out;
  }

  int Get(uint32_t id, int64_t* value) override {
    if (!IsPlugged()) return ENODEV;
    int v = 0;
    const int rc = ErrnoOf(GetControl(id, &v));
    if (rc == 0) *value = v;
    return rc;
  }

  int Set(uint32_t id, int64_t value) override {
    if (!IsPlugged()) return ENODEV;
    // Tested before the narrowing cast, which could turn 4294967296 into 0, a valid Contrast
    // value.
    if (value < INT32_MIN || value > INT32_MAX) return ERANGE;
    return ErrnoOf(SetControl(id, static_cast<int>(value)));
  }
};

}  // namespace

std::unique_ptr<tarsel::ControlSet> MakeControlSet(GstDevice*) { return std::make_unique<TableControlSet>(); }

}  // namespace tarsel::camsim
