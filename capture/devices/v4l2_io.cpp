/*
 * Opens a device node and passes ioctls to it, repeating a call that a signal interrupted and
 * returning errno as the result. The returned object owns the descriptor and closes it when
 * destroyed.
 */
#include "capture/devices/v4l2_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

namespace tarsel {
namespace {

class DeviceNode final : public V4l2Io {
 public:
  explicit DeviceNode(int fd) : fd_(fd) {}
  // A copy would close the same descriptor a second time, perhaps after the number was reused.
  DeviceNode(const DeviceNode&) = delete;
  DeviceNode& operator=(const DeviceNode&) = delete;
  ~DeviceNode() override { ::close(fd_); }

  int Ioctl(unsigned long request, void* arg) override {
    int rc;
    do {
      rc = ::ioctl(fd_, request, arg);
    } while (rc == -1 && errno == EINTR);
    return rc == -1 ? errno : 0;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<V4l2Io> OpenV4l2Device(const QString& path, int* error) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  if (error) *error = 0;
  return std::make_unique<DeviceNode>(fd);
}

}  // namespace tarsel
