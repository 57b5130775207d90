#include <gtest/gtest.h>

#include <QBitmap>
#include <QPainter>
#include <functional>

#include "skin/drawing.h"
#include "skin/region.h"

namespace tarsel {
namespace {

QImage Mask(int w, int h, const std::function<QRgb(int, int)>& color) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, color(x, y));
  return img;
}

// The region Qt builds from a one-bit picture of the pixels `inside` says are in.
QRegion Reference(const QImage& mask, const std::function<bool(QRgb)>& inside) {
  QImage mono(mask.size(), QImage::Format_MonoLSB);
  // Index 1 has to be black: Qt takes black as the set colour of a bitmap, and a QRegion is made
  // of the set pixels. With the two colours swapped the region would come out inside out.
  mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  mono.fill(0);
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x)
      if (inside(mask.pixel(x, y))) mono.setPixel(x, y, 1);
  return QRegion(QBitmap::fromImage(mono));
}

bool SameArea(const QRegion& a, const QRegion& b) { return a.xored(b).isEmpty(); }

const QRgb kWhite = qRgb(255, 255, 255);

TEST(CreateRegionFromMask, ShapesOfTheMask) {
  struct Case {
    const char* name;
    QImage mask;
    QRegion want;
  };
  const QImage ring = Mask(40, 30, [](int x, int y) {
    const int dx = x - 20, dy = y - 15;
    // Dark where the squared distance from (20, 15) is 100 to 196, a band 10 to 14 pixels out:
    // (30, 15) gives 100 and is in, (20, 15) gives 0 and is a hole.
    return dx * dx + dy * dy < 100 || dx * dx + dy * dy > 196 ? kWhite : qRgb(10, 20, 30);
  });
  const Case cases[] = {
      {"all white", Mask(16, 9, [](int, int) { return kWhite; }), QRegion()},
      {"no white", Mask(16, 9, [](int x, int y) { return qRgb(x, y, 0); }), QRegion(0, 0, 16, 9)},
      {"one dark pixel", Mask(1, 1, [](int, int) { return qRgb(0, 0, 0); }), QRegion(0, 0, 1, 1)},
      {"near white is inside", Mask(1, 1, [](int, int) { return qRgb(254, 255, 255); }), QRegion(0, 0, 1, 1)},
      {"white frame", Mask(10, 8, [](int x, int y) { return x == 0 || y == 0 || x == 9 || y == 7 ? kWhite : qRgb(1, 1, 1); }),
       QRegion(1, 1, 8, 6)},
      {"ring", ring, Reference(ring, [](QRgb p) { return p != kWhite; })},
  };
  for (const Case& c : cases) {
    const QRegion got = CreateRegionFromMask(c.mask);
    EXPECT_TRUE(SameArea(got, c.want)) << c.name;
    EXPECT_EQ(got.boundingRect(), c.want.boundingRect()) << c.name;
  }
  EXPECT_TRUE(CreateRegionFromMask(QImage()).isEmpty());
}

TEST(CreateRegionFromMask, ManyRunsGiveTheSameRegionAsOneStep) {
  // A checkerboard of single pixels: 150 x 150 / 2 runs, far more than one batch holds. A 5000-pixel
  // wide row puts more runs than a batch into a single row.
  const QImage checker = Mask(150, 150, [](int x, int y) { return (x + y) % 2 ? kWhite : qRgb(0, 0, 0); });
  const QImage wideRow = Mask(5000, 3, [](int x, int y) { return (x + y) % 2 ? kWhite : qRgb(0, 0, 0); });
  for (const QImage& mask : {checker, wideRow}) {
    const QRegion got = CreateRegionFromMask(mask);
    const QRegion want = Reference(mask, [](QRgb p) { return p != kWhite; });
    EXPECT_TRUE(SameArea(got, want));
    // The number of rectangles must match too, so joining the batches may not leave extra splits.
    // The checkerboard gives 11250, one for each dark pixel.
    EXPECT_EQ(got.rectCount(), want.rectCount());
  }
}

// A skin's mask as large as a screen, checkered pixel by pixel: 8 million runs in 4096 bands, each
// band a row of its own. Built in one pass it takes a fraction of a second; united batch by batch into
// the growing region it took minutes.
TEST(CreateRegionFromMask, LargeCheckeredMaskIsBuiltWhole) {
  constexpr int kSide = 4096;
  QImage mask(kSide, kSide, QImage::Format_RGB32);
  for (int y = 0; y < kSide; ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(mask.scanLine(y));
    for (int x = 0; x < kSide; ++x) line[x] = (x + y) % 2 ? kWhite : qRgb(0, 0, 0);
  }
  const QRegion got = CreateRegionFromMask(mask);
  EXPECT_EQ(got.rectCount(), kSide * kSide / 2);
  EXPECT_EQ(got.boundingRect(), QRect(0, 0, kSide, kSide));
  for (const QPoint p : {QPoint(0, 0), QPoint(1, 1), QPoint(4095, 4095), QPoint(2048, 1000), QPoint(7, 4091)})
    EXPECT_TRUE(got.contains(p)) << p.x() << "," << p.y();
  for (const QPoint p : {QPoint(1, 0), QPoint(0, 4095), QPoint(4095, 0), QPoint(2049, 1000)})
    EXPECT_FALSE(got.contains(p)) << p.x() << "," << p.y();
}

// Rows with the same runs make one band however many rows it spans, as a region library keeps them.
TEST(CreateRegionFromMask, EqualRowsMergeIntoOneBand) {
  const QImage bars = Mask(12, 40, [](int x, int y) { return (x / 3) % 2 && y != 20 ? kWhite : qRgb(0, 0, 0); });
  const QRegion got = CreateRegionFromMask(bars);
  // Two bands of two bars above and below the full row 20, which is one rectangle.
  EXPECT_EQ(got.rectCount(), 2 + 1 + 2);
  EXPECT_TRUE(SameArea(got, Reference(bars, [](QRgb p) { return p != kWhite; })));
}

TEST(CreateRegionFromMask, KeyAndTolerancePerChannel) {
  struct Case {
    quint32 key, tolerance;  // 0x00BBGGRR
    QRgb pixel;
    bool transparent;
  };
  // A pixel is transparent when each channel lies from the key up to key plus tolerance, both ends
  // included. Key red 0xF0 with tolerance 0x20 would reach 272, past the channel's end, so 255
  // matches while 239, just below the key, does not. In the last pair green 0x46 is one above 0x40
  // + 5.
  const Case cases[] = {
      {0xFFFFFF, 0x101010, qRgb(255, 255, 255), true},  {0xFFFFFF, 0x101010, qRgb(254, 255, 255), false},
      {0x000000, 0x101010, qRgb(16, 16, 16), true},     {0x000000, 0x101010, qRgb(17, 0, 0), false},
      {0x0000F0, 0x000020, qRgb(255, 0, 0), true},      {0x0000F0, 0x000020, qRgb(239, 0, 0), false},
      {0x0000FF, 0x000000, qRgb(255, 0, 0), true},      {0x0000FF, 0x000000, qRgb(0, 0, 255), false},
      {0x204060, 0x050505, qRgb(0x65, 0x45, 0x25), true}, {0x204060, 0x050505, qRgb(0x65, 0x46, 0x25), false},
  };
  for (const Case& c : cases) {
    const QImage mask = Mask(3, 1, [&](int x, int) { return x == 1 ? c.pixel : qRgb(100, 150, 200); });
    const QRegion got = CreateRegionFromMask(mask, c.key, c.tolerance);
    EXPECT_EQ(!got.contains(QPoint(1, 0)), c.transparent)
        << std::hex << c.key << " " << c.tolerance << " " << c.pixel;
    // The neighbour colour must miss the range in at least one channel. For key 0x204060 its red,
    // 100, does fall within 96 to 101, but its green, 150, keeps it inside the region.
    EXPECT_TRUE(got.contains(QPoint(0, 0)));
  }
}

TEST(DrawBitmapAt, CopiesTheTopLeftBlockUnscaled) {
  const QImage bitmap = Mask(6, 4, [](int x, int y) { return qRgb(x * 40, y * 60, 9); });
  for (bool stretch : {false, true}) {
    QImage canvas(12, 10, QImage::Format_RGB32);
    canvas.fill(qRgb(1, 1, 1));
    {
      QPainter p(&canvas);
      DrawBitmapAt(p, bitmap, QRect(3, 2, 4, 3), stretch);
      // A null picture must leave the canvas alone even though its rectangle covers everything.
      DrawBitmapAt(p, QImage(), QRect(0, 0, 12, 10), stretch);
    }
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        // The 6 x 4 bitmap is cut to the 4 x 3 rectangle with either stretch value: canvas (6, 4)
        // shows bitmap (3, 2).
        const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
        EXPECT_EQ(canvas.pixel(x, y), inside ? bitmap.pixel(x - 3, y - 2) : qRgb(1, 1, 1)) << x << "," << y;
      }
  }
}

TEST(COffscreenDC, CopiesToTheTargetWhenDestroyed) {
  QImage target(8, 8, QImage::Format_RGB32);
  target.fill(qRgb(9, 9, 9));
  QPainter tp(&target);
  {
    COffscreenDC off(tp, 4, 3, QPoint(2, 1));
    off.painter().fillRect(0, 0, 4, 3, QColor(200, 10, 10));
    // Drawing uses the surface's own coordinates, so (1, 1) ends up at (3, 2) on the target.
    off.painter().fillRect(1, 1, 1, 1, QColor(0, 0, 255));
    EXPECT_EQ(off.width(), 4);
    EXPECT_EQ(off.height(), 3);
  }
  tp.end();
  EXPECT_EQ(target.pixel(0, 0), qRgb(9, 9, 9));
  EXPECT_EQ(target.pixel(2, 1), qRgb(200, 10, 10));
  EXPECT_EQ(target.pixel(3, 2), qRgb(0, 0, 255));
  EXPECT_EQ(target.pixel(5, 3), qRgb(200, 10, 10));
  EXPECT_EQ(target.pixel(6, 3), qRgb(9, 9, 9));
  EXPECT_EQ(target.pixel(2, 4), qRgb(9, 9, 9));
}

}  // namespace
}  // namespace tarsel
