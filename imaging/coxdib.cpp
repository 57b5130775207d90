/*
 * Brings BMP files, packed DIBs and QImages into one in-memory layout, and turns that layout back
 * into a BMP file or a QImage for painting. Input bytes go through ParseDib, which checks them and
 * builds the layout; the loaders then swap it into m_dib and rebuild m_palette from its colour
 * table. Methods that need the size, depth or table length decode them again from the header bytes
 * in m_dib, so those bytes are the single source of truth. CreateDeviceBitmap keeps its result in
 * m_cache, so code that changes pixels, size or colours has to clear m_cacheValid or drop the
 * image. When a picture is built from scratch, Create comes first, because it lays out the buffer
 * that SetColor and Bits give access to.
 */
#include "imaging/coxdib.h"

#include <QFile>
#include <QPainter>
#include <QSaveFile>

#include "platform/native_file.h"
#include <algorithm>
#include <bit>
#include <cstring>

namespace tarsel {
namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;

// These helpers assemble values byte by byte, so they work at unaligned addresses and give
// little-endian results on any host. They check no bounds; the caller must have done so.
uint16_t RdU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t RdU32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
int32_t RdI32(const uint8_t* p) { return int32_t(RdU32(p)); }
void WrU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void WrU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The fields of the info header the object works with.
struct Header {
  int32_t width = 0;
  int32_t height = 0;
  int bitCount = 0;
  uint32_t compression = kBiRgb;
  uint32_t sizeImage = 0;
  uint32_t clrUsed = 0;
};

// A buffer shorter than the header yields all zeros, so an empty object reads as 0 x 0 with 0 bits
// instead of reading past the end.
Header ReadHeader(const std::vector<uint8_t>& dib) {
  Header h;
  if (dib.size() < kInfoHeaderBytes) return h;
  const uint8_t* p = dib.data();
  h.width = RdI32(p + 4);
  h.height = RdI32(p + 8);
  h.bitCount = RdU16(p + 14);
  h.compression = RdU32(p + 16);
  h.sizeImage = RdU32(p + 20);
  h.clrUsed = RdU32(p + 32);
  return h;
}

// Clears all 40 bytes first, so the fields not written here, among them the two resolution values
// at offsets 24 and 28, are zero until the caller fills them in. `p` must have room for the whole
// header.
void WriteHeader(uint8_t* p, int32_t width, int32_t height, int bitCount, uint32_t compression, uint32_t sizeImage,
                 uint32_t clrUsed) {
  std::memset(p, 0, kInfoHeaderBytes);
  WrU32(p, kInfoHeaderBytes);
  WrU32(p + 4, uint32_t(width));
  WrU32(p + 8, uint32_t(height));
  WrU16(p + 12, 1);
  WrU16(p + 14, uint16_t(bitCount));
  WrU32(p + 16, compression);
  WrU32(p + 20, sizeImage);
  WrU32(p + 32, clrUsed);
}

// A stored count of 0 means a full table for 8 bits or fewer, for example 16 entries at 4 bits,
// and no table for deeper pictures. A nonzero count is taken as it is, even above 2^bits, so
// callers must bound it themselves.
uint32_t ColourCount(int bitCount, uint32_t clrUsed) {
  if (clrUsed) return clrUsed;
  return bitCount <= 8 ? (1u << bitCount) : 0;
}

bool ValidBitCount(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Parses a packed DIB starting at `pos` inside `data`. `pixelOffset` is the file header's offset of
// the pixel rows (0 when there is none). Builds the object's canonical form: 40-byte header, masks for
// bit-field pictures, 4-byte colour entries, rows bottom-up.
bool ParseDib(const uint8_t* data, size_t size, size_t pos, size_t pixelOffset, std::vector<uint8_t>& out) {
  // Testing `pos` first keeps the unsigned `size - pos` from wrapping. Four bytes are enough to
  // read the header's own size, which selects the layout below.
  if (pos > size || size - pos < 4) return false;
  const uint8_t* h = data + pos;
  const uint32_t headerSize = RdU32(h);
  // Held in 64 bits so that negating the height and multiplying two 32-bit sides cannot overflow
  // before the limits are checked.
  int64_t width = 0, height = 0;
  int bits = 0;
  uint32_t compression = kBiRgb, sizeImage = 0, clrUsed = 0;
  uint32_t xppm = 0, yppm = 0;
  bool core = false;
  uint32_t masks[3] = {0, 0, 0};
  size_t tableStart = 0;
  if (headerSize == 12) {
    if (size - pos < 12) return false;
    core = true;
    width = RdU16(h + 4);
    height = RdU16(h + 6);
    bits = RdU16(h + 10);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
    tableStart = pos + 12;
  } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 || headerSize == 108 ||
             headerSize == 124) {
    if (size - pos < headerSize) return false;
    width = RdI32(h + 4);
    height = RdI32(h + 8);
    bits = RdU16(h + 14);
    compression = RdU32(h + 16);
    sizeImage = RdU32(h + 20);
    xppm = RdU32(h + 24);
    yppm = RdU32(h + 28);
    clrUsed = RdU32(h + 32);
    tableStart = pos + headerSize;
    // The later OS/2 header numbers its compressions differently beyond run-length encoding.
    if (headerSize == 64 && compression > kBiRle4) return false;
    if (compression == kBiBitfields) {
      // With a 40-byte header the three masks follow it and push the colour table back by 12
      // bytes; the longer headers hold them inside, at offset 40.
      if (headerSize == 40) {
        if (size - tableStart < 12) return false;
        for (int i = 0; i < 3; ++i) masks[i] = RdU32(data + tableStart + 4 * i);
        tableStart += 12;
      } else {
        for (int i = 0; i < 3; ++i) masks[i] = RdU32(h + 40 + 4 * i);
      }
    }
  } else {
    return false;
  }

  if (!ValidBitCount(bits) || width <= 0 || height == 0 || height == INT32_MIN) return false;
  // A negative height marks rows stored top row first. The flag is kept for the copy at the end,
  // and the height is positive from here on.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width * height > kMaxDibPixels) return false;
  switch (compression) {
    case kBiRgb: break;
    // Run-length data has no fixed row length, so its rows cannot be reversed by copying; a
    // top-down picture of this kind is refused.
    case kBiRle8:
      if (bits != 8 || topDown) return false;
      break;
    case kBiRle4:
      if (bits != 4 || topDown) return false;
      break;
    case kBiBitfields:
      if (bits != 16 && bits != 32) return false;
      break;
    default: return false;
  }

  const uint32_t count = core ? (bits <= 8 ? (1u << bits) : 0) : ColourCount(bits, clrUsed);
  // The count may come straight from the file. This cap bounds the table's allocation, and the
  // division in the next check compares it with the bytes left without a product that could
  // overflow.
  if (count > 65536) return false;
  const size_t entry = core ? 3 : 4;
  if (tableStart > size || (size - tableStart) / entry < count) return false;
  const size_t tableEnd = tableStart + size_t(count) * entry;

  size_t start = tableEnd;
  // An offset beyond the table allows for a gap before the pixels. One that points into the
  // headers or the table is ignored, and the rows are then taken from directly behind the table,
  // as for a packed DIB, which passes 0.
  if (pixelOffset != 0) {
    if (pixelOffset > size) return false;
    if (pixelOffset > tableEnd) start = pixelOffset;
  }
  const size_t avail = size - start;
  const int64_t stride = DibStride(width, bits);
  size_t pixelBytes = 0;
  const bool rle = compression == kBiRle8 || compression == kBiRle4;
  if (rle) {
    // The length of a compressed stream cannot be computed from the picture's size, so the
    // header's value is used, or everything that is left when it is 0. Two bytes are the least
    // that can hold one code.
    pixelBytes = sizeImage ? sizeImage : avail;
    if (pixelBytes > avail || pixelBytes < 2) return false;
  } else {
    // The row data must be present in full before anything is allocated for it. At 10 pixels of 24
    // bits a row takes 32 bytes: 30 of colour and 2 of padding.
    if (uint64_t(stride) * uint64_t(height) > avail) return false;
    pixelBytes = size_t(stride * height);
  }

  const size_t maskBytes = compression == kBiBitfields ? 12 : 0;
  std::vector<uint8_t> dib(kInfoHeaderBytes + maskBytes + size_t(count) * 4 + pixelBytes);
  // A full table is stored as 0, which ColourCount turns back into 2^bits; a shorter one keeps its
  // count. An 8-bit picture with 256 entries stores 0, one with 16 entries stores 16.
  const uint32_t storedClrUsed = (bits <= 8 && count == (1u << bits)) ? 0 : count;
  // The pixel size is written even if the source left it 0, because CreateDeviceBitmap passes this
  // field to DecodeRle as the stream's length.
  WriteHeader(dib.data(), int32_t(width), int32_t(height), bits, compression, uint32_t(pixelBytes), storedClrUsed);
  WrU32(dib.data() + 24, xppm);
  WrU32(dib.data() + 28, yppm);
  uint8_t* q = dib.data() + kInfoHeaderBytes;
  for (int i = 0; i < int(maskBytes / 4); ++i, q += 4) WrU32(q, masks[i]);
  for (uint32_t i = 0; i < count; ++i, q += 4) {
    // Source entries are 3 or 4 bytes long, but both begin with blue, green and red, so only the
    // step through the source differs. `q` ends up at the first pixel byte.
    std::memcpy(q, data + tableStart + i * entry, 3);
    q[3] = 0;
  }
  if (topDown) {
    // The first row in the source is the top one and goes last. With 3 rows, stored row 0 comes
    // from source row 2.
    for (int64_t r = 0; r < height; ++r)
      std::memcpy(q + r * stride, data + start + (height - 1 - r) * stride, size_t(stride));
  } else {
    std::memcpy(q, data + start, pixelBytes);
  }
  // `out` is touched only here, after every check has passed, so a failed parse leaves it as it
  // was.
  out.swap(dib);
  return true;
}

// One colour channel of a 16- or 32-bit pixel described by a mask.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  // Mask 0x7C00 gives shift 10 and max 31. An empty mask leaves max at 0, which Value tests before
  // dividing, so a missing channel reads as 0.
  explicit Channel(uint32_t m) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  int Value(uint32_t pixel) const {
    if (!max) return 0;
    // Scales to 0..255 with rounding: for max 31 the value 16 gives (16 * 255 + 15) / 31 = 132,
    // and 31 gives exactly 255. The 64-bit product leaves room for a mask of up to 32 bits.
    return int((uint64_t((pixel & mask) >> shift) * 255 + max / 2) / max);
  }
};

// Draws a run-length encoded picture (RLE8 or RLE4) into `img`, which holds colour 0 beforehand.
// Runs and positions outside the picture are clipped; the stream ends at its end-of-bitmap code or at
// the end of its bytes.
void DecodeRle(const uint8_t* src, size_t n, bool rle4, const QRgb* pal, QImage& img) {
  const int w = img.width(), h = img.height();
  int64_t x = 0, row = 0;
  size_t pos = 0;
  // `x` moves on even when the pixel is clipped, so later codes in the row keep their positions.
  // Row 0 is the bottom row, hence the flipped scan line.
  auto put = [&](int index) {
    if (x < w && row < h) reinterpret_cast<QRgb*>(img.scanLine(int(h - 1 - row)))[x] = pal[index];
    ++x;
  };
  while (pos + 1 < n && row < h) {
    const int count = src[pos], value = src[pos + 1];
    pos += 2;
    if (count > 0) {
      // An RLE4 run alternates the two halves of its byte, high half first: count 5 with value
      // 0x12 gives 1, 2, 1, 2, 1. The loop stops at the right edge, since the rest of the run
      // would be clipped anyway.
      for (int i = 0; i < count && x < w; ++i) put(rle4 ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
      continue;
    }
    if (value == 0) {
      x = 0;
      ++row;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      // A jump takes two more bytes, columns to the right and rows up. Pixels it passes over keep
      // the colour the image was filled with.
      if (pos + 1 >= n) break;
      x += src[pos];
      row += src[pos + 1];
      pos += 2;
    } else {
      // Literal pixels: one byte each for RLE8, two to a byte for RLE4, so 5 RLE4 pixels take 3
      // bytes. The block is padded to an even length, which makes `pos` advance by 4 in that case.
      const size_t bytes = rle4 ? size_t(value + 1) / 2 : size_t(value);
      if (bytes > n - pos) break;
      for (int i = 0; i < value; ++i) {
        const uint8_t b = src[pos + (rle4 ? size_t(i / 2) : size_t(i))];
        put(rle4 ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
      }
      pos += bytes + (bytes & 1);
    }
  }
}

}  // namespace

void COXDIB::Empty() {
  m_dib.clear();
  m_dib.shrink_to_fit();
  m_palette.clear();
  m_cache = QImage();
}

// The old contents are released before the input is read, so `data` must not point into this
// object's own PackedDib buffer. The same holds for LoadPackedDib.
bool COXDIB::LoadBmpData(const uint8_t* data, size_t size) {
  Empty();
  if (!data || size < kFileHeaderBytes + 12 || data[0] != 'B' || data[1] != 'M') return false;
  std::vector<uint8_t> dib;
  if (!ParseDib(data, size, kFileHeaderBytes, RdU32(data + 10), dib)) return false;
  m_dib.swap(dib);
  BuildPalette();
  return true;
}

bool COXDIB::LoadPackedDib(const uint8_t* data, size_t size) {
  Empty();
  if (!data) return false;
  std::vector<uint8_t> dib;
  if (!ParseDib(data, size, 0, 0, dib)) return false;
  m_dib.swap(dib);
  BuildPalette();
  return true;
}

bool COXDIB::LoadBmpFile(const QString& path) {
  Empty();
  // Nothing beyond the largest picture the object accepts is ever needed.
  constexpr qint64 kMaxRead = qint64(kFileHeaderBytes) + 124 + 12 + 65536 * 4 + kMaxDibPixels * 4;
  const auto read = ReadRegularFile(path, kMaxRead);
  if (!read) return false;
  const QByteArray& bytes = *read;
  return LoadBmpData(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// Counts the bit-field masks as well as the colour entries, that is, everything between the header
// and the pixels. Callers check IsEmpty first, because the zeroed header of an empty object would
// come out as one entry, 4 bytes.
size_t COXDIB::TableBytes() const {
  const Header h = ReadHeader(m_dib);
  return (h.compression == kBiBitfields ? 12 : 0) + size_t(ColourCount(h.bitCount, h.clrUsed)) * 4;
}

// Must run after each replacement of m_dib that may change the colour table. Entries start right
// behind the header, because ParseDib accepts masks only at 16 and 32 bits, depths that return
// early here.
void COXDIB::BuildPalette() {
  m_palette.clear();
  const Header h = ReadHeader(m_dib);
  if (m_dib.empty() || h.bitCount > 8) return;
  const uint32_t count = ColourCount(h.bitCount, h.clrUsed);
  const uint8_t* t = m_dib.data() + kInfoHeaderBytes;
  m_palette.reserve(int(count));
  for (uint32_t i = 0; i < count; ++i) m_palette.append(qRgb(t[4 * i + 2], t[4 * i + 1], t[4 * i]));
}

bool COXDIB::SaveBmpFile(const QString& path) const {
  if (IsEmpty()) return false;
  const size_t table = TableBytes();
  uint8_t fh[kFileHeaderBytes] = {'B', 'M'};
  WrU32(fh + 2, uint32_t(kFileHeaderBytes + m_dib.size()));
  // The offset of the pixels from the start of the file; for 8 bits with a full table it is 14 +
  // 40 + 1024 = 1078.
  WrU32(fh + 10, uint32_t(kFileHeaderBytes + kInfoHeaderBytes + table));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(reinterpret_cast<const char*>(fh), sizeof fh) != qint64(sizeof fh)) return false;
  if (file.write(reinterpret_cast<const char*>(m_dib.data()), qint64(m_dib.size())) != qint64(m_dib.size()))
    return false;
  // QSaveFile writes to a temporary file and puts it in place on commit, so the early returns
  // above leave an existing file untouched.
  return file.commit();
}

QSize COXDIB::GetSize() const {
  if (IsEmpty()) return QSize(0, 0);
  const Header h = ReadHeader(m_dib);
  return QSize(h.width, h.height);
}

int COXDIB::GetBitCount() const { return IsEmpty() ? 0 : ReadHeader(m_dib).bitCount; }
uint32_t COXDIB::GetCompression() const { return IsEmpty() ? 0 : ReadHeader(m_dib).compression; }

const uint8_t* COXDIB::Bits() const { return IsEmpty() ? nullptr : m_dib.data() + kInfoHeaderBytes + TableBytes(); }
// The cached image is marked stale when the pointer is handed out, not when it is written through.
// Fetch the pointer again for changes made after a later CreateDeviceBitmap. Create, a loader or a
// resize can move the buffer and leave an old pointer dangling.
uint8_t* COXDIB::Bits() {
  m_cacheValid = false;
  return IsEmpty() ? nullptr : m_dib.data() + kInfoHeaderBytes + TableBytes();
}
int64_t COXDIB::Stride() const {
  if (IsEmpty()) return 0;
  const Header h = ReadHeader(m_dib);
  return DibStride(h.width, h.bitCount);
}

// Although const, this writes m_cache and m_cacheValid, so two threads must not call it on the
// same object at once. The returned image shares its pixels with the cache until one side is
// modified.
QImage COXDIB::CreateDeviceBitmap() const {
  if (IsEmpty()) return QImage();
  if (!m_cache.isNull() && m_cacheValid) return m_cache;
  const Header hd = ReadHeader(m_dib);
  const int w = hd.width, h = hd.height;
  // The last device bitmap's memory is refilled when it has this size and nobody else holds it:
  // large fresh buffers cost more in page faults than the conversion itself.
  QImage img;
  if (m_cache.size() == QSize(w, h) && m_cache.format() == QImage::Format_RGB32 && m_cache.isDetached())
    img = std::move(m_cache);
  else
    img = QImage(w, h, QImage::Format_RGB32);
  m_cache = QImage();
  if (img.isNull()) return img;
  const uint8_t* bits = Bits();
  const int64_t stride = DibStride(w, hd.bitCount);

  QRgb pal[256];
  // Indices in the pixels are not checked against the table's length. A full set of 256 entries,
  // black where the table ends early, keeps each lookup inside the array.
  std::fill(pal, pal + 256, qRgb(0, 0, 0));
  for (int i = 0; i < std::min<int>(256, m_palette.size()); ++i) pal[i] = m_palette[i];

  if (hd.compression == kBiRle8 || hd.compression == kBiRle4) {
    img.fill(pal[0]);
    DecodeRle(bits, hd.sizeImage, hd.compression == kBiRle4, pal, img);
    m_cache = img;
    m_cacheValid = true;
    return img;
  }

  // Uncompressed 16-bit pixels hold 5 bits per channel and 32-bit ones 8; bit-field pictures
  // replace these defaults with the masks stored behind the header.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (hd.bitCount == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  if (hd.compression == kBiBitfields)
    for (int i = 0; i < 3; ++i) masks[i] = RdU32(m_dib.data() + kInfoHeaderBytes + 4 * i);
  const Channel r(masks[0]), g(masks[1]), b(masks[2]);

  for (int row = 0; row < h; ++row) {
    const uint8_t* s = bits + row * stride;
    QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(h - 1 - row));
    switch (hd.bitCount) {
      case 1:
        // The leftmost pixel is in the highest bit: x = 10 reads byte 1 and shifts right by 5.
        for (int x = 0; x < w; ++x) d[x] = pal[(s[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        for (int x = 0; x < w; ++x) d[x] = pal[(x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4)];
        break;
      case 8:
        for (int x = 0; x < w; ++x) d[x] = pal[s[x]];
        break;
      case 16:
        for (int x = 0; x < w; ++x) {
          const uint32_t p = RdU16(s + 2 * x);
          d[x] = qRgb(r.Value(p), g.Value(p), b.Value(p));
        }
        break;
      case 24:
        for (int x = 0; x < w; ++x, s += 3) d[x] = qRgb(s[2], s[1], s[0]);
        break;
      case 32:
        // With these masks the value read already has the layout of a QRgb, so only the top byte
        // has to be set to opaque, and the per-channel scaling is skipped.
        if (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) {
          for (int x = 0; x < w; ++x) d[x] = 0xFF000000u | RdU32(s + 4 * x);
        } else {
          for (int x = 0; x < w; ++x) {
            const uint32_t p = RdU32(s + 4 * x);
            d[x] = qRgb(r.Value(p), g.Value(p), b.Value(p));
          }
        }
        break;
    }
  }
  m_cache = img;
  m_cacheValid = true;
  return img;
}

void COXDIB::PaintTo(QPainter& painter, const QRect& target, qreal pixelRatio) const {
  QImage img = CreateDeviceBitmap();
  if (img.isNull()) return;
  const qreal ratio = pixelRatio > 0 ? pixelRatio : 1.0;
  if (ratio == 1.0 && target.size() == img.size()) {
    painter.drawImage(target.topLeft(), img);
    return;
  }
  // `img` shares its data with m_cache; changing the ratio detaches it, so the cached image keeps
  // a ratio of 1.
  img.setDevicePixelRatio(ratio);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // The source is given in the picture's own pixels, so a picture that is the target's size in device
  // pixels lands on them one to one.
  painter.drawImage(QRectF(target), img, QRectF(img.rect()));
  painter.restore();
}

bool COXDIB::ResizeTo(int width, int height) {
  if (IsEmpty() || width <= 0 || height <= 0) return false;
  const Header hd = ReadHeader(m_dib);
  // Pixels are copied as whole bytes, which rules out 1 and 4 bits, and run-length rows cannot be
  // addressed by a stride.
  if (hd.bitCount < 8 || (hd.compression != kBiRgb && hd.compression != kBiBitfields)) return false;
  if (int64_t(width) * height > kMaxDibPixels) return false;
  const size_t headAndTable = kInfoHeaderBytes + TableBytes();
  const int64_t srcStride = DibStride(hd.width, hd.bitCount);
  const int64_t dstStride = DibStride(width, hd.bitCount);
  const int bpp = hd.bitCount / 8;
  std::vector<uint8_t> dib;
  try {
    dib.resize(headAndTable + size_t(dstStride * height));
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::memcpy(dib.data(), m_dib.data(), headAndTable);
  WrU32(dib.data() + 4, uint32_t(width));
  WrU32(dib.data() + 8, uint32_t(height));
  WrU32(dib.data() + 20, uint32_t(dstStride * height));
  const uint8_t* src = m_dib.data() + headAndTable;
  uint8_t* dst = dib.data() + headAndTable;
  std::vector<int64_t> columns(static_cast<size_t>(width));
  // Byte offsets of the source columns, worked out once for all rows. The division comes before
  // the multiplication by `bpp`, so each offset falls on a pixel start: from 4 to 6 pixels wide
  // the columns are 0, 0, 1, 2, 2, 3.
  for (int x = 0; x < width; ++x) columns[size_t(x)] = int64_t(x) * hd.width / width * bpp;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + (int64_t(y) * hd.height / height) * srcStride;
    uint8_t* d = dst + y * dstStride;
    for (int x = 0; x < width; ++x, d += bpp) std::memcpy(d, s + columns[size_t(x)], size_t(bpp));
  }
  // The header and table were copied along, so m_palette still matches and needs no rebuild.
  m_dib.swap(dib);
  m_cacheValid = false;
  return true;
}

bool COXDIB::ReduceTo(int width, int height) {
  if (IsEmpty() || width <= 0 || height <= 0) return false;
  const Header hd = ReadHeader(m_dib);
  if (hd.bitCount != 24 || hd.compression != kBiRgb) return false;
  if (int64_t(width) * height > kMaxDibPixels) return false;
  const int sw = hd.width, sh = hd.height;
  const int64_t srcStride = DibStride(sw, 24), dstStride = DibStride(width, 24);
  std::vector<uint8_t> dib;
  try {
    dib.resize(kInfoHeaderBytes + size_t(dstStride * height));
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::memcpy(dib.data(), m_dib.data(), kInfoHeaderBytes);
  WrU32(dib.data() + 4, uint32_t(width));
  WrU32(dib.data() + 8, uint32_t(height));
  WrU32(dib.data() + 20, uint32_t(dstStride * height));
  // Source span [first, end) of each new column and row; at least one pixel wide.
  auto spans = [](int from, int to) {
    std::vector<std::pair<int, int>> out(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
      const int first = int(int64_t(i) * from / to);
      out[size_t(i)] = {first, std::max(first + 1, int(int64_t(i + 1) * from / to))};
    }
    return out;
  };
  const auto cols = spans(sw, width), rows = spans(sh, height);
  const uint8_t* src = m_dib.data() + kInfoHeaderBytes;
  uint8_t* dst = dib.data() + kInfoHeaderBytes;
  // Works in two passes: the source rows of a span are added up per byte column here, then each
  // new pixel adds the columns it covers. Shrinking thus reads each source row once.
  std::vector<uint64_t> sums(size_t(sw) * 3);
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom-up in both pictures, so row y of one covers rows of the other alike.
    std::fill(sums.begin(), sums.end(), 0);
    const auto [y0, y1] = rows[size_t(y)];
    for (int sy = y0; sy < y1; ++sy) {
      const uint8_t* s = src + sy * srcStride;
      for (size_t i = 0; i < sums.size(); ++i) sums[i] += s[i];
    }
    uint8_t* d = dst + y * dstStride;
    for (int x = 0; x < width; ++x, d += 3) {
      const auto [x0, x1] = cols[size_t(x)];
      const uint64_t n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
      uint64_t b = 0, g = 0, r = 0;
      for (int sx = x0; sx < x1; ++sx) {
        b += sums[size_t(sx) * 3];
        g += sums[size_t(sx) * 3 + 1];
        r += sums[size_t(sx) * 3 + 2];
      }
      // Adding half the divisor rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 =
      // 3.
      d[0] = uint8_t((b + n / 2) / n);
      d[1] = uint8_t((g + n / 2) / n);
      d[2] = uint8_t((r + n / 2) / n);
    }
  }
  m_dib.swap(dib);
  m_palette.clear();
  m_cacheValid = false;
  return true;
}

bool COXDIB::Create(int width, int height, int bitCount) {
  if (width <= 0 || height <= 0 || !ValidBitCount(bitCount) || int64_t(width) * height > kMaxDibPixels) {
    Empty();
    return false;
  }
  // Only the flag is cleared and m_cache is kept, so CreateDeviceBitmap can refill its memory if
  // the new picture has the same size.
  m_palette.clear();
  m_cacheValid = false;
  const size_t table = bitCount <= 8 ? (size_t(1) << bitCount) * 4 : 0;
  const int64_t stride = DibStride(width, bitCount);
  // The vector keeps its capacity, so the memory of the previous picture is reused when it is large
  // enough: the slide viewer keeps two objects and loads each step into the one it showed before.
  m_dib.assign(kInfoHeaderBytes + table + size_t(stride * height), 0);
  WriteHeader(m_dib.data(), width, height, bitCount, kBiRgb, uint32_t(stride * height), 0);
  BuildPalette();
  return true;
}

// Writes the table in m_dib and m_palette together, since saving uses the first and painting the
// second. Above 8 bits the palette is empty, so any index is ignored.
void COXDIB::SetColor(int index, QRgb color) {
  if (index < 0 || index >= m_palette.size()) return;
  uint8_t* e = m_dib.data() + kInfoHeaderBytes + 4 * index;
  e[0] = uint8_t(qBlue(color));
  e[1] = uint8_t(qGreen(color));
  e[2] = uint8_t(qRed(color));
  e[3] = 0;
  m_palette[index] = qRgb(qRed(color), qGreen(color), qBlue(color));
  m_cacheValid = false;
}

bool COXDIB::CopyFromBitmap(const QImage& bitmap) {
  Empty();
  if (bitmap.isNull()) return false;
  const int w = bitmap.width(), h = bitmap.height();
  const int depth = bitmap.depth();
  if (depth == 1) {
    // Format_Mono keeps the leftmost pixel in the highest bit, as the DIB does, so after
    // conversion whole rows can be copied as bytes.
    const QImage mono = bitmap.format() == QImage::Format_Mono ? bitmap : bitmap.convertToFormat(QImage::Format_Mono);
    if (mono.isNull() || !Create(w, h, 1)) return false;
    const QVector<QRgb> table = mono.colorTable();
    for (int i = 0; i < 2; ++i) SetColor(i, i < table.size() ? table[i] : (i ? qRgb(255, 255, 255) : qRgb(0, 0, 0)));
    uint8_t* bits = Bits();
    const int64_t stride = Stride();
    const int rowBytes = (w + 7) / 8;
    // Only the bytes that hold pixels are copied, 2 for a width of 10; the row's padding stays
    // zero from Create. Rows are flipped because QImage stores the top one first.
    for (int y = 0; y < h; ++y) std::memcpy(bits + (h - 1 - y) * stride, mono.constScanLine(y), size_t(rowBytes));
    return true;
  }
  if (depth <= 8) {
    // Qt has no 4-bit formats, so every palette picture arrives here as 8 bits.
    QImage indexed;
    QVector<QRgb> table;
    // These two formats hold plain 8-bit levels, so a grey ramp serves as their colour table and
    // the bytes are copied unchanged.
    if (bitmap.format() == QImage::Format_Grayscale8 || bitmap.format() == QImage::Format_Alpha8) {
      indexed = bitmap;
      for (int i = 0; i < 256; ++i) table.append(qRgb(i, i, i));
    } else {
      indexed = bitmap.format() == QImage::Format_Indexed8 ? bitmap : bitmap.convertToFormat(QImage::Format_Indexed8);
      table = indexed.colorTable();
    }
    if (indexed.isNull() || !Create(w, h, 8)) return false;
    for (int i = 0; i < std::min<int>(table.size(), 256); ++i) SetColor(i, table[i]);
    uint8_t* out = Bits();
    const int64_t stride = Stride();
    for (int y = 0; y < h; ++y) std::memcpy(out + (h - 1 - y) * stride, indexed.constScanLine(y), size_t(w));
    return true;
  }
  // Going through RGB32 leaves one pixel layout to handle for all deeper formats; the 24-bit
  // result stores blue, green and red and has no alpha.
  const QImage rgb = bitmap.format() == QImage::Format_RGB32 ? bitmap : bitmap.convertToFormat(QImage::Format_RGB32);
  if (rgb.isNull() || !Create(w, h, 24)) return false;
  uint8_t* out = Bits();
  const int64_t stride = Stride();
  for (int y = 0; y < h; ++y) {
    const QRgb* s = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    uint8_t* d = out + (h - 1 - y) * stride;
    for (int x = 0; x < w; ++x, d += 3) {
      d[0] = uint8_t(qBlue(s[x]));
      d[1] = uint8_t(qGreen(s[x]));
      d[2] = uint8_t(qRed(s[x]));
    }
  }
  return true;
}

}  // namespace tarsel
