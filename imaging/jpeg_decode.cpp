#include "imaging/jpeg_decode.h"

#include <cstring>
#include <vector>

#include "imaging/coxdib.h"
#include "imaging/decode_budget.h"
#include "imaging/jpeg_handles.h"
#include "imaging/orientation.h"

namespace tarsel {
namespace {

int64_t ScaledSize(int64_t size, int n) { return (size * n + 7) / 8; }

// CMYK rows to blue, green, red. Adobe's encoders store the inks inverted.
void CmykToBgr(const uint8_t* in, uint8_t* out, int width, bool inverted) {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    int c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    out[0] = uint8_t(y * k / 255);
    out[1] = uint8_t(m * k / 255);
    out[2] = uint8_t(c * k / 255);
  }
}

// The orientation the EXIF segments the library kept ask for.
int SavedMarkersOrientation(j_decompress_ptr c) {
  std::vector<ExifOrientationEntries> blocks;
  for (jpeg_saved_marker_ptr m = c->marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    // A segment the library kept only in part (it ran past the end of the stream) cannot be trusted.
    if (m->data_length != m->original_length) return kOrientationAsStored;
    blocks.push_back(ReadExifOrientationEntries(m->data, m->data_length));
  }
  return ResolveExifOrientation(blocks.data(), blocks.size());
}

enum class Orient { kUpright, kAsStored };

// What reading the header for a box settled: the output size is in the decompressor.
struct Prepared {
  bool cmyk = false;
  int orientation = kOrientationAsStored;
  int64_t needed = 0;  // the library's working memory and the picture decoded
};

bool Prepare(jpeg::Decompressor& d, QSize box, Orient orient, Prepared& p) {
  j_decompress_ptr c = d.get();
  return jpeg::Guarded(d.err(), [&] {
    if (orient == Orient::kUpright) jpeg_save_markers(c, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(c, TRUE);
    if (orient == Orient::kUpright) p.orientation = SavedMarkersOrientation(c);
    p.cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
    c->out_color_space = p.cmyk ? JCS_CMYK : JCS_EXT_BGR;
    // The box is what is shown: the stored picture of a quarter-turned one must cover it turned.
    box = OrientedSize(box, p.orientation);
    c->scale_num = unsigned(box.isEmpty() ? 8 : JpegScaleFor(QSize(int(c->image_width), int(c->image_height)), box));
    c->scale_denom = 8;
    jpeg_calc_output_dimensions(c);
    p.needed = jpeg::LibraryWorkingBytes(c) + DibStride(c->output_width, 24) * c->output_height +
               (p.cmyk ? int64_t(c->output_width) * 4 * 16 : 0);
    return true;
  });
}

bool Decode(jpeg::Decompressor& d, QSize box, COXDIB& dib, Orient orient = Orient::kUpright) {
  j_decompress_ptr c = d.get();
  Prepared prepared;
  // The cap is on what is decoded: a huge picture still shows at a reduced scale.
  if (!Prepare(d, box, orient, prepared) || int64_t(c->output_width) * c->output_height > kMaxDibPixels) return false;
  const bool cmyk = prepared.cmyk;
  const int orientation = prepared.orientation;
  const int64_t needed = prepared.needed;

  const int w = int(c->output_width), h = int(c->output_height);
  // Whatever the file claims, the memory it would take is known now, before any of it is set up: a
  // picture that alone would take more than a decode may is refused, and the others wait until the
  // decoders beside them leave room.
  if (needed > kMaxDecodeBytes) {
    d.err().tooLarge = true;
    return false;
  }
  DecodeBudget::Refusal refusal = DecodeBudget::Refusal::kNone;
  const auto asked = std::chrono::steady_clock::now();
  const DecodeBudget::Reservation reserved =
      DecodeBudget::Process().Reserve(needed, d.err().deadline, d.err().stop, &refusal);
  // Waiting for room is not the picture's fault: neither is its time taken from the decoding's, nor is
  // a wait that ran out the picture being too slow (the caller may ask again).
  if (!reserved) {
    d.err().stopped = refusal == DecodeBudget::Refusal::kStopped;
    d.err().tooLarge = refusal == DecodeBudget::Refusal::kTooLarge;
    return false;
  }
  if (d.err().deadline != std::chrono::steady_clock::time_point::max())
    d.err().deadline += std::chrono::steady_clock::now() - asked;
  if (!dib.Create(w, h, 24)) return false;
  std::vector<uint8_t> cmykRows;
  if (cmyk) cmykRows.resize(size_t(w) * 4 * 16);
  uint8_t* bits = dib.Bits();
  uint8_t* cmykBuf = cmykRows.data();
  const int64_t stride = dib.Stride();
  const bool inverted = c->saw_Adobe_marker;

  const bool ok = jpeg::Guarded(d.err(), [&] {
    jpeg_start_decompress(c);
    if (int(c->output_width) != w || int(c->output_height) != h) return false;
    JSAMPROW rows[16];
    while (c->output_scanline < c->output_height) {
      const int first = int(c->output_scanline);
      const int n = std::min<int>(16, std::min<int>(int(c->rec_outbuf_height), h - first));
      for (int i = 0; i < n; ++i)
        rows[i] = cmyk ? cmykBuf + size_t(i) * w * 4 : bits + int64_t(h - 1 - first - i) * stride;
      const int got = int(jpeg_read_scanlines(c, rows, JDIMENSION(n)));
      if (cmyk)
        for (int i = 0; i < got; ++i) CmykToBgr(rows[i], bits + int64_t(h - 1 - first - i) * stride, w, inverted);
      if (got == 0) return false;
    }
    jpeg_abort_decompress(c);
    return true;
  });
  if (ok && !OrientDib(dib, orientation)) {
    dib.Empty();
    return false;
  }
  if (!ok) dib.Empty();
  return ok;
}

bool DecodeFile(const QString& path, const QSize& box, COXDIB& dib) {
  jpeg::FilePtr file = jpeg::OpenFile(path, "rb");
  jpeg::Decompressor d;
  d.err().refuseTruncated = false;
  if (file && d.Open(file.get()) && Decode(d, box, dib)) return true;
  dib.Empty();
  return false;
}

bool DecodeData(const uint8_t* data, size_t size, const QSize& box, COXDIB& dib, Orient orient = Orient::kUpright) {
  jpeg::Decompressor d;
  d.err().refuseTruncated = false;
  if (d.Open(data, static_cast<unsigned long>(size)) && Decode(d, box, dib, orient)) return true;
  dib.Empty();
  return false;
}

}  // namespace

int JpegScaleFor(const QSize& picture, const QSize& box) {
  for (int n = 1; n < 8; ++n)
    if (ScaledSize(picture.width(), n) >= box.width() && ScaledSize(picture.height(), n) >= box.height()) return n;
  return 8;
}

int JpegExifOrientation(const uint8_t* data, size_t size) {
  // The same reading of the header as the decoder's, so that what is sized by this tag is what the
  // decoder turns. A header cut short gives no picture, and so no tag either.
  jpeg::Decompressor d;
  if (!d.Open(data, static_cast<unsigned long>(size))) return kOrientationAsStored;
  int orientation = kOrientationAsStored;
  jpeg::Guarded(d.err(), [&] {
    jpeg_save_markers(d.get(), JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(d.get(), TRUE);
    orientation = SavedMarkersOrientation(d.get());
    return true;
  });
  return orientation;
}

JpegOutcome DecodeJpegFileScaled(const QString& path, const QSize& box, COXDIB& dib, const JpegDecodeLimits& limits) {
  jpeg::FilePtr file = jpeg::OpenFile(path, "rb");
  jpeg::Decompressor d;
  d.SetDeadline(limits.deadline);
  d.SetStop(limits.stop);
  d.err().refuseTruncated = false;
  if (file && d.Open(file.get()) && Decode(d, box, dib)) return JpegOutcome::kDecoded;
  dib.Empty();
  if (d.err().stopped) return JpegOutcome::kStopped;
  if (d.err().tooLarge) return JpegOutcome::kTooLarge;
  if (d.err().overBudget) return JpegOutcome::kOverBudget;
  return JpegOutcome::kFailed;
}

int64_t JpegDecodeBytes(const uint8_t* data, size_t size, const QSize& box) {
  jpeg::Decompressor d;
  Prepared prepared;
  if (!d.Open(data, static_cast<unsigned long>(size)) || !Prepare(d, box, Orient::kUpright, prepared)) return -1;
  return prepared.needed;
}

bool ReadJpegHead(int fd, JpegHead& head) {
  head = JpegHead{};
  jpeg::Decompressor d;
  if (!d.OpenDescriptor(fd)) return false;
  j_decompress_ptr c = d.get();
  const bool ok = jpeg::Guarded(d.err(), [&] {
    jpeg_save_markers(c, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(c, TRUE);
    head.stored = QSize(int(c->image_width), int(c->image_height));
    head.orientation = SavedMarkersOrientation(c);
    for (jpeg_saved_marker_ptr m = c->marker_list; m; m = m->next) {
      if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
      if (m->data_length == m->original_length)
        head.exif = QByteArray(reinterpret_cast<const char*>(m->data), qsizetype(m->data_length));
      break;
    }
    return true;
  });
  head.bytesRead = d.bytesRead();
  return ok && !head.stored.isEmpty();
}

bool DecodeJpegDescriptorScaled(int fd, const QSize& box, COXDIB& dib,
                                std::chrono::steady_clock::time_point deadline, bool* overBudget) {
  jpeg::Decompressor d;
  d.SetDeadline(deadline);
  d.err().refuseTruncated = false;
  const bool ok = d.OpenDescriptor(fd) && Decode(d, box, dib);
  if (overBudget) *overBudget = d.err().overBudget;
  if (!ok) dib.Empty();
  return ok;
}

bool DecodeJpegFile(const QString& path, COXDIB& dib) { return DecodeFile(path, QSize(), dib); }
bool DecodeJpegData(const uint8_t* data, size_t size, COXDIB& dib) { return DecodeData(data, size, QSize(), dib); }
bool DecodeJpegDataAsStored(const uint8_t* data, size_t size, COXDIB& dib) {
  return DecodeData(data, size, QSize(), dib, Orient::kAsStored);
}
bool DecodeJpegFileScaled(const QString& path, const QSize& box, COXDIB& dib) { return DecodeFile(path, box, dib); }
bool DecodeJpegDataScaled(const uint8_t* data, size_t size, const QSize& box, COXDIB& dib) {
  return DecodeData(data, size, box, dib);
}
bool DecodeJpegDataScaled(const uint8_t* data, size_t size, const QSize& box, COXDIB& dib,
                          std::chrono::steady_clock::time_point deadline, bool* overBudget) {
  jpeg::Decompressor d;
  d.SetDeadline(deadline);
  // The grid's thumbnails show a file cut short as the viewer does: the rows it holds, grey below.
  d.err().refuseTruncated = false;
  const bool ok = d.Open(data, static_cast<unsigned long>(size)) && Decode(d, box, dib);
  if (overBudget) *overBudget = d.err().overBudget;
  if (!ok) dib.Empty();
  return ok;
}

}  // namespace tarsel
