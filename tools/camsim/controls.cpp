/*
 * Keeps the camera's controls in one mutex-guarded table that is built on first use. The public
 * functions lock it, look a control up by id and work on the entry in place, while ListControls
 * hands out a copy. A change passes through the checks in SetControl and is followed by
 * UpdateFlags, because the automatic exposure's value decides whether the manual one is inactive.
 */
#include "tools/camsim/controls.h"

#include <mutex>

namespace tarsel::camsim {
namespace {

std::vector<ControlInfo> Defaults() {
  auto integer = [](std::uint32_t id, const char* name, int min, int max, int step, int def) {
    ControlInfo c;
    c.id = id;
    c.name = name;
    c.minimum = min;
    c.maximum = max;
    c.step = step;
    c.defaultValue = c.value = def;
    return c;
  };
  std::vector<ControlInfo> table;
  table.push_back(integer(kControlBrightness, "Brightness", -64, 64, 1, 0));
  table.push_back(integer(kControlContrast, "Contrast", 0, 64, 1, 32));
  table.push_back(integer(kControlSaturation, "Saturation", 0, 64, 1, 32));
  ControlInfo power = integer(kControlPowerLineFrequency, "Power Line Frequency", 0, 3, 1, 1);
  power.type = ControlType::kMenu;
  power.menu = {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}, {3, "Auto"}};
  table.push_back(power);
  ControlInfo autoExposure = integer(kControlAutoExposure, "Auto Exposure", 0, 1, 1, 1);
  autoExposure.type = ControlType::kBoolean;
  table.push_back(autoExposure);
  table.push_back(integer(kControlExposureAbsolute, "Exposure (Absolute)", 3, 2047, 1, 250));
  ControlInfo restore = integer(kControlRestoreDefaults, "Restore Defaults", 0, 0, 0, 0);
  restore.type = ControlType::kButton;
  table.push_back(restore);
  return table;
}

// The members do not lock: callers hold the mutex, and keep it for as long as they use a pointer
// from Find, since ResetControls replaces the vector.
struct Table {
  std::mutex mutex;
  std::vector<ControlInfo> controls = Defaults();

  ControlInfo* Find(std::uint32_t id) {
    for (ControlInfo& c : controls)
      if (c.id == id) return &c;
    return nullptr;
  }
  // The manual exposure only counts while the automatic one is off.
  void UpdateFlags() {
    const ControlInfo* automatic = Find(kControlAutoExposure);
    if (ControlInfo* manual = Find(kControlExposureAbsolute)) manual->inactive = automatic && automatic->value != 0;
  }
};

Table& Shared() {
  static Table* table = [] {
    auto* t = new Table;  // lives until exit: streaming threads may read it during teardown
    t->UpdateFlags();
    return t;
  }();
  return *table;
}

// Steps count from the minimum, not from zero: with minimum 3 and step 5, 13 passes and 15 does
// not. A menu value has to match an item's index.
bool InRange(const ControlInfo& c, int value) {
  if (value < c.minimum || value > c.maximum) return false;
  if (c.type == ControlType::kMenu) {
    for (const ControlMenuItem& item : c.menu)
      if (item.index == value) return true;
    return false;
  }
  return c.step <= 1 || (value - c.minimum) % c.step == 0;
}

}  // namespace

std::vector<ControlInfo> ListControls() {
  Table& t = Shared();
  std::lock_guard lock(t.mutex);
  return t.controls;
}

ControlResult GetControl(std::uint32_t id, int* value) {
  Table& t = Shared();
  std::lock_guard lock(t.mutex);
  const ControlInfo* c = t.Find(id);
  if (!c) return ControlResult::kUnknownControl;
  if (c->type == ControlType::kButton) return ControlResult::kWriteOnly;
  if (value) *value = c->value;
  return ControlResult::kOk;
}

ControlResult SetControl(std::uint32_t id, int value) {
  Table& t = Shared();
  std::lock_guard lock(t.mutex);
  ControlInfo* c = t.Find(id);
  if (!c) return ControlResult::kUnknownControl;
  if (c->type == ControlType::kButton) {
    // Values are written directly, past the inactive check, so a manual exposure of 500 returns to
    // 250 even while it is inactive.
    if (id == kControlRestoreDefaults)
      for (ControlInfo& other : t.controls) other.value = other.defaultValue;
    t.UpdateFlags();
    return ControlResult::kOk;
  }
  // Comes before the range check: while Auto Exposure is on, an exposure of 9999 answers
  // kInactive, not kOutOfRange.
  if (c->inactive) return ControlResult::kInactive;
  if (!InRange(*c, value)) return ControlResult::kOutOfRange;
  c->value = value;
  t.UpdateFlags();
  return ControlResult::kOk;
}

void ResetControls() {
  Table& t = Shared();
  std::lock_guard lock(t.mutex);
  // Fresh defaults have no inactive flag set, so UpdateFlags has to follow.
  t.controls = Defaults();
  t.UpdateFlags();
}

}  // namespace tarsel::camsim
