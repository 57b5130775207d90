// Seeds: masks as skins have them (white around a shape, a frame, a checkerboard), white key.
#include <string>

#include "tests/support/fuzz_seeds.h"

namespace {

std::string Mask(int w, int h, bool (*inside)(int, int, int, int)) {
  // Each size is stored less one, so 1 to 256 fit in a byte: the 40 by 30 disc starts with 39 and
  // 29.
  std::string out = {char(w - 1), char(h - 1), char(0xFF), char(0xFF), char(0xFF), 0x10, 0x10, 0x10};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in = inside(x, y, w, h);
      // Three bytes per pixel, row by row, which is 3600 bytes after the header for the disc.
      out += in ? std::string{char(40), char(60), char(90)} : std::string(3, char(0xFF));
    }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  return tarsel::test::WriteSeeds(argc, argv, {
      {"disc", Mask(40, 30, [](int x, int y, int w, int h) {
         const int dx = x - w / 2, dy = y - h / 2;
         // An offset of 12 along an axis is inside (144) and 13 is outside (169).
         return dx * dx + dy * dy < 160;
       })},
      {"frame", Mask(16, 12, [](int x, int y, int w, int h) { return x == 0 || y == 0 || x == w - 1 || y == h - 1; })},
      {"checker", Mask(33, 17, [](int x, int y, int, int) { return (x + y) % 2 == 0; })},
      {"bars", Mask(12, 40, [](int x, int y, int, int) { return (x / 3) % 2 == 0 || y == 20; })},
  });
}
