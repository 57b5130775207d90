/*
 * Decides whether a file already at the destination matches the source, cheapest test first:
 * sizes, then times, then a byte comparison through a callback. The byte comparison reads both
 * files in step and stops at the first difference or failed read.
 */
#include "platform/import_rule.h"

#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <cstring>

#include "platform/native_file.h"

namespace tarsel {
namespace {

constexpr qint64 kCompareBlock = 1 << 20;

// A single read may return fewer bytes than asked, so this loops until n have arrived; end of file
// before that counts as failure.
bool ReadFull(int fd, char* out, qint64 n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, out, size_t(n));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= got;
  }
  return true;
}

}  // namespace

ExistingTarget JudgeExistingTarget(const FileFacts& source, const FileFacts& target,
                                   const std::function<bool()>& sameBytes) {
  if (source.size != target.size) return ExistingTarget::kOtherFile;
  if (source.modified == target.modified) return ExistingTarget::kSameFile;
  // With an empty callback, differing times alone make it another file.
  return sameBytes && sameBytes() ? ExistingTarget::kSameFile : ExistingTarget::kOtherFile;
}

bool SameFileBytes(const QString& a, const QString& b) {
  auto fa = OpenRegularFile(a);
  auto fb = OpenRegularFile(b);
  if (!fa || !fb || fa->size != fb->size) return false;
  // At least one byte, even for empty files; those skip the loop and compare equal.
  QByteArray ba(qsizetype(std::min(kCompareBlock, std::max<qint64>(fa->size, 1))), Qt::Uninitialized);
  QByteArray bb(ba.size(), Qt::Uninitialized);
  for (qint64 left = fa->size; left > 0;) {
    const qint64 n = std::min<qint64>(left, ba.size());
    if (!ReadFull(fa->fd.get(), ba.data(), n) || !ReadFull(fb->fd.get(), bb.data(), n)) return false;
    if (std::memcmp(ba.constData(), bb.constData(), size_t(n)) != 0) return false;
    left -= n;
  }
  return true;
}

}  // namespace tarsel
