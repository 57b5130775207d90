#include "imaging/jpeg_handles.h"

#include <QFile>

#include <jerror.h>
#include <unistd.h>

#include <cerrno>

#include "platform/native_file.h"

namespace tarsel::jpeg {
namespace {

void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }

// Warnings let a damaged stream decode on. A stream that ends before the picture does is padded
// with grey by the library; callers that must not write such a picture back refuse it.
void EmitMessage(j_common_ptr cinfo, int level) {
  // Level -1 is a warning; 0 and above are trace messages.
  if (level >= 0) return;
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  ++err->pub.num_warnings;
  if (err->pub.msg_code == JWRN_JPEG_EOF) {
    err->truncated = true;
    if (err->refuseTruncated) std::longjmp(err->jump, 1);
  }
}

void OutputMessage(j_common_ptr) {}

void Progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) ErrorExit(cinfo);
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (err->deadline != std::chrono::steady_clock::time_point::max() &&
      std::chrono::steady_clock::now() > err->deadline) {
    err->overBudget = true;
    ErrorExit(cinfo);
  }
  if (err->stop && err->stop()) {
    err->stopped = true;
    ErrorExit(cinfo);
  }
}

void InitDescriptorSource(j_decompress_ptr) {}
void TermDescriptorSource(j_decompress_ptr) {}

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

boolean FillFromDescriptor(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<DescriptorSource*>(cinfo->src);
  ssize_t got;
  do got = ::pread(src->fd, src->buffer.data(), src->buffer.size(), off_t(src->offset));
  while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // The file ends before the picture does: the library pads it, as its own file source does.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = kFakeEoi;
    src->pub.bytes_in_buffer = sizeof kFakeEoi;
    return TRUE;
  }
  src->offset += got;
  src->bytesRead += got;
  src->pub.next_input_byte = src->buffer.data();
  src->pub.bytes_in_buffer = size_t(got);
  return TRUE;
}

void SkipOnDescriptor(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<DescriptorSource*>(cinfo->src);
  if (size_t(count) <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
    return;
  }
  // Beyond the buffer: the next read starts after the skipped bytes.
  src->offset += int64_t(count) - int64_t(src->pub.bytes_in_buffer);
  src->pub.next_input_byte = src->buffer.data();
  src->pub.bytes_in_buffer = 0;
}

}  // namespace

void InstallErrorManager(ErrorManager& err, j_common_ptr cinfo) {
  // Fills in the whole table of default handlers, so our own must be assigned after it.
  cinfo->err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.truncated = false;
  err.refuseTruncated = true;
}

FilePtr OpenFile(const QString& path, const char* mode) {
  if (path.isEmpty() || !mode) return nullptr;
  if (mode[0] == 'r') return FilePtr(OpenRegularFileStream(path).release());
  return FilePtr(std::fopen(EncodeFileName(path).constData(), mode));
}

namespace {

int64_t RoundUp(int64_t n, int64_t multiple) { return (n + multiple - 1) / multiple * multiple; }

}  // namespace

int64_t LibraryWorkingBytes(j_decompress_ptr c) {
  int64_t bytes = int64_t(2) << 20;  // tables, marker buffers, the controllers themselves
  // A picture of several scans (progressive, or its components in separate scans) is kept whole as
  // coefficients until its last scan is in, whatever the scale; so is any picture decoded in buffered
  // mode. Whatever the picture holds, the library sets them up for the size its header declares.
  const bool whole = c->progressive_mode || c->buffered_image || c->comps_in_scan < c->num_components;
  for (int i = 0; i < c->num_components; ++i) {
    const jpeg_component_info& k = c->comp_info[i];
    if (whole)
      bytes += RoundUp(k.width_in_blocks, k.h_samp_factor) * RoundUp(k.height_in_blocks, k.v_samp_factor) *
               int64_t(sizeof(JBLOCK));
    // A few row groups of the component at the output scale, with context rows.
    bytes += RoundUp(k.width_in_blocks, k.h_samp_factor) * k.DCT_scaled_size * k.v_samp_factor * k.DCT_scaled_size * 4;
  }
  // Upsampled and converted rows of the output's width.
  bytes += int64_t(c->output_width) * c->max_v_samp_factor * c->min_DCT_scaled_size * (c->num_components + 4) * 2;
  return bytes;
}

Decompressor::Decompressor() {
  std::memset(&cinfo_, 0, sizeof cinfo_);
  std::memset(&progress_, 0, sizeof progress_);
  // Has to come before creation, which can itself report an error through this manager.
  InstallErrorManager(err_, reinterpret_cast<j_common_ptr>(&cinfo_));
}

Decompressor::~Decompressor() {
  if (created_) jpeg_destroy_decompress(&cinfo_);
}

bool Decompressor::Create() {
  if (created_) return false;
  return Guarded(err_, [this] {
    created_ = true;  // destroying a zeroed object is harmless; a half-made one must be freed
    jpeg_create_decompress(&cinfo_);
    cinfo_.mem->max_memory_to_use = kMaxLibraryMemory;
    progress_.progress_monitor = Progress;
    cinfo_.progress = &progress_;
    return true;
  });
}

bool Decompressor::Open(std::FILE* file) {
  if (!file || !Create()) return false;
  return Guarded(err_, [this, file] {
    // The file is not owned here and must stay open until decoding ends.
    jpeg_stdio_src(&cinfo_, file);
    return true;
  });
}

bool Decompressor::Open(const unsigned char* data, unsigned long size) {
  if (!data || size == 0 || !Create()) return false;
  return Guarded(err_, [this, data, size] {
    // libjpeg reads straight from this buffer, so the caller must keep it alive while decoding.
    jpeg_mem_src(&cinfo_, data, size);
    return true;
  });
}

bool Decompressor::OpenDescriptor(int fd) {
  if (fd < 0 || !Create()) return false;
  fdSource_ = std::make_unique<DescriptorSource>();
  fdSource_->fd = fd;
  fdSource_->buffer.resize(kFileChunk);
  jpeg_source_mgr& pub = fdSource_->pub;
  std::memset(&pub, 0, sizeof pub);
  pub.init_source = InitDescriptorSource;
  pub.fill_input_buffer = FillFromDescriptor;
  pub.skip_input_data = SkipOnDescriptor;
  pub.resync_to_restart = jpeg_resync_to_restart;
  pub.term_source = TermDescriptorSource;
  cinfo_.src = &pub;
  return true;
}

Compressor::Compressor() {
  std::memset(&cinfo_, 0, sizeof cinfo_);
  InstallErrorManager(err_, reinterpret_cast<j_common_ptr>(&cinfo_));
}

Compressor::~Compressor() {
  if (created_) jpeg_destroy_compress(&cinfo_);
}

bool Compressor::Open(std::FILE* file) {
  if (!file || created_) return false;
  return Guarded(err_, [this, file] {
    created_ = true;
    jpeg_create_compress(&cinfo_);
    jpeg_stdio_dest(&cinfo_, file);
    return true;
  });
}

}  // namespace tarsel::jpeg
