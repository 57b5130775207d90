/*
 * Writes and reads packed DIB headers byte by byte, so the fields are little-endian on every host
 * and the buffer needs no alignment. ReadDibHeader checks only the header's own size; judging the
 * dimensions, depth and pixel data is left to its caller.
 */
#include "framepick/dib.h"

#include <cstring>

namespace framepick {
namespace {

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

Dib MakeDib24(int width, int height) {
  // Both dimensions must be positive, as they are converted to unsigned sizes. A 5 x 2 picture has
  // 15-byte rows padded to 16, so 32 image bytes and 72 in all.
  const std::size_t image = DibStride(width, 24) * static_cast<std::size_t>(height);
  Dib dib(kDibHeaderSize + image, 0);
  std::uint8_t* h = dib.data();
  Put32(h + 0, kDibHeaderSize);                     // biSize
  Put32(h + 4, static_cast<std::uint32_t>(width));  // biWidth
  Put32(h + 8, static_cast<std::uint32_t>(height)); // biHeight: positive, bottom-up
  Put16(h + 12, 1);                                 // biPlanes
  Put16(h + 14, 24);                                // biBitCount
  Put32(h + 16, 0);                                 // biCompression: BI_RGB
  Put32(h + 20, static_cast<std::uint32_t>(image)); // biSizeImage
  return dib;
}

bool ReadDibHeader(const std::uint8_t* dib, std::size_t bytes, DibHeader& header) {
  if (!dib || bytes < kDibHeaderSize) return false;
  header.headerSize = Get32(dib);
  // With this bound callers can use headerSize as an offset into the block.
  if (header.headerSize < kDibHeaderSize || header.headerSize > bytes) return false;
  header.width = static_cast<std::int32_t>(Get32(dib + 4));
  header.height = static_cast<std::int32_t>(Get32(dib + 8));
  header.bitsPerPixel = dib[14] | dib[15] << 8;
  header.colorsUsed = Get32(dib + 32);
  return true;
}

}  // namespace framepick
