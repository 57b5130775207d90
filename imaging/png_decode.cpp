/*
 * Turns a PNG into the bottom-up 24-bit rows of a COXDIB, or reports only its size as shown. Both
 * entry points start a State and a PngReader past the eight signature bytes and run ReadHeader,
 * which checks those bytes itself, sets the output format and resolves the orientation. DecodePng
 * goes on to size the picture, has libpng write into its rows and then turns it. The State carries
 * the read position and deadline into the callbacks, whose failures jump back to Guarded and come
 * out as false.
 */
#include "imaging/png_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "imaging/byte_source.h"
#include "imaging/coxdib.h"
#include "imaging/orientation.h"

namespace tarsel {
namespace {

constexpr png_uint_32 kMaxSide = 65535;
// Text, colour profiles and the like: a camera's or an editor's are a few kilobytes.
constexpr png_alloc_size_t kMaxChunkBytes = 8 << 20;

struct State {
  const ByteSource* source = nullptr;
  uint64_t position = 0;
  std::chrono::steady_clock::time_point deadline;
  // Tells a stop at the deadline from damaged data, since Guarded returns false for both.
  bool overBudget = false;
};

// libpng requires that an error handler never returns, so this jumps to the setjmp in Guarded.
[[noreturn]] void OnError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<State*>(png_get_io_ptr(png));
  if (!s->source->ReadAt(s->position, out, n)) png_error(png, "cut short");
  s->position += n;
}

// Called after every row of every pass.
void OnRow(png_structp png, png_uint_32, int) {
  auto* s = static_cast<State*>(png_get_io_ptr(png));
  if (std::chrono::steady_clock::now() < s->deadline) return;
  s->overBudget = true;
  png_error(png, "over budget");
}

// Owns the read and info structures.
class PngReader {
 public:
  explicit PngReader(State* state) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!info_) return;
    png_set_read_fn(png_, state, &OnRead);
    png_set_user_limits(png_, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png_, kMaxChunkBytes);
    png_set_chunk_cache_max(png_, 128);
  }
  // Either structure may be missing after a failed constructor, so null is passed for whatever was
  // not created.
  ~PngReader() { png_destroy_read_struct(png_ ? &png_ : nullptr, info_ ? &info_ : nullptr, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  bool ok() const { return info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Runs `body` with libpng's recovery point. The body holds no object with a destructor: libpng's
// errors jump straight back here.
template <class F>
bool Guarded(png_structp png, F&& body) {
  // Set anew for each body, because a jump into a frame that has already returned is undefined.
  if (setjmp(png_jmpbuf(png))) return false;
  return body();
}

struct Header {
  png_uint_32 width = 0, height = 0;
  int orientation = kOrientationAsStored;
};

// Reads up to the first picture data and sets the transformations to 8-bit blue, green, red.
bool ReadHeader(PngReader& r, Header& header, std::vector<uint8_t>& exif) {
  png_structp png = r.png();
  png_infop info = r.info();
  // Kept outside the body so that the vector is filled after it, where no jump can skip a
  // destructor. The data still belongs to the info structure and must be copied while the reader
  // lives.
  png_uint_32 exifSize = 0;
  png_bytep exifData = nullptr;
  const bool ok = Guarded(png, [&] {
    uint8_t signature[8];
    auto* s = static_cast<State*>(png_get_io_ptr(png));
    if (!s->source->ReadAt(0, signature, 8) || png_sig_cmp(signature, 0, 8) != 0) return false;
    png_read_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    // The file's own colour type, taken before png_read_update_info replaces it with the
    // transformed one.
    const int type = png_get_color_type(png, info);
    png_set_expand(png);  // palette to colour, grey below 8 bits to 8, transparency to alpha
    png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if ((type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_color_16 white{};
      white.red = white.green = white.blue = white.gray = 255;
      png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    }
    png_set_bgr(png);
    // Must come before png_read_update_info, which fixes the row layout. It lets png_read_image
    // run all the passes of an interlaced file.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Rows are written straight into the picture, so a layout other than three bytes per pixel
    // would overrun them: 100 pixels must give 300 bytes, not 400.
    if (png_get_rowbytes(png, info) != png_size_t(header.width) * 3) return false;
#ifdef PNG_eXIf_SUPPORTED
    // png_read_info stops at the first picture data, so an eXIf chunk placed later is not seen and
    // the picture stays as stored.
    if (png_get_eXIf_1(png, info, &exifSize, &exifData) == 0) exifSize = 0;
#endif
    return true;
  });
  if (!ok) return false;
  if (exifSize > 0 && exifData) {
    // The chunk is the TIFF block alone; the orientation reader takes it as an APP1 payload does.
    exif.assign({'E', 'x', 'i', 'f', 0, 0});
    exif.insert(exif.end(), exifData, exifData + exifSize);
    const ExifOrientationEntries entries = ReadExifOrientationEntries(exif.data(), exif.size());
    header.orientation = ResolveExifOrientation(&entries, 1);
  }
  return true;
}

}  // namespace

DecodeStatus DecodePng(const ByteSource& source, COXDIB& dib, std::chrono::steady_clock::time_point deadline) {
  dib.Empty();
  // Position 8 must agree with the png_set_sig_bytes call below, or libpng would look for the
  // signature again.
  State state{&source, 8, deadline, false};
  PngReader reader(&state);
  if (!reader.ok()) return DecodeStatus::kTooLarge;
  png_set_sig_bytes(reader.png(), 8);
  Header header;
  std::vector<uint8_t> exif;
  if (!ReadHeader(reader, header, exif)) return DecodeStatus::kDamaged;
  // 64-bit, since 65535 x 65535 is 4294836225, more than an int holds.
  if (int64_t(header.width) * header.height > kMaxDibPixels) return DecodeStatus::kTooLarge;
  if (!dib.Create(int(header.width), int(header.height), 24)) return DecodeStatus::kTooLarge;
  // Rows straight into the picture, bottom-up as it keeps them.
  std::vector<png_bytep> rows(header.height);
  // With a height of 4, y = 0 points at row 3 of the buffer and y = 3 at row 0.
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = dib.Bits() + int64_t(header.height - 1 - y) * dib.Stride();
  png_structp png = reader.png();
  // The deadline is checked from here on; reading the header is not timed.
  png_set_read_status_fn(png, &OnRow);
  png_bytepp rowPointers = rows.data();
  if (!Guarded(png, [&] {
        png_read_image(png, rowPointers);
        return true;
      })) {
    dib.Empty();
    return state.overBudget ? DecodeStatus::kOverBudget : DecodeStatus::kDamaged;
  }
  if (!OrientDib(dib, header.orientation)) {
    dib.Empty();
    return DecodeStatus::kTooLarge;
  }
  return DecodeStatus::kOk;
}

QSize PngPictureSize(const ByteSource& source) {
  State state{&source, 8, std::chrono::steady_clock::time_point::max(), false};
  PngReader reader(&state);
  if (!reader.ok()) return QSize();
  png_set_sig_bytes(reader.png(), 8);
  Header header;
  std::vector<uint8_t> exif;
  if (!ReadHeader(reader, header, exif)) return QSize();
  // A stored 4000 x 3000 picture with orientation 6 is reported as 3000 x 4000.
  return OrientedSize(QSize(int(header.width), int(header.height)), header.orientation);
}

}  // namespace tarsel
