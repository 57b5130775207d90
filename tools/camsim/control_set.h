#pragma once
// The simulated camera's control table as a ControlSet, the form the controls dialog works on. The
// simulated video device publishes MakeControlSet in its properties (kControlSetFactoryField), so
// the program finds the simulator's controls the way it finds any device's, without linking it.

#include <memory>

#include "capture/devices/control_set.h"

namespace tarsel::camsim {

// A view of the table: reads and changes go to it directly. While the camera is unplugged the
// set has no controls and every read or change answers ENODEV.
std::unique_ptr<ControlSet> MakeControlSet(GstDevice* device);

}  // namespace tarsel::camsim
