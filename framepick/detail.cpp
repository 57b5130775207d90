/*
 * Draws 100 pixels at random from a packed DIB and compares each channel's sample variance with
 * the squared threshold. HasDetail first establishes from the header that the colour table and all
 * rows lie inside the block; SampleOffset and ReadPixel then work without bounds checks of their
 * own. Positions come from rand(), so a picture near the threshold can be judged differently on
 * another call.
 */
#include "framepick/detail.h"

#include <cstdlib>

#include "framepick/dib.h"

namespace framepick {
namespace {

constexpr int kRows = 10;
constexpr int kPixelsPerRow = 10;
constexpr std::int64_t kSamples = kRows * kPixelsPerRow;
constexpr std::uint32_t kBitFields = 3;

// The next value of rand() in 0..32767, whatever the C library's RAND_MAX is.
int NextRandom15() { return static_cast<int>(static_cast<unsigned>(std::rand()) % 32768u); }

// Offset within a half of length half: half x r / 32767, kept below half.
int SampleOffset(int half) {
  // For half = 120 a draw of 16384 gives 60, while 32767 gives 120, one too far, which the next
  // line lowers to 119. The product needs 64 bits for large halves.
  const std::int64_t offset = std::int64_t{half} * NextRandom15() / 32767;
  return offset >= half ? half - 1 : static_cast<int>(offset);
}

// Channel values of one pixel; returns how many channels the depth has.
int ReadPixel(const std::uint8_t* row, int x, int bitsPerPixel, int values[3]) {
  switch (bitsPerPixel) {
    case 24:
      values[0] = row[3 * x];
      values[1] = row[3 * x + 1];
      values[2] = row[3 * x + 2];
      return 3;
    case 16: {
      const int v = row[2 * x] | row[2 * x + 1] << 8;
      for (int c = 0; c < 3; ++c) {
        const int field = (v >> (5 * c)) & 31;  // blue, green, red
        // Repeating the top bits at the bottom spreads the field over the full byte: 31 becomes
        // 248 | 7 = 255, and 0 stays 0.
        values[c] = field << 3 | field >> 2;
      }
      return 3;
    }
    case 8:
      values[0] = row[x];
      return 1;
    case 4:
      values[0] = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15;
      return 1;
    case 1:
      values[0] = (row[x / 8] >> (7 - x % 8)) & 1;
      return 1;
  }
  return 0;
}

}  // namespace

bool HasDetail(const std::uint8_t* dib, std::size_t bytes, int threshold) {
  DibHeader header;
  if (!ReadDibHeader(dib, bytes, header)) return false;
  const int bpp = header.bitsPerPixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24) return false;
  const int width = header.width;
  const std::int64_t height64 = header.height < 0 ? -std::int64_t{header.height} : header.height;
  // Below 2 a half would be empty and SampleOffset would return -1. The upper limit catches a
  // stored height of INT32_MIN, whose negation does not fit an int.
  if (width < 2 || height64 < 2 || height64 > INT32_MAX) return false;
  const int height = static_cast<int>(height64);

  std::size_t offset = header.headerSize;
  std::uint64_t tableEntries = header.colorsUsed;
  if (bpp <= 8 && tableEntries == 0) tableEntries = 1u << bpp;
  const std::uint32_t compression =
      std::uint32_t{dib[16]} | std::uint32_t{dib[17]} << 8 | std::uint32_t{dib[18]} << 16 | std::uint32_t{dib[19]} << 24;
  if (bpp == 16 && compression == kBitFields && header.headerSize == kDibHeaderSize) offset += 12;
  if (tableEntries > bytes / 4) return false;
  offset += static_cast<std::size_t>(tableEntries) * 4;
  const std::size_t stride = DibStride(width, bpp);
  // Dividing the remaining bytes by the stride avoids an overflowing stride x height, and testing
  // offset first keeps the subtraction from wrapping.
  if (offset > bytes || (bytes - offset) / stride < static_cast<std::size_t>(height)) return false;
  const std::uint8_t* bits = dib + offset;

  const int halfHeight = height / 2;
  const int halfWidth = width / 2;
  std::int64_t sum[3] = {0, 0, 0};
  std::int64_t squares[3] = {0, 0, 0};
  int channels = 0;
  for (int r = 0; r < kRows; ++r) {
    const int y = (r < kRows / 2 ? 0 : halfHeight) + SampleOffset(halfHeight);
    const std::uint8_t* row = bits + stride * static_cast<std::size_t>(y);
    for (int p = 0; p < kPixelsPerRow; ++p) {
      const int x = (p < kPixelsPerRow / 2 ? 0 : halfWidth) + SampleOffset(halfWidth);
      int values[3] = {0, 0, 0};
      channels = ReadPixel(row, x, bpp, values);
      for (int c = 0; c < channels; ++c) {
        sum[c] += values[c];
        squares[c] += std::int64_t{values[c]} * values[c];
      }
    }
  }
  const std::int64_t limit = std::int64_t{threshold} * threshold;
  for (int c = 0; c < channels; ++c) {
    // Fifty samples of 0 and fifty of 100 give (100 x 500000 - 5000^2) / 9900 = 2525, above the
    // limit of 900 for threshold 30.
    const std::int64_t variance = (kSamples * squares[c] - sum[c] * sum[c]) / (kSamples * (kSamples - 1));
    if (variance > limit) return true;
  }
  return false;
}

}  // namespace framepick
