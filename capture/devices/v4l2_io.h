#pragma once
// The thin seam between our V4L2 code and the kernel: one ioctl call. The device behind it is a real
// /dev/videoN node in the program and a table in tests.

#include <QString>
#include <memory>

namespace tarsel {

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  // Performs `request` on the device with `arg` (the request's structure). Returns 0, or the errno
  // of the failure (ENODEV once the device has gone).
  virtual int Ioctl(unsigned long request, void* arg) = 0;
};

// Opens a V4L2 device node for controls and queries (non-blocking; no streaming). Null with the
// errno in `error` when it cannot be opened.
std::unique_ptr<V4l2Io> OpenV4l2Device(const QString& path, int* error = nullptr);

}  // namespace tarsel
