#pragma once
// Random access to the bytes of a picture file for the readers that need only parts of it (a raw
// file's preview, a HEIF file's items): read where the file's own directories point, never the file
// whole. The same readers run over memory in the fuzz harnesses.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/unique_fd.h"

namespace tarsel {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly `n` bytes at `offset`; false (nothing promised about `out`) when they are not all
  // inside the source or cannot be read.
  virtual bool ReadAt(uint64_t offset, void* out, size_t n) const = 0;

  // The `n` bytes at `offset` when they lie inside the source and `n` is at most `cap`.
  std::optional<QByteArray> ReadRange(uint64_t offset, uint64_t n, uint64_t cap) const;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) const override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// A regular file, opened without blocking (never a pipe or a device), read with pread. Its size is
// the one it had when opened: a file that grows meanwhile is read as it was.
class FileSource final : public ByteSource {
 public:
  // False when `path` is not a regular file that can be opened.
  bool Open(const QString& path);
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) const override;

 private:
  UniqueFd fd_;
  uint64_t size_ = 0;
};

}  // namespace tarsel
