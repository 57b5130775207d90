// The detail test on pictures built in memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "framepick/framepick.h"

namespace {

// value(x, y, channel) for each stored byte-sized channel; 1-, 4- and 16-bit packing done here.
using Fill = std::function<int(int x, int y, int channel)>;

// Builds a header, a zeroed colour table for up to 8 bits, and the pixels. The fill function
// receives y as the stored row, so a negative height changes only the header, not the order in
// which rows are written.
std::vector<unsigned char> MakeDib(int bpp, int width, int height, const Fill& fill) {
  const int rows = height < 0 ? -height : height;
  // Rows are padded to 4 bytes: one 24-bit pixel takes 3 bytes, and (24 + 31) / 32 * 4 gives 4.
  const std::size_t stride = ((static_cast<std::size_t>(bpp) * width + 31) / 32) * 4;
  const std::size_t table = bpp <= 8 ? (std::size_t{1} << bpp) * 4 : 0;
  std::vector<unsigned char> dib(40 + table + stride * rows, 0);
  // Writes little-endian whatever the host; a negative height arrives here as its two's
  // complement.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<std::uint32_t>(width));
  put32(8, static_cast<std::uint32_t>(height));
  dib[12] = 1;
  dib[14] = static_cast<unsigned char>(bpp);
  unsigned char* bits = dib.data() + 40 + table;
  for (int y = 0; y < rows; ++y) {
    unsigned char* row = bits + stride * y;
    for (int x = 0; x < width; ++x) {
      switch (bpp) {
        case 32:
          // The fourth byte repeats channel 0.
          for (int c = 0; c < 4; ++c) row[4 * x + c] = static_cast<unsigned char>(fill(x, y, c % 3));
          break;
        case 24:
          for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<unsigned char>(fill(x, y, c));
          break;
        case 16: {
          int v = 0;
          // Keeps the top five bits of each channel: a level of 200 becomes 25 in all three
          // fields, 0x6739 together, stored as 0x39 and 0x67.
          for (int c = 0; c < 3; ++c) v |= (fill(x, y, c) >> 3) << (5 * c);
          row[2 * x] = static_cast<unsigned char>(v);
          row[2 * x + 1] = static_cast<unsigned char>(v >> 8);
          break;
        }
        case 8:
          row[x] = static_cast<unsigned char>(fill(x, y, 0));
          break;
        case 4:
          // Two pixels share a byte, the even one in the high half, so the value is merged by OR
          // into the zeroed buffer.
          row[x / 2] |= static_cast<unsigned char>((fill(x, y, 0) & 15) << (x % 2 ? 0 : 4));
          break;
        case 1:
          // The leftmost pixel of each group of eight takes the highest bit.
          row[x / 8] |= static_cast<unsigned char>((fill(x, y, 0) & 1) << (7 - x % 8));
          break;
      }
    }
  }
  return dib;
}

// A fixed hash of position and channel: the pictures look random but are the same in each run, and
// making them draws nothing from rand.
int Noise(int x, int y, int c) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(c) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<int>(h & 255);
}
Fill Flat(int v) { return [v](int, int, int) { return v; }; }
// Left half of every row one level, right half another: the sample is 50 of each whatever rand gives.
Fill Split(int left, int right, int width, int onlyChannel = -1) {
  // With onlyChannel given, the other channels stay 0, so that the step exists in a single
  // channel.
  return [=](int x, int, int c) { return onlyChannel >= 0 && c != onlyChannel ? 0 : (x < width / 2 ? left : right); };
}

// Stored rows of the first half one level, the second half another: rows 1 to 5 of the sample come
// from the first half and rows 6 to 10 from the second, so the sample is again 50 of each.
Fill SplitRows(int first, int second, int height) {
  return [=](int, int y, int) { return y < height / 2 ? first : second; };
}

struct DetailCase {
  const char* what;
  int bpp, width, height;
  Fill fill;
  int threshold;
  bool detail;
};

// With 50 samples at each of two levels d apart, the variance over 99 is 25 d^2 / 99. A step of 60
// gives 909.1, above 30 squared, and 59 gives 879.0, below it. The pairs of cases stand on either
// side of that limit.
TEST(DetailTest, JudgesPicturesByTheirSampledVariance) {
  const DetailCase cases[] = {
      {"flat 24-bit", 24, 64, 48, Flat(128), 30, false},
      {"noise 24-bit", 24, 64, 48, Noise, 30, true},
      {"noise below a high threshold", 24, 64, 48, Noise, 200, false},
      {"top-down noise", 24, 64, -48, Noise, 30, true},
      // 2500 d^2 / 9900 against 900: a step of 60 levels passes, 59 does not.
      {"8-bit step of 60", 8, 64, 48, Split(10, 70, 64), 30, true},
      {"8-bit step of 59", 8, 64, 48, Split(10, 69, 64), 30, false},
      {"8-bit row step of 60", 8, 64, 48, SplitRows(10, 70, 48), 30, true},
      {"8-bit row step of 59", 8, 64, 48, SplitRows(10, 69, 48), 30, false},
      {"24-bit row step of 60, bottom-up", 24, 64, 48, SplitRows(200, 140, 48), 30, true},
      {"24-bit row step of 60, top-down", 24, 64, -48, SplitRows(200, 140, 48), 30, true},
      {"red-only step of 60", 24, 64, 48, Split(0, 60, 64, 2), 30, true},
      {"green-only step of 59", 24, 64, 48, Split(0, 59, 64, 1), 30, false},
      {"noise 16-bit", 16, 64, 48, Noise, 30, true},
      {"flat 16-bit", 16, 64, 48, Flat(200), 30, false},
      {"noise 4-bit, low threshold", 4, 64, 48, Noise, 3, true},
      {"noise 4-bit", 4, 64, 48, Noise, 30, false},
      {"noise 1-bit", 1, 64, 48, Noise, 0, false},
      {"1 pixel wide", 24, 1, 48, Noise, 30, false},
      {"1 pixel high", 24, 64, 1, Noise, 30, false},
      {"32-bit is not examined", 32, 64, 48, Noise, 30, false},
  };
  for (const DetailCase& c : cases) {
    const auto dib = MakeDib(c.bpp, c.width, c.height, c.fill);
    EXPECT_EQ(Framepick_HasDetail(dib.data(), dib.size(), c.threshold), c.detail ? 1 : 0) << c.what;
  }
}

TEST(DetailTest, ShortOrMissingPicturesHaveNoDetail) {
  const auto dib = MakeDib(24, 64, 48, Noise);
  // Dropping 100 bytes leaves the header intact but the last row incomplete; the next call, with
  // 39 bytes, is one short of the header itself.
  EXPECT_EQ(Framepick_HasDetail(dib.data(), dib.size() - 100, 30), 0);
  EXPECT_EQ(Framepick_HasDetail(dib.data(), 39, 30), 0);
  EXPECT_EQ(Framepick_HasDetail(nullptr, 0, 30), 0);
}

// Seeds twice with the same value and compares the following draws. They match when the detail
// test consumed as many values as the loop, 10 + 10 * 10 = 110, and did not reseed.
TEST(DetailTest, DrawsFromRandWithoutSeedingIt) {
  const auto dib = MakeDib(24, 64, 48, Noise);
  std::srand(7);
  Framepick_HasDetail(dib.data(), dib.size(), 30);
  const int afterTest = std::rand();
  std::srand(7);
  for (int i = 0; i < 110; ++i) std::rand();  // 10 rows, each with 10 pixels
  EXPECT_EQ(afterTest, std::rand());
}

}  // namespace
