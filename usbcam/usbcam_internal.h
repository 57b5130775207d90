#pragma once
// Settings and the transport seam behind the C entry points of usbcam.h. Tests install a transport
// of their own to see the exact transfers; the program uses libusb.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::usbcam {

enum class TransportKind { kControl, kBulk };

// What USB_CAM.INI says, with the defaults the shipped file spells out.
struct Config {
  uint16_t vendorId = 0x7A53;
  uint16_t productId = 0x0C41;
  uint8_t interfaceNumber = 0;
  uint8_t endpoint = 0x02;  // bulk OUT
  TransportKind transport = TransportKind::kControl;
  unsigned timeoutMs = 1000;
  bool operator==(const Config&) const = default;
};

struct ParsedIni {
  Config config;
  std::vector<std::string> malformedKeys;  // keys present whose value was rejected (defaults kept)
};

// Reads the [DEVICE] section of an INI text: names ignore letter case, the first occurrence of a key
// counts, blanks around values and one pair of quotes are removed, lines starting with ';' or '#'
// are comments.
ParsedIni ParseIni(std::string_view text);

// One transfer exactly as it goes on the bus.
struct Transfer {
  TransportKind kind = TransportKind::kControl;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint8_t requestType = 0;     // control only
  uint8_t request = 0;         // control only
  uint16_t value = 0;          // control only
  uint16_t index = 0;          // control only
  uint8_t interfaceNumber = 0; // bulk only: the interface claimed for the write
  uint8_t endpoint = 0;        // bulk only
  std::vector<uint8_t> data;   // control: the data stage; bulk: the packet
  unsigned timeoutMs = 0;
  bool operator==(const Transfer&) const = default;
};

// The transfer VendorCommandBulkWrite makes for these settings.
Transfer MakeVendorTransfer(const Config& config, uint8_t request, uint16_t value, uint16_t index);

class Transport {
 public:
  virtual ~Transport() = default;
  // Finds the device with these ids and opens it: 0 when that works, else a USBCAM_ERROR_* code.
  // On success copies the 18-byte device descriptor into `descriptor` (when not null).
  virtual int Probe(uint16_t vendorId, uint16_t productId, uint8_t* descriptor) = 0;
  // Performs the transfer: 0 when all of it went through, else a USBCAM_ERROR_* code.
  virtual int Send(const Transfer& transfer) = 0;
};

// The transport over libusb-1.0. Its context is created on first use, not at start-up.
std::unique_ptr<Transport> MakeLibusbTransport();

// Replaces the transport (null restores libusb) and resets the settings to the defaults.
void SetTransportForTesting(std::unique_ptr<Transport> transport);

// The settings in effect.
Config CurrentConfig();

}  // namespace tarsel::usbcam
