/*
 * Bounds-checked reads from memory or an open file. ReadRange checks the range and the cap before
 * it allocates, then fills the array through the subclass's ReadAt, which checks the range again.
 */
#include "imaging/byte_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/native_file.h"

namespace tarsel {

std::optional<QByteArray> ByteSource::ReadRange(uint64_t offset, uint64_t n, uint64_t cap) const {
  // Subtracting only once offset is known to fit avoids the wrap that offset + n could have.
  if (n > cap || offset > Size() || n > Size() - offset) return std::nullopt;
  QByteArray bytes(static_cast<qsizetype>(n), Qt::Uninitialized);
  if (!ReadAt(offset, bytes.data(), static_cast<size_t>(n))) return std::nullopt;
  return bytes;
}

bool MemorySource::ReadAt(uint64_t offset, void* out, size_t n) const {
  if (offset > size_ || n > size_ - offset) return false;
  if (n) std::memcpy(out, data_ + offset, n);
  return true;
}

bool FileSource::Open(const QString& path) {
  auto file = OpenRegularFile(path);
  if (!file) return false;
  fd_ = std::move(file->fd);
  size_ = static_cast<uint64_t>(file->size);
  return true;
}

bool FileSource::ReadAt(uint64_t offset, void* out, size_t n) const {
  if (!fd_ || offset > size_ || n > size_ - offset) return false;
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    // pread may return fewer bytes than asked, so the loop advances by what it got.
    const ssize_t got = ::pread(fd_.get(), p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the file shrank, or the card went
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace tarsel
