/*
 * Checks a bitmap object from end to end: BMP files are built in memory from a spec and loaded,
 * and the resulting picture is compared with colours computed from x and y. Variants supplies the
 * same layouts to the load and save tests, while Plain24 gives the valid file that the damage,
 * refusal and loader tests start from. A failed load must leave the object empty, whereas a
 * refused resize must leave it as it was. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QTemporaryDir>
#include <functional>

#include "imaging/coxdib.h"
#include "imaging/loaders.h"
#include "imaging/tests/fixtures.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

using test::BmpSpec;
using test::MakeBmp;
using test::PackRows;

constexpr int W = 7, H = 3;  // an odd width exercises row padding at every depth

using ColorAt = std::function<QRgb(int, int)>;

QImage Expected(const ColorAt& color, int w = W, int h = H) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, color(x, y));
  return img;
}

bool Load(COXDIB& dib, const QByteArray& bytes) {
  return dib.LoadBmpData(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// Red and green repeat after 16 entries, but blue steps by 7, which shares no factor with 256, so
// up to 256 entries all differ. Entry 3 is (48, 207, 21) and entry 19 is (48, 207, 133), so a
// wrong index shows.
QVector<QRgb> Ramp(int n) {
  QVector<QRgb> pal;
  for (int i = 0; i < n; ++i) pal.append(qRgb((i * 16) & 255, 255 - ((i * 16) & 255), (i * 7) & 255));
  return pal;
}

// 5- and 6-bit channel values that expand to the same 8-bit value under any usual rule.
int Expand5(int v) { return v == 0 ? 0 : v == 16 ? 132 : 255; }
// Level 32 gives 130 either way: bit replication makes (32 << 2) | (32 >> 4) = 130, and scaling
// makes 32 * 255 / 63 = 129.5, rounded up. Level 16 of five bits gives 132 in the same manner.
int Expand6(int v) { return v == 0 ? 0 : v == 32 ? 130 : 255; }
int Level5(int i) { return i % 3 == 0 ? 0 : i % 3 == 1 ? 16 : 31; }
int Level6(int i) { return i % 3 == 0 ? 0 : i % 3 == 1 ? 32 : 63; }

// With x up to 6 and y up to 2 every channel stays within 0..255; the last pixel is (180, 165,
// 135). Red and blue would meet at x = 5.1, so they differ in each column and swapped channels
// show.
QRgb TrueColor(int x, int y) { return qRgb(x * 30, y * 80 + 5, 255 - x * 20); }

struct VariantCase {
  const char* name;
  BmpSpec spec;
  ColorAt color;
};

// Builds the cases through three local helpers: colour-table pictures, run-length pictures and
// direct colour. The "1 bit" case has to stay first, because the last entry copies the front spec
// and works out its pixel offset for a two-colour table.
std::vector<VariantCase> Variants() {
  std::vector<VariantCase> v;
  // The functions are captured by value, since the stored ColorAt outlives both this helper and
  // Variants itself. A `clrUsed` of 0 stands for the full table of the depth; the five-colour case
  // gives a shorter one.
  auto paletted = [&](const char* name, int bits, int colors, uint32_t clrUsed, std::function<int(int, int)> index,
                      int headerSize = 40) {
    BmpSpec s;
    s.headerSize = headerSize;
    s.width = W;
    s.height = H;
    s.bits = bits;
    s.colors = Ramp(colors);
    s.clrUsed = clrUsed;
    s.pixels = PackRows(W, H, bits, [index](int x, int y) { return uint32_t(index(x, y)); });
    const QVector<QRgb> pal = s.colors;
    v.push_back({name, s, [pal, index](int x, int y) { return pal[index(x, y)]; }});
  };
  paletted("1 bit", 1, 2, 0, [](int x, int y) { return (x + y) % 2; });
  paletted("4 bits", 4, 16, 0, [](int x, int y) { return (x + 2 * y) % 16; });
  paletted("8 bits", 8, 256, 0, [](int x, int y) { return (x * 37 + y * 11) % 256; });
  paletted("8 bits, 5 colours", 8, 5, 5, [](int x, int y) { return (x + y) % 5; });
  paletted("OS/2 8 bits", 8, 256, 0, [](int x, int y) { return (x * 5 + y * 3) % 256; }, 12);

  auto rle = [&](const char* name, bool rle4) {
    BmpSpec s;
    s.width = W;
    s.height = H;
    s.bits = rle4 ? 4 : 8;
    s.compression = rle4 ? kBiRle4 : kBiRle8;
    s.colors = Ramp(rle4 ? 16 : 256);
    auto index = [](int x, int y) { return (x / 3 + y) % 16; };
    s.pixels = test::EncodeRle(W, H, rle4, index);
    const QVector<QRgb> pal = s.colors;
    v.push_back({name, s, [pal, index](int x, int y) { return pal[index(x, y)]; }});
  };
  rle("RLE8", false);
  rle("RLE4", true);

  auto trueColor = [&](const char* name, int bits, uint32_t compression, std::array<uint32_t, 3> masks,
                       std::function<uint32_t(int, int)> pixel, ColorAt color, int headerSize = 40, bool topDown = false) {
    BmpSpec s;
    s.headerSize = headerSize;
    s.width = W;
    // A negative height marks the rows as stored top first. PackRows gets the same flag, since
    // header and row order have to agree for the picture to come out upright.
    s.height = topDown ? -H : H;
    s.bits = bits;
    s.compression = compression;
    for (int i = 0; i < 3; ++i) s.masks[i] = masks[size_t(i)];
    s.pixels = PackRows(W, H, bits, pixel, topDown);
    v.push_back({name, s, color});
  };
  auto bgr = [](int x, int y) {
    const QRgb c = TrueColor(x, y);
    return uint32_t(qBlue(c) | (qGreen(c) << 8) | (qRed(c) << 16));
  };
  trueColor("24 bits", 24, kBiRgb, {0, 0, 0}, bgr, TrueColor);
  trueColor("24 bits top-down", 24, kBiRgb, {0, 0, 0}, bgr, TrueColor, 40, true);
  trueColor("OS/2 24 bits", 24, kBiRgb, {0, 0, 0}, bgr, TrueColor, 12);
  trueColor("32 bits, unused byte set", 32, kBiRgb, {0, 0, 0}, [bgr](int x, int y) { return bgr(x, y) | 0xAB000000u; },
            TrueColor);
  // These masks leave the low byte unused, so pixel (1, 0), whose colour is (30, 5, 235), is
  // stored as 0x1E05EB00. Read in the default blue, green, red order it would show as (5, 235, 0),
  // which exposes a loader that passes over the masks.
  trueColor("32 bits, RGBA bit fields", 32, kBiBitfields, {0xFF000000u, 0xFF0000u, 0xFF00u},
            [](int x, int y) {
              const QRgb c = TrueColor(x, y);
              return uint32_t(qRed(c)) << 24 | uint32_t(qGreen(c)) << 16 | uint32_t(qBlue(c)) << 8;
            },
            TrueColor);
  trueColor("32 bits, version 5 header", 32, kBiBitfields, {0xFF0000u, 0xFF00u, 0xFFu}, bgr, TrueColor, 124);
  // Without masks, 16 bits mean five per channel with red starting at bit 10. Pixel (1, 2) has
  // levels 16, 31 and 0, stored as 16 << 10 | 31 << 5 = 17376, and must show as (132, 255, 0).
  trueColor("16 bits 5-5-5", 16, kBiRgb, {0, 0, 0},
            [](int x, int y) { return uint32_t(Level5(x) << 10 | Level5(y) << 5 | Level5(x + y)); },
            [](int x, int y) { return qRgb(Expand5(Level5(x)), Expand5(Level5(y)), Expand5(Level5(x + y))); });
  trueColor("16 bits 5-6-5 bit fields", 16, kBiBitfields, {0xF800, 0x07E0, 0x001F},
            [](int x, int y) { return uint32_t(Level5(x) << 11 | Level6(y) << 5 | Level5(x + y)); },
            [](int x, int y) { return qRgb(Expand5(Level5(x)), Expand6(Level6(y)), Expand5(Level5(x + y))); });
  trueColor("16 bits, version 4 header with 5-6-5 fields", 16, kBiBitfields, {0xF800, 0x07E0, 0x001F},
            [](int x, int y) { return uint32_t(Level5(y) << 11 | Level6(x) << 5 | Level5(x)); },
            [](int x, int y) { return qRgb(Expand5(Level5(y)), Expand6(Level6(x)), Expand5(Level5(x))); }, 108);

  BmpSpec gap = v.front().spec;  // pixel rows placed some way after the colour table
  // The two-entry table ends at 14 + 40 + 8 = 62, so the pixels start at 72. A loader that
  // computed the position and ignored the header's offset would take the ten filler bytes for
  // pixels.
  gap.pixelOffset = 14 + 40 + 2 * 4 + 10;
  v.push_back({"pixel offset past the table", gap, v.front().color});
  return v;
}

TEST(COXDIB, LoadsEveryBmpLayout) {
  for (const VariantCase& c : Variants()) {
    COXDIB dib;
    ASSERT_TRUE(Load(dib, MakeBmp(c.spec))) << c.name;
    EXPECT_EQ(dib.GetSize(), QSize(W, H)) << c.name;
    const QImage got = dib.CreateDeviceBitmap();
    const QImage want = Expected(c.color);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        EXPECT_EQ(QColor(got.pixel(x, y)), QColor(want.pixel(x, y))) << c.name << " at " << x << "," << y;
  }
}

TEST(COXDIB, SaveWritesFortyByteHeaderAndReloadsAlike) {
  QTemporaryDir dir;
  for (const VariantCase& c : Variants()) {
    COXDIB dib;
    ASSERT_TRUE(Load(dib, MakeBmp(c.spec))) << c.name;
    const QString path = dir.filePath("saved.bmp");
    ASSERT_TRUE(dib.SaveBmpFile(path)) << c.name;
    const QByteArray bytes = test::ReadFile(path);
    ASSERT_GE(bytes.size(), 54) << c.name;
    EXPECT_EQ(bytes.left(2), QByteArray("BM")) << c.name;
    // The casts to uint8_t keep a signed char from spreading its sign over the higher bytes. The
    // top byte is widened to uint32_t before the shift, so that 128 or more does not land in the
    // sign bit of an int.
    auto u32 = [&](int at) { return uint32_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8 | uint8_t(bytes[at + 2]) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24); };
    EXPECT_EQ(u32(2), uint32_t(bytes.size())) << c.name;
    EXPECT_EQ(u32(14), 40u) << c.name;
    EXPECT_EQ(u32(6), 0u) << c.name;
    // The pixels start right after the header, the bit masks of a bit-field file and the colour
    // table (1078 for a 256-colour picture, not 54).
    const uint32_t bits = uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8;
    // A stored count of 0 means the full table at up to 8 bits and no table above that. The 1-bit
    // cases give 54 + 2 * 4 = 62, so the variant whose source had its pixels at 72 is saved
    // without the gap.
    const uint32_t colors = u32(46) ? u32(46) : bits <= 8 ? 1u << bits : 0u;
    const uint32_t masks = u32(30) == 3 ? 12 : 0;
    EXPECT_EQ(u32(10), 14u + 40u + masks + 4u * colors) << c.name;
    COXDIB again;
    ASSERT_TRUE(again.LoadBmpFile(path)) << c.name;
    EXPECT_EQ(again.PackedDib(), dib.PackedDib()) << c.name;
    EXPECT_EQ(again.CreateDeviceBitmap(), dib.CreateDeviceBitmap()) << c.name;
  }
}

// A valid 24-bit file to damage.
BmpSpec Plain24() {
  BmpSpec s;
  s.width = W;
  s.height = H;
  s.bits = 24;
  s.pixels = PackRows(W, H, 24, [](int x, int y) { return uint32_t(x * 9 + y); });
  return s;
}

TEST(COXDIB, DamagedAndHostileFilesFailCleanly) {
  struct Bad {
    const char* name;
    QByteArray bytes;
  };
  std::vector<Bad> cases;
  auto with = [&](const char* name, std::function<void(BmpSpec&)> change) {
    BmpSpec s = Plain24();
    change(s);
    cases.push_back({name, MakeBmp(s)});
  };
  const QByteArray good = MakeBmp(Plain24());
  cases.push_back({"empty", QByteArray()});
  cases.push_back({"file header only", good.left(14)});
  cases.push_back({"wrong magic", QByteArray("MB") + good.mid(2)});
  // A row is 21 bytes of pixels and 3 of padding, so cutting 5 takes two real pixel bytes and not
  // just padding.
  cases.push_back({"last row cut short", good.left(good.size() - 5)});
  cases.push_back({"info header cut short", good.left(30)});
  with("unknown header size", [](BmpSpec& s) { s.headerSize = 20; });
  with("zero width", [](BmpSpec& s) { s.width = 0; });
  with("negative width", [](BmpSpec& s) { s.width = -W; });
  with("zero height", [](BmpSpec& s) { s.height = 0; });
  with("huge claimed size", [](BmpSpec& s) { s.width = s.height = 100000; });
  // One row alone would be 2147483647 * 3 = 6442450941 bytes, which 32-bit arithmetic turns into
  // 2147483645. The size has to be worked out in wider numbers or refused beforehand.
  with("size that overflows 32 bits", [](BmpSpec& s) { s.width = 0x7FFFFFFF; s.height = 0x7FFFFFFF; });
  with("odd bit depth", [](BmpSpec& s) { s.bits = 7; });
  with("colour count beyond the file", [](BmpSpec& s) { s.clrUsed = 1000000; });
  QByteArray farOffset = good;
  farOffset[12] = 0x10;  // pixel offset 1 MiB into a file of a hundred bytes
  cases.push_back({"pixel offset past the end", farOffset});
  with("embedded JPEG", [](BmpSpec& s) { s.compression = 4; });
  with("run-length coding on 24 bits", [](BmpSpec& s) { s.compression = kBiRle8; });
  with("bit fields on 8 bits", [](BmpSpec& s) {
    s.bits = 8;
    s.compression = kBiBitfields;
  });
  // The claim is wrong twice: 8-bit pixels can address only 256 entries, and 300 * 4 = 1200 bytes
  // are asked of a file that carries no table and ten bytes of pixels.
  with("8 bits with a colour table past the end", [](BmpSpec& s) {
    s.bits = 8;
    s.clrUsed = 300;
    s.pixels = s.pixels.left(10);
  });
  // The stream is a bare end-of-bitmap code, valid by itself, but the header asks for 60000 *
  // 60000 = 3.6 thousand million pixels. The length of a run-length file puts no bound on its
  // picture, so the claimed size needs a limit of its own.
  with("run-length picture of 60000 x 60000", [](BmpSpec& s) {
    s.bits = 8;
    s.compression = kBiRle8;
    s.colors = Ramp(256);
    s.width = s.height = 60000;
    s.pixels = QByteArray("\x00\x01", 2);
  });
  with("top-down run-length picture", [](BmpSpec& s) {
    s.bits = 8;
    s.compression = kBiRle8;
    s.colors = Ramp(256);
    s.height = -H;
    s.pixels = QByteArray("\x00\x01", 2);
  });
  with("run-length size beyond the file", [](BmpSpec& s) {
    s.bits = 8;
    s.compression = kBiRle8;
    s.colors = Ramp(256);
    s.pixels = QByteArray("\x02\x05\x00\x01", 4);
    s.sizeImage = 4000;
  });
  for (const Bad& c : cases) {
    COXDIB dib;
    // The object holds a good picture before each bad load, so the checks below prove that a
    // failure clears it and does not leave the last picture behind.
    ASSERT_TRUE(Load(dib, good));
    EXPECT_FALSE(Load(dib, c.bytes)) << c.name;
    EXPECT_TRUE(dib.IsEmpty()) << c.name;
    EXPECT_EQ(dib.GetSize(), QSize(0, 0)) << c.name;
    EXPECT_TRUE(dib.CreateDeviceBitmap().isNull()) << c.name;
  }
}

// In the second stream a delta moves 255 columns and 255 rows on before a run of 2; the fourth
// announces 255 literal pixels and has a single byte; the last ends five lines in a picture of
// three before it paints. None of this may fail the load: faults in the coded data are tolerated,
// unlike faults in the header.
TEST(COXDIB, HostileRunLengthStreamsStayInsideThePicture) {
  // Runs longer than a row, deltas past the bottom and absolute runs past the end of the stream: the
  // picture loads and draws what lies inside it.
  const QByteArray streams[] = {
      QByteArray("\xFF\x03\xFF\x04\x00\x00\xFF\x05", 8),
      QByteArray("\x00\x02\xFF\xFF\x02\x07\x00\x01", 8),
      QByteArray("\x00\x02\x03\x01\x00\x03\x01\x02", 8),
      QByteArray("\x00\xFF\x01", 3),
      QByteArray("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x01", 12),
  };
  for (bool rle4 : {false, true}) {
    for (const QByteArray& stream : streams) {
      BmpSpec s;
      s.width = W;
      s.height = H;
      s.bits = rle4 ? 4 : 8;
      s.compression = rle4 ? kBiRle4 : kBiRle8;
      s.colors = Ramp(rle4 ? 16 : 256);
      s.pixels = stream;
      COXDIB dib;
      ASSERT_TRUE(Load(dib, MakeBmp(s)));
      const QImage img = dib.CreateDeviceBitmap();
      ASSERT_EQ(img.size(), QSize(W, H));
    }
  }
  // The first stream paints colour 3 over the bottom row; the run of 4 that overflows it is dropped, not
  // wrapped, and the run of 5 after the end of line fills the next row.
  BmpSpec s;
  s.width = W;
  s.height = H;
  s.bits = 8;
  s.compression = kBiRle8;
  s.colors = Ramp(256);
  s.pixels = streams[0];
  COXDIB dib;
  ASSERT_TRUE(Load(dib, MakeBmp(s)));
  const QImage img = dib.CreateDeviceBitmap();
  // File rows run from the bottom, so the first coded row is y = 2 and the second y = 1. This
  // stream stops without an end code, which must not fail the load.
  for (int x = 0; x < W; ++x) {
    EXPECT_EQ(img.pixel(x, H - 1), s.colors[3]);
    EXPECT_EQ(img.pixel(x, H - 2), s.colors[5]);
  }
}

TEST(COXDIB, ResizeToRepeatsOrDropsWholePixels) {
  COXDIB dib;
  ASSERT_TRUE(dib.CopyFromBitmap(Expected([](int x, int y) { return qRgb(x * 60, y * 100, 7); }, 4, 2)));
  ASSERT_TRUE(dib.ResizeTo(8, 4));
  EXPECT_EQ(dib.GetSize(), QSize(8, 4));
  const QImage big = dib.CreateDeviceBitmap();
  // Integer division comes first, so target columns 4 and 5 both expect source column 2, with red
  // 120. A smoothing resize would give values in between and fail.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(big.pixel(x, y), qRgb(x / 2 * 60, y / 2 * 100, 7)) << x << "," << y;

  // Shrinking 9 columns to 3 keeps every third one.
  COXDIB wide;
  ASSERT_TRUE(wide.CopyFromBitmap(Expected([](int x, int) { return qRgb(x * 20, 0, 0); }, 9, 1)));
  ASSERT_TRUE(wide.ResizeTo(3, 1));
  const QImage small = wide.CreateDeviceBitmap();
  for (int x = 0; x < 3; ++x) EXPECT_EQ(qRed(small.pixel(x, 0)), x * 3 * 20);

  // An 8-bit picture keeps its colour table.
  BmpSpec s;
  s.width = 2;
  s.height = 1;
  s.bits = 8;
  s.colors = Ramp(256);
  // Indices 3 and 200 lie far apart in the table: averaging them would point at an unrelated
  // colour, so indices have to be repeated as they are. Target pixel (3, 1) comes from source
  // column 1, index 200.
  s.pixels = PackRows(2, 1, 8, [](int x, int) { return uint32_t(x ? 200 : 3); });
  COXDIB indexed;
  ASSERT_TRUE(Load(indexed, MakeBmp(s)));
  ASSERT_TRUE(indexed.ResizeTo(4, 2));
  EXPECT_EQ(indexed.Palette(), s.colors);
  EXPECT_EQ(indexed.CreateDeviceBitmap().pixel(3, 1), s.colors[200]);
}

TEST(COXDIB, ResizeToRefusals) {
  BmpSpec four;
  four.width = W;
  four.height = H;
  four.bits = 4;
  four.colors = Ramp(16);
  four.pixels = PackRows(W, H, 4, [](int x, int) { return uint32_t(x); });
  BmpSpec rle;
  rle.width = W;
  rle.height = H;
  rle.bits = 8;
  rle.compression = kBiRle8;
  rle.colors = Ramp(256);
  rle.pixels = test::EncodeRle(W, H, false, [](int x, int) { return x; });
  struct Case {
    const char* name;
    QByteArray bmp;
    int w, h;
  };
  const Case cases[] = {
      {"4 bits", MakeBmp(four), 14, 6},
      {"run-length coded", MakeBmp(rle), 14, 6},
      {"zero width", MakeBmp(Plain24()), 0, 6},
      {"negative height", MakeBmp(Plain24()), 14, -6},
      {"too large", MakeBmp(Plain24()), 100000, 100000},
  };
  // A refusal must come before anything is touched, hence the byte-for-byte comparison with a copy
  // taken first. A caller can go on using the old picture, unlike after a failed load.
  for (const Case& c : cases) {
    COXDIB dib;
    ASSERT_TRUE(Load(dib, c.bmp)) << c.name;
    const std::vector<uint8_t> before = dib.PackedDib();
    EXPECT_FALSE(dib.ResizeTo(c.w, c.h)) << c.name;
    EXPECT_EQ(dib.PackedDib(), before) << c.name;
  }
  COXDIB empty;
  EXPECT_FALSE(empty.ResizeTo(8, 8));
}

TEST(COXDIB, CopyFromBitmapDepthRules) {
  QImage mono(W, H, QImage::Format_Mono);
  mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  mono.fill(0);
  mono.setPixel(2, 1, 1);
  QImage indexed(W, H, QImage::Format_Indexed8);
  indexed.setColorTable(Ramp(40));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) indexed.setPixel(x, y, uint((x * 3 + y) % 40));
  QImage gray(W, H, QImage::Format_Grayscale8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) gray.scanLine(y)[x] = uchar(x * 30 + y);
  const QImage rgb = Expected(TrueColor);
  QImage argb = rgb.convertToFormat(QImage::Format_ARGB32);
  const QImage rgb16 = Expected([](int x, int) { return qRgb(x * 32, 0, 255); }).convertToFormat(QImage::Format_RGB16);
  struct Case {
    const char* name;
    QImage image;
    int bits;
  };
  const Case cases[] = {
      {"1 bit", mono, 1}, {"indexed 8", indexed, 8}, {"grayscale 8", gray, 8},
      {"RGB32", rgb, 24}, {"ARGB32", argb, 24},       {"RGB16", rgb16, 24},
  };
  for (const Case& c : cases) {
    COXDIB dib;
    ASSERT_TRUE(dib.CopyFromBitmap(c.image)) << c.name;
    EXPECT_EQ(dib.GetBitCount(), c.bits) << c.name;
    EXPECT_EQ(dib.GetSize(), c.image.size()) << c.name;
    // The expected picture is converted from the source image and not from the colours it was
    // drawn with, so what RGB16 has already lost is missing on both sides.
    EXPECT_EQ(dib.CreateDeviceBitmap(), c.image.convertToFormat(QImage::Format_RGB32)) << c.name;
  }
  COXDIB dib;
  ASSERT_TRUE(dib.CopyFromBitmap(rgb));
  EXPECT_FALSE(dib.CopyFromBitmap(QImage()));
  EXPECT_TRUE(dib.IsEmpty());
}

TEST(COXDIB, PaintToCopiesOrStretchesByNearestPixel) {
  COXDIB dib;
  ASSERT_TRUE(dib.CopyFromBitmap(Expected(TrueColor)));
  QImage canvas(30, 20, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  {
    // The inner scope ends this painter before the pixels are read and before a second painter
    // opens on the same canvas, since an image takes one active painter at a time.
    QPainter p(&canvas);
    dib.PaintTo(p, QRect(1, 2, W, H));
    dib.PaintTo(p, QRect(0, 6, W * 3, H * 3));
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      EXPECT_EQ(canvas.pixel(1 + x, 2 + y), TrueColor(x, y));
      for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx) EXPECT_EQ(canvas.pixel(x * 3 + dx, 6 + y * 3 + dy), TrueColor(x, y));
    }
  EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 0, 0));
  COXDIB empty;
  QPainter p(&canvas);
  empty.PaintTo(p, QRect(0, 0, 30, 20));  // draws nothing
  p.end();
  EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 0, 0));
}

TEST(Loaders, GetFileExtension) {
  struct Case {
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"a.jpg", ".jpg"},       {"PIC.JPG", ".jpg"},  {"x.Bmp", ".bmp"},       {".avi", ".avi"}, {"photo.jpeg", ""},
      {"noext", ""},           {"ab", ""},           {"a.b.c.asf", ".asf"},    {"dir.x/file", ""}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFileExtension(c.name), QString(c.ext)) << c.name;
}

// The name picks the decoder and the content does not override it: JPEG bytes called i.bmp and BMP
// bytes called h.jpg both fail. The e.jpeg case loads although GetFileExtension returns an empty
// string for such names, so the loader has to know that ending separately.
TEST(Loaders, LoadPictureByExtension) {
  QTemporaryDir dir;
  const QByteArray bmp = MakeBmp(Plain24());
  const QByteArray jpg = test::EncodeJpeg(test::PatternImage(32, 16));
  ASSERT_FALSE(jpg.isEmpty());
  struct Case {
    const char* name;
    const QByteArray* bytes;
    bool ok;
    QSize size;
  };
  const Case cases[] = {
      {"a.bmp", &bmp, true, QSize(W, H)},      {"B.BMP", &bmp, true, QSize(W, H)},
      {"c.jpg", &jpg, true, QSize(32, 16)},    {"D.JPG", &jpg, true, QSize(32, 16)},
      {"e.jpeg", &jpg, true, QSize(32, 16)},  {"f", &bmp, false, QSize()},  // .jpeg is JPEG too
      {"g.png", &bmp, false, QSize()},         {"bmp", &bmp, false, QSize()},
      {"h.jpg", &bmp, false, QSize()},         {"i.bmp", &jpg, false, QSize()},
  };
  for (const Case& c : cases) {
    const QString path = dir.filePath(c.name);
    ASSERT_TRUE(test::WriteFile(path, *c.bytes));
    COXDIB dib;
    EXPECT_EQ(LoadPictureFile(path, dib), c.ok) << c.name;
    EXPECT_EQ(dib.IsEmpty(), !c.ok) << c.name;
    // A 1 x 1 red image serves as a marker: after a failed load its size and colour prove that the
    // target was not touched, after a good one the new size proves it was replaced.
    QImage bitmap(1, 1, QImage::Format_RGB32);
    bitmap.fill(Qt::red);
    EXPECT_EQ(LoadPictureBitmap(bitmap, path), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(dib.GetSize(), c.size) << c.name;
      EXPECT_EQ(bitmap.size(), c.size) << c.name;
    } else {
      EXPECT_EQ(bitmap.size(), QSize(1, 1)) << "a failed load leaves the bitmap: " << c.name;
      EXPECT_EQ(bitmap.pixel(0, 0), qRgb(255, 0, 0)) << c.name;
    }
  }
  COXDIB dib;
  EXPECT_FALSE(LoadPictureFile(dir.filePath("missing.bmp"), dib));
  EXPECT_FALSE(LoadPictureFile(dir.filePath("missing.jpg"), dib));
}

}  // namespace
}  // namespace tarsel
