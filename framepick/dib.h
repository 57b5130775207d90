#pragma once
// Packed device-independent bitmaps as the library hands them out.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace framepick {

using Dib = std::vector<std::uint8_t>;

constexpr std::size_t kDibHeaderSize = 40;

// Bytes per stored row: rows are padded to a multiple of 4 bytes.
constexpr std::size_t DibStride(int width, int bitsPerPixel) {
  return ((static_cast<std::size_t>(bitsPerPixel) * static_cast<std::size_t>(width) + 31) / 32) * 4;
}

// A zero-filled 24-bit picture with its header written.
Dib MakeDib24(int width, int height);

// Header fields of a packed DIB; false when the block is too small to hold them.
struct DibHeader {
  int width = 0;
  int height = 0;  // as stored: negative means top-down rows
  int bitsPerPixel = 0;
  std::uint32_t colorsUsed = 0;
  std::uint32_t headerSize = 0;
};
bool ReadDibHeader(const std::uint8_t* dib, std::size_t bytes, DibHeader& header);

}  // namespace framepick
