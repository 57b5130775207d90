/*
 * Turns HEIF pictures into 24-bit dibs with libheif. Open checks the start of the file, lets the
 * library read through callbacks over the byte source and fetches the primary picture's handle;
 * both public functions begin with it. The size query stops at that handle and decodes no pixels.
 * A decode for a box first tries a fitting thumbnail and falls back to the primary picture, and
 * both go through DecodeHandle.
 */
#include "imaging/heif_decode.h"

#include <libheif/heif.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/byte_source.h"
#include "imaging/coxdib.h"

namespace tarsel {
namespace {

// Larger sides than any camera's are refused by the library itself, before it reads the picture.
constexpr int kMaxHeifSide = 16384;

// This and the next three deleters give unique_ptr the matching libheif release call, so every
// early return below frees what it holds.
struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleRelease>;
using ImagePtr = std::unique_ptr<heif_image, ImageRelease>;
using OptionsPtr = std::unique_ptr<heif_decoding_options, OptionsFree>;

// The library reads through the byte source: every read and seek stays inside the file, and asking
// for data beyond its end is answered "beyond the end", so no item is read (or allocated) past it.
struct Reader {
  // Borrowed, so the byte source must outlive the context that reads through it.
  const ByteSource* source = nullptr;
  int64_t position = 0;

  static int64_t GetPosition(void* self) { return static_cast<Reader*>(self)->position; }
  static int Read(void* data, size_t size, void* self) {
    auto* r = static_cast<Reader*>(self);
    // ReadAt takes an absolute offset, so the stream position libheif expects is kept here. It
    // moves only after a read that succeeded; a non-zero return tells the library of failure.
    if (r->position < 0 || !r->source->ReadAt(uint64_t(r->position), data, size)) return 1;
    r->position += int64_t(size);
    return 0;
  }
  static int Seek(int64_t position, void* self) {
    auto* r = static_cast<Reader*>(self);
    // The end itself is a valid position: in a file of 100 bytes a seek to 100 succeeds and one to
    // 101 fails.
    if (position < 0 || uint64_t(position) > r->source->Size()) return 1;
    r->position = position;
    return 0;
  }
  static heif_reader_grow_status WaitForFileSize(int64_t target, void* self) {
    auto* r = static_cast<Reader*>(self);
    // The target is a file length, not the offset of a byte, so a target equal to Size() is
    // already reached.
    return target >= 0 && uint64_t(target) <= r->source->Size() ? heif_reader_grow_status_size_reached
                                                                 : heif_reader_grow_status_size_beyond_eof;
  }
};

const heif_reader kReaderCalls = [] {
  heif_reader calls{};
  // Version 1 promises the library just the four calls set here.
  calls.reader_api_version = 1;
  calls.get_position = &Reader::GetPosition;
  calls.read = &Reader::Read;
  calls.seek = &Reader::Seek;
  calls.wait_for_file_size = &Reader::WaitForFileSize;
  return calls;
}();

// The library keeps the address of `reader` and may read through it while decoding, so an Opened
// must stay where it is once Open has filled it. Members are destroyed in reverse order: the
// handle, the context, then the reader they used.
struct Opened {
  Reader reader;
  ContextPtr context;
  HandlePtr primary;
};

DecodeStatus Open(const ByteSource& source, Opened& out) {
  out.reader.source = &source;
  // A file whose box sizes are not even those of a header is no HEIF file.
  if (source.Size() < 16) return DecodeStatus::kDamaged;
  char head[12];
  if (!source.ReadAt(0, head, sizeof head)) return DecodeStatus::kUnreadable;
  // A box starts with a four-byte size and then its four-byte type, so the type is at offset 4.
  if (std::memcmp(head + 4, "ftyp", 4) != 0) return DecodeStatus::kDamaged;
  out.context.reset(heif_context_alloc());
  // Failing to allocate is reported as kTooLarge, here and in DecodeHandle.
  if (!out.context) return DecodeStatus::kTooLarge;
  heif_context_set_maximum_image_size_limit(out.context.get(), kMaxHeifSide);
  if (heif_context_read_from_reader(out.context.get(), &kReaderCalls, &out.reader, nullptr).code != heif_error_Ok)
    return DecodeStatus::kDamaged;
  heif_image_handle* primary = nullptr;
  if (heif_context_get_primary_image_handle(out.context.get(), &primary).code != heif_error_Ok || !primary)
    return DecodeStatus::kDamaged;
  out.primary.reset(primary);
  return DecodeStatus::kOk;
}

// libheif reports these sizes with rotation applied: a picture stored as 4000 by 3000 with a
// quarter turn gives 3000 by 4000. Boxes and thumbnails can therefore be compared as shown.
QSize ShownSize(const heif_image_handle* handle) {
  return QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
}

// The thumbnail that may stand for the picture in `box`: big enough, and of the picture's
// proportions (a thumbnail with bars would show them).
HandlePtr FittingThumbnail(const heif_image_handle* primary, const QSize& box) {
  const QSize picture = ShownSize(primary);
  const int n = heif_image_handle_get_number_of_thumbnails(primary);
  // An empty box asks for the full picture, so no thumbnail will do. The check on the picture's
  // size also keeps its width from being a zero divisor below.
  if (n <= 0 || n > 16 || box.isEmpty() || picture.isEmpty()) return nullptr;
  std::vector<heif_item_id> ids(static_cast<size_t>(n));
  const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), n);
  HandlePtr best;
  for (int i = 0; i < listed; ++i) {
    heif_image_handle* raw = nullptr;
    if (heif_image_handle_get_thumbnail(primary, ids[size_t(i)], &raw).code != heif_error_Ok || !raw) continue;
    HandlePtr thumb(raw);
    const QSize size = ShownSize(thumb.get());
    if (size.width() < box.width() || size.height() < box.height()) continue;
    // Same proportions: the thumbnail's height for the picture's shape within one pixel.
    const double expected = double(size.width()) * picture.height() / picture.width();
    // For a 4000 by 3000 picture, a 320 by 240 thumbnail has an expected height of 240 and passes;
    // a 320 by 320 one is 80 off and is skipped.
    if (std::abs(expected - size.height()) > 1.0) continue;
    // Among those that fit, the one with the fewest pixels wins, as it is the least to decode; on
    // a tie the earlier one stays.
    if (!best || int64_t(size.width()) * size.height() < int64_t(ShownSize(best.get()).width()) * ShownSize(best.get()).height())
      best = std::move(thumb);
  }
  return best;
}

DecodeStatus DecodeHandle(const heif_image_handle* handle, COXDIB& dib) {
  const QSize size = ShownSize(handle);
  if (size.isEmpty()) return DecodeStatus::kDamaged;
  // The limit on sides is not enough: 16384 by 16384 would be 256 Mi pixels against the 50 Mi of
  // kMaxHeifPixels. Checked before the decode, which is what takes the memory.
  if (int64_t(size.width()) * size.height() > std::min(kMaxHeifPixels, kMaxDibPixels)) return DecodeStatus::kTooLarge;
  OptionsPtr options(heif_decoding_options_alloc());
  if (!options) return DecodeStatus::kTooLarge;
  options->convert_hdr_to_8bit = 1;  // a 10-bit picture shows as any other
  heif_image* raw = nullptr;
  const heif_error decoded =
      heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get());
  // Owned before the error is looked at, so an image handed out along with an error is released
  // too.
  ImagePtr image(raw);
  if (decoded.code != heif_error_Ok || !image)
    return decoded.code == heif_error_Memory_allocation_error ? DecodeStatus::kTooLarge : DecodeStatus::kDamaged;
  int stride = 0;
  const uint8_t* rgb = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The copy goes by the decoded plane's own size, not the handle's, so its loops match the memory
  // they read.
  const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  // A stride above w * 3 is only padding, but a smaller one would make rows overlap. The copy also
  // relies on one byte per channel, hence the test for 8 bits.
  if (!rgb || w <= 0 || h <= 0 || stride < w * 3 || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
    return DecodeStatus::kDamaged;
  if (!dib.Create(w, h, 24)) return DecodeStatus::kTooLarge;
  uint8_t* bits = dib.Bits();
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = rgb + int64_t(y) * stride;
    // Dib rows run bottom up: with h = 3, the top row y = 0 is written to row 2.
    uint8_t* out = bits + int64_t(h - 1 - y) * dib.Stride();
    for (int x = 0; x < w; ++x, in += 3, out += 3) {
      // The library gives red, green, blue; the dib holds blue first.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  return DecodeStatus::kOk;
}

}  // namespace

DecodeStatus DecodeHeif(const ByteSource& source, const QSize& box, COXDIB& dib, QSize* pictureSize) {
  dib.Empty();
  Opened opened;
  DecodeStatus status = Open(source, opened);
  if (status != DecodeStatus::kOk) return status;
  // Set before any decoding, so the caller has the size even if the decode then fails; it is left
  // untouched when Open fails.
  if (pictureSize) *pictureSize = ShownSize(opened.primary.get());
  if (HandlePtr thumb = FittingThumbnail(opened.primary.get(), box)) {
    if (DecodeHandle(thumb.get(), dib) == DecodeStatus::kOk) return DecodeStatus::kOk;
    // A thumbnail that does not decode is no verdict on the picture, so its status is dropped and
    // the primary is tried with an empty dib.
    dib.Empty();
  }
  status = DecodeHandle(opened.primary.get(), dib);
  if (status != DecodeStatus::kOk) dib.Empty();
  return status;
}

QSize HeifPictureSize(const ByteSource& source) {
  Opened opened;
  // Every failure becomes the same empty size; a caller that needs the reason must use DecodeHeif.
  if (Open(source, opened) != DecodeStatus::kOk) return QSize();
  return ShownSize(opened.primary.get());
}

}  // namespace tarsel
