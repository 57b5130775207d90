/*
 * Works out from a BMP's first bytes how long a prefix of the file holds the whole picture. The
 * header size picks one of two field layouts; the fields are checked, then give the end of the
 * colour table, the start of the pixels and their length. Zero stands for every refusal.
 */
#include "imaging/bmp_head.h"

#include <algorithm>

#include "imaging/coxdib.h"

namespace tarsel {
namespace {

constexpr int64_t kFileHeaderBytes = 14;

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

}  // namespace

int64_t BmpFileBytesNeeded(const uint8_t* head, size_t size) {
  if (!head || size < size_t(kFileHeaderBytes) + 4 || head[0] != 'B' || head[1] != 'M') return 0;
  const uint8_t* h = head + kFileHeaderBytes;
  const uint32_t headerSize = U32(h);
  int64_t width = 0, height = 0;
  uint32_t bits = 0, compression = kBiRgb, sizeImage = 0, clrUsed = 0;
  int64_t entry = 4;
  if (headerSize == 12) {
    if (size < size_t(kFileHeaderBytes) + 12) return 0;
    width = U16(h + 4);
    height = U16(h + 6);
    bits = U16(h + 10);
    entry = 3;
  } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 || headerSize == 108 ||
             headerSize == 124) {
    if (size < size_t(kFileHeaderBytes) + 40) return 0;
    width = int32_t(U32(h + 4));
    height = int32_t(U32(h + 8));
    bits = U16(h + 14);
    compression = U32(h + 16);
    sizeImage = U32(h + 20);
    clrUsed = U32(h + 32);
  } else {
    return 0;
  }
  // A negative height marks top-down rows. In 64 bits even -2147483648 can be negated, and the
  // product below cannot overflow.
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0 || width * height > kMaxDibPixels) return 0;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
  // Up to 8 bits, a count of zero, or one not below the full palette, means the full palette: at 4
  // bits, 0 or 20 gives 16, while 10 stays 10.
  const int64_t colours = bits <= 8 ? (clrUsed && clrUsed < (1u << bits) ? clrUsed : (1u << bits)) : clrUsed;
  if (colours > 65536) return 0;
  const int64_t masks = compression == kBiBitfields && headerSize == 40 ? 12 : 0;
  const int64_t tableEnd = kFileHeaderBytes + headerSize + masks + colours * entry;
  const int64_t start = std::max<int64_t>(tableEnd, U32(head + 10));
  int64_t pixels = 0;
  if (compression == kBiRle8 || compression == kBiRle4) {
    // Each run codes at least one pixel in two bytes; each row ends with two more.
    const int64_t most = 2 * width * height + 2 * height + 2;
    pixels = sizeImage ? std::min<int64_t>(sizeImage, most) : most;
  } else if (compression == kBiRgb || compression == kBiBitfields) {
    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, so 16 bytes.
    pixels = ((width * bits + 31) / 32) * 4 * height;
  } else {
    return 0;
  }
  return start + pixels;
}

}  // namespace tarsel
