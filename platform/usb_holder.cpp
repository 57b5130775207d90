/*
 * Builds the device node path for a port name, and searches the process table for another process
 * with a descriptor that links to a given node. The path is compared with the link targets byte
 * for byte, so its zero padding matters. The search ends at the first holder found, and processes
 * whose descriptors cannot be listed are passed over.
 */
#include "platform/usb_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QRegularExpression>
#include <memory>

#include "platform/drives.h"
#include "platform/native_file.h"

namespace tarsel {
namespace {

constexpr int kMaxProcesses = 32768;
constexpr int kMaxDescriptors = 65536;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool IsNumber(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

// Both numbers are padded to three digits, so "usb:1,5" gives "/dev/bus/usb/001/005". A bare
// "usb:" does not match and gives an empty string, which ProcessHoldingNode answers with an empty
// name.
QString UsbNodeOfPort(const QString& port) {
  static const QRegularExpression usb(QStringLiteral("^usb:(\\d{1,3}),(\\d{1,3})$"));
  const QRegularExpressionMatch m = usb.match(port);
  if (!m.hasMatch()) return {};
  return QStringLiteral("/dev/bus/usb/%1/%2")
      .arg(m.captured(1).toInt(), 3, 10, QLatin1Char('0'))
      .arg(m.captured(2).toInt(), 3, 10, QLatin1Char('0'));
}

QString ProcessHoldingNode(const QString& node) {
  if (node.isEmpty()) return {};
  const QByteArray proc = EncodeFileName(SysrootFolder()) + "/proc";
  const QByteArray wanted = EncodeFileName(node);
  const QByteArray self = QByteArray::number(qint64(::getpid()));
  DirPtr dir(::opendir(proc.constData()));
  if (!dir) return {};
  int processes = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    if (!IsNumber(e->d_name) || self == e->d_name) continue;
    if (++processes > kMaxProcesses) break;
    const QByteArray base = proc + '/' + e->d_name;
    DirPtr fds(::opendir((base + "/fd").constData()));
    if (!fds) continue;  // another user's process, or gone meanwhile
    int descriptors = 0;
    bool holds = false;
    while (const dirent* f = ::readdir(fds.get())) {
      if (!IsNumber(f->d_name)) continue;
      // This limit starts anew for each process; reaching it gives up on that process, not on the
      // whole search.
      if (++descriptors > kMaxDescriptors) break;
      char target[512];
      // readlink adds no terminating zero, so the compare has to use the returned length.
      const ssize_t n = ::readlink((base + "/fd/" + f->d_name).constData(), target, sizeof target);
      if (n > 0 && QByteArray(target, int(n)) == wanted) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    // /proc's files say they are empty: read what they hold, not what their size says.
    QString name;
    const int fd = ::open((base + "/comm").constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      char comm[256];
      const ssize_t got = ::read(fd, comm, sizeof comm);
      ::close(fd);
      if (got > 0) name = QString::fromUtf8(QByteArray(comm, int(got)).trimmed());
    }
    // `e` is still valid here because the inner loop read from another directory stream. Without a
    // readable name, process 4321 is reported as "process 4321".
    return name.isEmpty() ? QStringLiteral("process %1").arg(QString::fromLatin1(e->d_name)) : name;
  }
  return {};
}

}  // namespace tarsel
