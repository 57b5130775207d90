/*
 * Checks the image resampling library through CHiresLibrary: the picture it produces, the
 * arguments it refuses, and how it is found and loaded. The tests are compiled only when
 * TARSEL_HIRES_LIBRARY is defined, since that macro names the library file they copy into a
 * temporary program folder. Copying must come before Load(), which looks in that folder; Entry()
 * then gives the raw function that is called with plain buffers. Gradient() supplies a source
 * whose value at each position can be calculated, so results are compared with arithmetic, not
 * with a stored picture.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "imaging/hires_library.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

#ifdef TARSEL_HIRES_LIBRARY
class HiresTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFile::copy(TARSEL_HIRES_LIBRARY, prog_.file("libhires.so")));
    ASSERT_TRUE(lib_.Load());
  }
  // Members are destroyed in reverse order, so lib_ goes before the folder that holds its file.
  test::ScopedProgramFolder prog_;
  CHiresLibrary lib_;
};

// Rounds three bytes per pixel up to a multiple of 4: width 33 needs 99 bytes and gets 100, width
// 16 needs 48 and stays at 48.
int Stride(int w) { return (w * 3 + 3) & ~3; }

// A bottom-up buffer of red-green-blue bytes: red rises to the right, green upwards (row 0 is the
// bottom), blue is constant.
std::vector<uint8_t> Gradient(int w, int h) {
  std::vector<uint8_t> buf(size_t(Stride(w)) * h, 0xEE);
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = buf.data() + size_t(row) * Stride(w) + x * 3;
      // The last column and row reach exactly 255. Width and height must be at least 2, or these
      // divisions are by zero.
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(row * 255 / (h - 1));
      p[2] = 77;
    }
  return buf;
}

TEST_F(HiresTest, ResamplesEveryEnhancementSize) {
  const struct {
    int sw, sh, tw, th;
  } sizes[] = {{640, 480, 1280, 1024}, {1280, 1024, 1600, 1200}, {1600, 1200, 2048, 1536}, {2048, 1536, 2272, 1704}};
  for (const auto& s : sizes) {
    const std::vector<uint8_t> src = Gradient(s.sw, s.sh);
    std::vector<uint8_t> dst(size_t(Stride(s.tw)) * s.th, 0);
    // The refusal cases below name the trailing arguments: the 1 after each stride-and-mode group
    // is a mode, the final 0 the reserved word. Nonzero means success.
    ASSERT_NE(lib_.Entry()(src.data(), s.sw, s.sh, 3, Stride(s.sw), 1, dst.data(), s.tw, s.th, Stride(s.tw), 40, 1, 0), 0)
        << s.sw;
    // The smooth gradient survives resampling, keeping the byte order and the bottom-up rows.
    int worst = 0;
    for (int row = 2; row < s.th - 2; row += 7)
      for (int x = 2; x < s.tw - 2; x += 5) {
        const uint8_t* p = dst.data() + size_t(row) * Stride(s.tw) + x * 3;
        // Maps pixel centres back to the source: for 640 to 1280, target x = 2 gives 2.5 / 2 - 0.5
        // = 0.75. Without the half-pixel terms the expected gradient would be shifted.
        const double fx = (x + 0.5) * s.sw / s.tw - 0.5, fy = (row + 0.5) * s.sh / s.th - 0.5;
        worst = std::max({worst, std::abs(p[0] - int(fx * 255 / (s.sw - 1))), std::abs(p[1] - int(fy * 255 / (s.sh - 1))),
                          std::abs(p[2] - 77)});
      }
    EXPECT_LE(worst, 3) << s.sw << "x" << s.sh;
  }
}

TEST_F(HiresTest, RefusesArgumentsItCannotServe) {
  const std::vector<uint8_t> src = Gradient(16, 8);
  std::vector<uint8_t> dst(size_t(Stride(32)) * 16, 0x5A);
  uint8_t* d = dst.data();
  const uint8_t* s = src.data();
  const int ss = Stride(16), ds = Stride(32);
  struct Case {
    const char* name;
    std::function<int32_t(RescaleLE_DoFunctionPtr)> call;
  };
  // Each case departs in one respect from a 16 x 8 to 32 x 16 request, so a failure points to one
  // check. The strides 40 and 90 fall short of the 48 and 96 bytes a row needs.
  const Case cases[] = {
      {"4 bytes per pixel", [&](auto f) { return f(s, 16, 8, 4, ss, 1, d, 32, 16, ds, 40, 1, 0); }},
      {"null source", [&](auto f) { return f(nullptr, 16, 8, 3, ss, 1, d, 32, 16, ds, 40, 1, 0); }},
      {"null target", [&](auto f) { return f(s, 16, 8, 3, ss, 1, nullptr, 32, 16, ds, 40, 1, 0); }},
      {"zero source width", [&](auto f) { return f(s, 0, 8, 3, ss, 1, d, 32, 16, ds, 40, 1, 0); }},
      {"negative target height", [&](auto f) { return f(s, 16, 8, 3, ss, 1, d, 32, -16, ds, 40, 1, 0); }},
      {"short source stride", [&](auto f) { return f(s, 16, 8, 3, 40, 1, d, 32, 16, ds, 40, 1, 0); }},
      {"short target stride", [&](auto f) { return f(s, 16, 8, 3, ss, 1, d, 32, 16, 90, 40, 1, 0); }},
      {"huge target", [&](auto f) { return f(s, 16, 8, 3, ss, 1, d, 100000, 100000, 300000, 40, 1, 0); }},
      {"other source mode", [&](auto f) { return f(s, 16, 8, 3, ss, 2, d, 32, 16, ds, 40, 1, 0); }},
      {"other target mode", [&](auto f) { return f(s, 16, 8, 3, ss, 1, d, 32, 16, ds, 40, 0, 0); }},
      {"reserved word set", [&](auto f) { return f(s, 16, 8, 3, ss, 1, d, 32, 16, ds, 40, 1, 7); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(lib_.Entry()), 0) << c.name;
    // Comparing the whole buffer with its 0x5A fill catches a refusal that comes only after some
    // rows were written.
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0x5A)) << "target untouched: " << c.name;
  }
}

TEST(HiresLibrary, LoadsOnlyByFullPathWithTheEntryPoint) {
  test::ScopedProgramFolder prog;
  CHiresLibrary lib;
  EXPECT_FALSE(lib.Load()) << "no library in the program folder";
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_FALSE(lib.LoadFrom("libhires.so")) << "a bare name would go through the search path";
  EXPECT_FALSE(lib.LoadFrom(QString())) << "empty path";
  ASSERT_TRUE(test::WriteFile(prog.file("libhires.so"), "not a library"));
  EXPECT_FALSE(lib.Load());
  // A real shared library without the entry point is closed again.
  EXPECT_FALSE(lib.LoadFrom(QStringLiteral("/lib/x86_64-linux-gnu/libc.so.6")));
  EXPECT_FALSE(lib.IsLoaded());
  // QFile::copy does not overwrite, so the text file has to go before the real library can take
  // its name.
  ASSERT_TRUE(QFile::remove(prog.file("libhires.so")));
  ASSERT_TRUE(QFile::copy(TARSEL_HIRES_LIBRARY, prog.file("libhires.so")));
  EXPECT_EQ(CHiresLibrary::LibraryPath(), prog.file("libhires.so"));
  ASSERT_TRUE(lib.Load());
  EXPECT_NE(lib.Entry(), nullptr);
}
#endif

}  // namespace
}  // namespace tarsel
