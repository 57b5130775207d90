/*
 * Sends vendor requests to the camera and checks whether it is attached, with IDs, transport and
 * timeout taken from a settings file. Load_IniFile replaces the configuration,
 * VendorCommandBulkWrite turns it and its arguments into one Transfer, and CheckBulkDriver probes
 * for the same device. They share one process-wide State whose mutex stays locked during the
 * transport call, so calls from several threads run one after another. Until a file is loaded the
 * built-in defaults apply.
 */
#include "usbcam/usbcam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "usbcam/usbcam_internal.h"

namespace tarsel::usbcam {
namespace {

// Request type of a vendor request from the host to the device.
constexpr uint8_t kVendorOut = 0x40;
// The settings file holds a few lines; of a larger file only this much is read, as the program's other
// settings files are read, so a huge file costs neither time nor memory.
constexpr size_t kMaxIniBytes = 1 << 20;

// The first kMaxIniBytes of a regular file; nothing for anything else (a FIFO or a device under the
// name is never waited for).
std::optional<std::string> ReadIniText(const char* path) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; the type
  // check below then turns it away.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A 64 MiB file gets a buffer of 1048576 bytes. An empty file gives an empty text, not
    // "nothing", so it loads as all defaults.
    std::string bytes(std::min<size_t>(kMaxIniBytes, size_t(std::max<off_t>(st.st_size, 0))), '\0');
    size_t got = 0;
    bool failed = false;
    // A read may return fewer bytes than asked, so it repeats until the buffer is full or the file
    // ends. An interrupted read is retried; any other error discards the partial text.
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += size_t(n);
    }
    // Drops the zero padding left when the file ended earlier than its reported size.
    bytes.resize(got);
    if (!failed) text = std::move(bytes);
  }
  ::close(fd);
  return text;
}

struct State {
  std::mutex mutex;
  Config config;
  std::unique_ptr<Transport> transport;  // created on first use
};

State& Shared() {
  static State state;
  return state;
}

// Call with `s.mutex` held, and use the reference only while it is: SetTransportForTesting can
// replace the transport.
Transport& TransportLocked(State& s) {
  if (!s.transport) s.transport = MakeLibusbTransport();
  return *s.transport;
}

}  // namespace

Transfer MakeVendorTransfer(const Config& config, uint8_t request, uint16_t value, uint16_t index) {
  Transfer t;
  t.kind = config.transport;
  t.vendorId = config.vendorId;
  t.productId = config.productId;
  t.timeoutMs = config.timeoutMs;
  if (config.transport == TransportKind::kControl) {
    t.requestType = kVendorOut;
    t.request = request;
    t.value = value;
    t.index = index;
  } else {
    t.interfaceNumber = config.interfaceNumber;
    t.endpoint = config.endpoint;
    // The same request packed in the order of a USB setup packet, low bytes first: request 116,
    // value 2, index 0 gives 40 74 02 00 00 00 00 00 in hex.
    t.data = {kVendorOut, request, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8),
              static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8), 0, 0};
  }
  return t;
}

// Null brings back the libusb transport, created at the next use. The configuration is reset as
// well, so no test inherits another's settings.
void SetTransportForTesting(std::unique_ptr<Transport> transport) {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  s.transport = std::move(transport);
  s.config = Config{};
}

Config CurrentConfig() {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  return s.config;
}

}  // namespace tarsel::usbcam

using namespace tarsel::usbcam;

extern "C" int32_t Load_IniFile(const char* path) {
  if (!path) return USBCAM_ERROR_INVALID_PARAM;
  // Read before the mutex is taken, so slow storage does not hold up other calls.
  const std::optional<std::string> text = ReadIniText(path);
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  if (!text) {
    s.config = Config{};
    return USBCAM_ERROR_NOT_FOUND;
  }
  const ParsedIni parsed = ParseIni(*text);
  // Applied even when some keys are malformed; those hold their defaults, and the return value
  // reports them.
  s.config = parsed.config;
  return parsed.malformedKeys.empty() ? USBCAM_SUCCESS : USBCAM_ERROR_INVALID_PARAM;
}

extern "C" int32_t VendorCommandBulkWrite(int32_t request, int32_t value, int32_t index, int32_t length) {
  // Checked before the casts below, which would otherwise turn request 256 into 0.
  if (request < 0 || request > 0xFF || value < 0 || value > 0xFFFF || index < 0 || index > 0xFFFF || length != 0)
    return USBCAM_ERROR_INVALID_PARAM;
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  const Transfer t = MakeVendorTransfer(s.config, static_cast<uint8_t>(request), static_cast<uint16_t>(value),
                                        static_cast<uint16_t>(index));
  return TransportLocked(s).Send(t);
}

extern "C" int32_t CheckBulkDriver(uint8_t* buffer, uint32_t size) {
  if (!buffer && size > 0) return USBCAM_ERROR_INVALID_PARAM;
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  // The probe fills a full 18 bytes here, so a smaller caller's buffer is not overrun: size 4
  // receives the first four.
  uint8_t descriptor[18] = {};
  const int rc = TransportLocked(s).Probe(s.config.vendorId, s.config.productId, descriptor);
  if (rc == USBCAM_SUCCESS && size > 0) std::memcpy(buffer, descriptor, std::min<size_t>(size, sizeof descriptor));
  return rc;
}

// Returns string literals, never null, so the caller frees nothing; unlisted codes share one name.
extern "C" const char* UsbCam_ErrorName(int32_t code) {
  switch (code) {
    case USBCAM_SUCCESS: return "success";
    case USBCAM_ERROR_IO: return "input/output error";
    case USBCAM_ERROR_INVALID_PARAM: return "invalid parameter";
    case USBCAM_ERROR_ACCESS: return "access denied";
    case USBCAM_ERROR_NO_DEVICE: return "no device";
    case USBCAM_ERROR_NOT_FOUND: return "not found";
    case USBCAM_ERROR_BUSY: return "resource busy";
    case USBCAM_ERROR_TIMEOUT: return "timed out";
    case USBCAM_ERROR_OVERFLOW: return "overflow";
    case USBCAM_ERROR_PIPE: return "request refused";
    case USBCAM_ERROR_INTERRUPTED: return "interrupted";
    case USBCAM_ERROR_NO_MEM: return "out of memory";
    case USBCAM_ERROR_NOT_SUPPORTED: return "not supported";
    default: return "other error";
  }
}
