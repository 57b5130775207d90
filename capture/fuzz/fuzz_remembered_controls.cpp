// Arbitrary bytes as the settings file of remembered camera controls: what is read, written back and
// read again is the same, whatever the file held (so the file never drifts from what was chosen).
#include <cstddef>
#include <cstdint>

#include "capture/devices/remembered_controls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
  const tarsel::RememberedCameras read = tarsel::ParseRememberedControls(text);
  tarsel::RememberedCameras kept;
  for (const auto& [identity, values] : read)
    if (!values.empty()) kept[identity] = values;  // a camera without values is not written
  if (tarsel::ParseRememberedControls(tarsel::FormatRememberedControls(read)) != kept) __builtin_trap();
  return 0;
}
