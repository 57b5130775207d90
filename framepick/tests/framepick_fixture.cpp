/*
 * Supports clip tests with a temporary directory per test, generated clips, and a way to tell
 * which frame a returned picture shows. Picture reads the DIB's header and pixels, and
 * BestMatchingFrame compares them with the pattern each frame was drawn from.
 */
#include "framepick/tests/framepick_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace framepick_test {

namespace {
std::uint32_t Get32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
}  // namespace

// Keeps the pointer it is given without copying the pixels, so the DIB has to outlive the Picture.
// When the bits are missing or shorter than a header, the size fields keep their initial values.
Picture::Picture(FramepickDib dib) {
  bits_ = Framepick_DibBits(dib, &size_);
  if (!bits_ || size_ < 40) return;
  width_ = static_cast<std::int32_t>(Get32(bits_ + 4));
  height_ = static_cast<std::int32_t>(Get32(bits_ + 8));
  bpp_ = bits_[14] | bits_[15] << 8;
}

std::array<int, 3> Picture::Bgr(int x, int y) const {
  const std::size_t stride = ((static_cast<std::size_t>(width_) * 24 + 31) / 32) * 4;
  // Rows are stored bottom-up, so y = 0 at the top is the last stored row. No bounds are checked.
  const unsigned char* p = bits_ + 40 + stride * static_cast<std::size_t>(height_ - 1 - y) + 3 * static_cast<std::size_t>(x);
  return {p[0], p[1], p[2]};
}

Match BestMatchingFrame(const Picture& picture, const tarsel::test::ClipSpec& spec) {
  Match best;
  const int first = tarsel::test::FirstPatternFrame(spec);
  for (int f = 0; f < spec.frames; ++f) {
    double sum = 0;
    int n = 0;
    // Away from the pattern's sharp edges, where compression smears most.
    for (int y = 2; y < spec.height - 2; y += 3) {
      for (int x = 2; x < spec.width - 2; x += 3) {
        const auto rgb = spec.allFlat || f < first ? spec.leaderRgb
                                                   : tarsel::test::PatternPixel(x, y, f, spec.width, spec.height);
        const auto bgr = picture.Bgr(x, y);
        sum += std::abs(bgr[0] - rgb[2]) + std::abs(bgr[1] - rgb[1]) + std::abs(bgr[2] - rgb[0]);
        n += 3;
      }
    }
    const double error = sum / n;
    // The strict comparison keeps the earliest of equal frames, so a flat leader matches its first
    // frame.
    if (error < best.error) best = {f, error};
  }
  return best;
}

void ClipTest::SetUp() {
  std::string templ = (std::filesystem::temp_directory_path() / "framepick-XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ holds the real name afterwards.
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  dir_ = templ;
}

void ClipTest::TearDown() {
  // With an error code, a failed cleanup does not throw out of the teardown.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string ClipTest::Clip(const std::string& name, const tarsel::test::ClipSpec& spec) {
  const std::string path = PathOf(name);
  std::string error;
  EXPECT_TRUE(tarsel::test::WriteClip(path, spec, &error)) << name << ": " << error;
  return path;
}

void ClipTest::WriteBytes(const std::string& name, const std::string& bytes) {
  std::ofstream out(PathOf(name), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace framepick_test
