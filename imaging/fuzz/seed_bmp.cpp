// Writes a starting corpus of BMP files of every layout the reader knows into the folder given.
#include <QFile>
#include <QString>
#include <cstdio>

#include "imaging/tests/fixtures.h"

using tarsel::test::BmpSpec;

namespace {

// The folder must already exist; a file that cannot be opened is skipped without a message, and
// the program still returns 0.
void Save(const QString& folder, const QString& name, const QByteArray& bytes) {
  QFile f(folder + "/" + name);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

QVector<QRgb> Ramp(int n) {
  QVector<QRgb> pal;
  // Red spans the full range whatever n is, so for n = 16 the last entry is (255, 15, 240). The
  // max() keeps n = 1 from dividing by zero.
  for (int i = 0; i < n; ++i) pal.append(qRgb(i * 255 / std::max(1, n - 1), i, 255 - i));
  return pal;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // An odd width makes rows end inside a byte at 1 and 4 bits (13 and 52 bits), and needs padding
  // to four bytes at 8 bits.
  const int w = 13, h = 5;
  auto pattern = [](int x, int y) { return uint32_t(x * 7 + y * 13); };
  for (int bits : {1, 4, 8}) {
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    s.colors = Ramp(1 << bits);
    s.pixels = tarsel::test::PackRows(w, h, bits, pattern);
    Save(out, QString("pal%1.bmp").arg(bits), tarsel::test::MakeBmp(s));
    // The same palette and pixels are written again under the 12-byte header; only the header size
    // changes.
    s.headerSize = 12;
    Save(out, QString("os2_%1.bmp").arg(bits), tarsel::test::MakeBmp(s));
  }
  for (bool rle4 : {false, true}) {
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bits = rle4 ? 4 : 8;
    s.compression = rle4 ? 2 : 1;
    s.colors = Ramp(rle4 ? 16 : 256);
    // Dividing x by 3 gives runs of three equal pixels to encode, and the values stay below 16, so
    // they fit both depths.
    s.pixels = tarsel::test::EncodeRle(w, h, rle4, [](int x, int y) { return (x / 3 + y) % 16; });
    Save(out, rle4 ? "rle4.bmp" : "rle8.bmp", tarsel::test::MakeBmp(s));
  }
  struct True {
    const char* name;
    int bits;
    uint32_t compression;
    uint32_t masks[3];
    int header;
    bool topDown;
  };
  const True trues[] = {
      {"rgb24.bmp", 24, 0, {0, 0, 0}, 40, false},       {"topdown24.bmp", 24, 0, {0, 0, 0}, 40, true},
      {"rgb16.bmp", 16, 0, {0, 0, 0}, 40, false},       {"f565.bmp", 16, 3, {0xF800, 0x7E0, 0x1F}, 40, false},
      {"rgb32.bmp", 32, 0, {0, 0, 0}, 40, false},       {"f32.bmp", 32, 3, {0xFF000000u, 0xFF0000, 0xFF00}, 40, false},
      {"v5.bmp", 32, 3, {0xFF0000, 0xFF00, 0xFF}, 124, false}, {"v4.bmp", 16, 3, {0x7C00, 0x3E0, 0x1F}, 108, false},
  };
  for (const True& t : trues) {
    BmpSpec s;
    s.width = w;
    // A negative height marks a top-down BMP. PackRows still gets the positive h, with the row
    // order as a separate flag that must agree with this sign.
    s.height = t.topDown ? -h : h;
    s.bits = t.bits;
    s.compression = t.compression;
    for (int i = 0; i < 3; ++i) s.masks[i] = t.masks[i];
    s.headerSize = t.header;
    s.pixels = tarsel::test::PackRows(w, h, t.bits, [](int x, int y) { return uint32_t(x * 0x10305 + y * 0x70001); },
                                      t.topDown);
    Save(out, t.name, tarsel::test::MakeBmp(s));
  }
  return 0;
}
