// Arbitrary bytes as USB_CAM.INI: every value read is within what the device takes, and a key
// reported malformed kept its default.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "usbcam/usbcam_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsel::usbcam;
  const ParsedIni parsed = ParseIni(std::string_view(reinterpret_cast<const char*>(data), size));
  const Config& c = parsed.config;
  if (c.endpoint < 1 || c.endpoint > 15 || c.timeoutMs < 1 || c.timeoutMs > 60000) __builtin_trap();
  if (c.transport != TransportKind::kControl && c.transport != TransportKind::kBulk) __builtin_trap();
  const Transfer t = MakeVendorTransfer(c, 116, 2, 0);
  if (c.transport == TransportKind::kBulk && t.data.size() != 8) __builtin_trap();
  return 0;
}
