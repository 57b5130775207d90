#pragma once
// Shared helpers of the frame-grab tests: generated clips in a temporary folder and a look at the
// pictures the library returns.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include "framepick/framepick.h"
#include "tests/support/clip_writer.h"

namespace framepick_test {

struct DibDeleter {
  void operator()(FramepickDib d) const { Framepick_FreeDib(d); }
};
using DibPtr = std::unique_ptr<std::remove_pointer_t<FramepickDib>, DibDeleter>;

// Read access to a returned picture, rows counted from the top.
class Picture {
 public:
  explicit Picture(FramepickDib dib);
  int width() const { return width_; }
  int height() const { return height_; }
  int bitsPerPixel() const { return bpp_; }
  std::size_t size() const { return size_; }
  // Blue, green, red of the pixel at (x, y), y from the top.
  std::array<int, 3> Bgr(int x, int y) const;
  bool HasDetail(int threshold = 30) const { return Framepick_HasDetail(bits_, size_, threshold) != 0; }

 private:
  const unsigned char* bits_ = nullptr;
  std::size_t size_ = 0;
  int width_ = 0, height_ = 0, bpp_ = 0;
};

// The frame of the clip the picture resembles most, and the mean difference per channel value.
// Chroma subsampling and compression smear the pattern's sharp edges; neighbouring frames differ by more.
constexpr double kMatchTolerance = 20.0;
struct Match {
  int frame = -1;
  double error = 1e9;
};
Match BestMatchingFrame(const Picture& picture, const tarsel::test::ClipSpec& spec);

class ClipTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes a clip named name into the test's folder; returns its path.
  std::string Clip(const std::string& name, const tarsel::test::ClipSpec& spec);
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  void WriteBytes(const std::string& name, const std::string& bytes);

  std::filesystem::path dir_;
};

}  // namespace framepick_test
