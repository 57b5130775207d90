// The transport over libusb-1.0. A vendor control request needs no claim of an interface, so it
// works while the video driver holds the camera; a bulk write claims the configured interface
// (detaching the kernel driver for the moment and attaching it again afterwards).

#include <libusb.h>

#include <cstring>
#include <memory>

#include "usbcam/usbcam.h"
#include "usbcam/usbcam_internal.h"

// Results from libusb are returned to callers unchanged, so both sets of numbers must agree. A
// mismatch stops the build here instead of giving callers a code with the wrong meaning.
static_assert(USBCAM_ERROR_IO == LIBUSB_ERROR_IO && USBCAM_ERROR_INVALID_PARAM == LIBUSB_ERROR_INVALID_PARAM &&
              USBCAM_ERROR_ACCESS == LIBUSB_ERROR_ACCESS && USBCAM_ERROR_NO_DEVICE == LIBUSB_ERROR_NO_DEVICE &&
              USBCAM_ERROR_NOT_FOUND == LIBUSB_ERROR_NOT_FOUND && USBCAM_ERROR_BUSY == LIBUSB_ERROR_BUSY &&
              USBCAM_ERROR_TIMEOUT == LIBUSB_ERROR_TIMEOUT && USBCAM_ERROR_OVERFLOW == LIBUSB_ERROR_OVERFLOW &&
              USBCAM_ERROR_PIPE == LIBUSB_ERROR_PIPE && USBCAM_ERROR_INTERRUPTED == LIBUSB_ERROR_INTERRUPTED &&
              USBCAM_ERROR_NO_MEM == LIBUSB_ERROR_NO_MEM && USBCAM_ERROR_NOT_SUPPORTED == LIBUSB_ERROR_NOT_SUPPORTED &&
              USBCAM_ERROR_OTHER == LIBUSB_ERROR_OTHER,
              "usbcam result codes are libusb's");

namespace tarsel::usbcam {
namespace {

struct ContextDeleter {
  void operator()(libusb_context* c) const { libusb_exit(c); }
};
struct HandleDeleter {
  void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
// The 1 drops the list's reference on each device as well as freeing the array. An open handle
// holds a reference of its own, so it stays valid after the list is gone.
struct ListDeleter {
  void operator()(libusb_device** l) const { libusb_free_device_list(l, 1); }
};
using ContextPtr = std::unique_ptr<libusb_context, ContextDeleter>;
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleDeleter>;
using ListPtr = std::unique_ptr<libusb_device*, ListDeleter>;

// Holds a claimed interface and gives it back (the kernel driver returns with it).
class ClaimedInterface {
 public:
  // Claims nothing itself: the interface must already be claimed. The handle is only borrowed and
  // must outlive this object.
  ClaimedInterface(libusb_device_handle* h, int number) : h_(h), number_(number) {}
  // A copy would release the same interface a second time.
  ClaimedInterface(const ClaimedInterface&) = delete;
  ClaimedInterface& operator=(const ClaimedInterface&) = delete;
  ~ClaimedInterface() { libusb_release_interface(h_, number_); }

 private:
  libusb_device_handle* h_;
  int number_;
};

class LibusbTransport final : public Transport {
 public:
  int Probe(uint16_t vendorId, uint16_t productId, uint8_t* descriptor) override {
    HandlePtr handle;
    libusb_device_descriptor d{};
    // Opening the device is the check itself; the handle closes again when this method returns.
    const int rc = Open(vendorId, productId, handle, &d);
    if (rc == 0 && descriptor) std::memcpy(descriptor, &d, std::min<size_t>(sizeof d, 18));
    return rc;
  }

  int Send(const Transfer& t) override {
    HandlePtr handle;
    int rc = Open(t.vendorId, t.productId, handle, nullptr);
    if (rc != 0) return rc;
    if (t.kind == TransportKind::kControl) {
      // libusb takes a non-const buffer for both directions, while the transfer is const, hence
      // the copy.
      std::vector<uint8_t> data = t.data;
      rc = libusb_control_transfer(handle.get(), t.requestType, t.request, t.value, t.index,
                                   data.empty() ? nullptr : data.data(), static_cast<uint16_t>(data.size()),
                                   t.timeoutMs);
      // A negative result is an error code, otherwise it is the number of bytes moved. For a
      // request without a data stage 0 equals the empty size, which is success.
      if (rc < 0) return rc;
      return rc == static_cast<int>(data.size()) ? 0 : LIBUSB_ERROR_IO;
    }
    // Must come before the claim, which is the step that detaches the driver. The result is not
    // checked: where the platform lacks this feature, the claim below still tells whether the
    // interface can be had.
    libusb_set_auto_detach_kernel_driver(handle.get(), 1);
    rc = libusb_claim_interface(handle.get(), t.interfaceNumber);
    if (rc != 0) return rc;
    // Built only after a successful claim, so a failed one is never released. Being declared after
    // the handle, it is destroyed first, while the handle is still open.
    ClaimedInterface claim(handle.get(), t.interfaceNumber);
    std::vector<uint8_t> data = t.data;
    int sent = 0;
    // The mask keeps the endpoint number and clears the direction bit, so the write goes to an OUT
    // endpoint: 0x82 would become 0x02.
    rc = libusb_bulk_transfer(handle.get(), static_cast<unsigned char>(t.endpoint & 0x0F), data.data(),
                              static_cast<int>(data.size()), &sent, t.timeoutMs);
    if (rc != 0) return rc;
    // A partial write counts as a failure: 5 of 8 bytes sent gives the I/O error.
    return sent == static_cast<int>(data.size()) ? 0 : LIBUSB_ERROR_IO;
  }

 private:
  // Creates the context on first use; a machine without USB support answers with an error each time.
  int Context(libusb_context** out) {
    if (!context_) {
      libusb_context* c = nullptr;
      const int rc = libusb_init(&c);
      if (rc != 0) return rc;
      // Stored only on success, so after a failed start the next call tries again.
      context_.reset(c);
    }
    *out = context_.get();
    return 0;
  }

  // Walks the attached devices and keeps the first one with matching ids that opens. The handle
  // and descriptor are filled only when the result is 0.
  int Open(uint16_t vendorId, uint16_t productId, HandlePtr& handle, libusb_device_descriptor* descriptor) {
    libusb_context* ctx = nullptr;
    int rc = Context(&ctx);
    if (rc != 0) return rc;
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &raw);
    if (count < 0) return static_cast<int>(count);
    ListPtr list(raw);
    rc = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(list.get()[i], &d) != 0) continue;
      if (d.idVendor != vendorId || d.idProduct != productId) continue;
      libusb_device_handle* h = nullptr;
      // A failure does not end the search. If the first of two matching cameras is denied and the
      // second opens, the result is 0; if both fail, the second error is returned.
      rc = libusb_open(list.get()[i], &h);
      if (rc == 0) {
        handle.reset(h);
        if (descriptor) *descriptor = d;
        return 0;
      }
    }
    return rc;  // the last opening error, or no device
  }

  // Outlives each handle and device list, since those are local to a single call.
  ContextPtr context_;
};

}  // namespace

std::unique_ptr<Transport> MakeLibusbTransport() { return std::make_unique<LibusbTransport>(); }

}  // namespace tarsel::usbcam
