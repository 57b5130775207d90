#pragma once
// Owners of libjpeg objects, and the error manager that turns the library's fatal errors into a false
// result instead of ending the program.
//
// libjpeg reports fatal errors through error_exit, which must not return. We jump back to a recovery
// point set by Guarded(). The code between that point and the library call must hold no object with a
// destructor: buffers are owned by the caller of Guarded() and only raw pointers cross it.

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include <QString>

#include "imaging/decode_budget.h"

namespace tarsel::jpeg {

// Progressive files may consist of very many scans; a real encoder writes a few dozen.
inline constexpr int kMaxScans = 1000;
// The most libjpeg may allocate for its virtual arrays (the whole-picture coefficient buffers of
// progressive and buffered decoding): a backstop behind the decoders' own estimate, which refuses a
// picture before any of it is set up.
inline constexpr long kMaxLibraryMemory = long(kMaxDecodeBytes);

struct ErrorManager {
  jpeg_error_mgr pub;  // first, so the library's pointer to it is a pointer to us
  std::jmp_buf jump;
  bool truncated = false;
  // A stream that ends before the picture does is refused unless this is off; then the library pads
  // the missing rows with grey, as every picture viewer shows such a file.
  bool refuseTruncated = true;
  // Decoding stops with an error once this time has passed; overBudget then tells why.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool overBudget = false;
  // Decoding stops with an error once this says so (the picture is no longer wanted); stopped then
  // tells why. Asked between scans and row groups, on the decoding thread.
  std::function<bool()> stop;
  bool stopped = false;
  // Set by a decoder that refused the picture for the memory it would need.
  bool tooLarge = false;
};

void InstallErrorManager(ErrorManager& err, j_common_ptr cinfo);

// Runs `body` with a recovery point: false when the library reported a fatal error (or a truncated
// stream) while it ran, otherwise what `body` returns.
template <class F>
bool Guarded(ErrorManager& err, F&& body) {
  if (setjmp(err.jump)) return false;
  return body();
}

// What libjpeg sets up to decode the picture whose header `c` holds (jpeg_read_header done) at the
// output size jpeg_calc_output_dimensions chose, besides the caller's own rows: the whole picture's
// coefficients when it has several scans (progressive, or components in separate scans) or is decoded
// in buffered mode, which the library sets up for the size the header declares whatever the file
// holds; and an allowance for the rows it works on. Measured against libjpeg-turbo 2.1, the estimate
// is a little above what the library takes.
int64_t LibraryWorkingBytes(j_decompress_ptr c);

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
// Opens a JPEG file; for reading only a regular file is ever opened (never a pipe or a device).
FilePtr OpenFile(const QString& path, const char* mode);

// Chunks the library is fed from a file descriptor: a JPEG's head (its EXIF segment, tables and
// frame header) fits the first one in nearly every camera file.
inline constexpr size_t kFileChunk = 64 * 1024;

// A source that reads the file open on a descriptor from its start as the library asks for it, one
// chunk at a time; what the library skips (segments it does not keep) is passed over unread.
struct DescriptorSource {
  jpeg_source_mgr pub;  // first, so the library's pointer to it is a pointer to us
  int fd = -1;
  int64_t offset = 0;     // file position of the byte after what the buffer holds
  int64_t bytesRead = 0;  // everything read so far
  std::vector<JOCTET> buffer;
};

class Decompressor {
 public:
  Decompressor();
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Creates the decompressor and attaches the source; false on a library error.
  bool Open(std::FILE* file);
  bool Open(const unsigned char* data, unsigned long size);
  // Reads the file open on `fd` (which stays the caller's) from offset 0, never more of it than the
  // library asks for.
  bool OpenDescriptor(int fd);
  // Bytes read from the descriptor so far (0 for the other sources).
  int64_t bytesRead() const { return fdSource_ ? fdSource_->bytesRead : 0; }

  j_decompress_ptr get() { return &cinfo_; }
  ErrorManager& err() { return err_; }
  // Limits the time the library may spend on this picture (checked between scans and row groups).
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { err_.deadline = deadline; }
  void SetStop(std::function<bool()> stop) { err_.stop = std::move(stop); }

 private:
  bool Create();
  jpeg_decompress_struct cinfo_;
  ErrorManager err_;
  jpeg_progress_mgr progress_;
  std::unique_ptr<DescriptorSource> fdSource_;
  bool created_ = false;
};

class Compressor {
 public:
  Compressor();
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  bool Open(std::FILE* file);
  j_compress_ptr get() { return &cinfo_; }
  ErrorManager& err() { return err_; }

 private:
  jpeg_compress_struct cinfo_;
  ErrorManager err_;
  bool created_ = false;
};

}  // namespace tarsel::jpeg
