#pragma once
// A measure of edge sharpness for comparing the same picture drawn at two pixel ratios.

#include <QImage>
#include <QRect>
#include <QRegion>
#include <cmath>
#include <cstdlib>

namespace tarsel::test {

// How steep the edges inside `area` (pixels; the whole picture when empty) of `image` are, per
// pixel: the gradient-weighted mean of the luminance steps between horizontal and
// vertical neighbours that both lie in one rectangle of `area`, sum(g^2) / sum(g) over steps of at
// least `floor` levels (smooth colour ramps are not edges). A hard edge between two colours scores
// their difference; the same edge blurred over two pixels scores about half. The score does not
// depend on how many or how long the edges are. 0 without edges. To compare a picture drawn at 200 %
// with the same drawn at 100 %, reduce the first with ReduceByTwo: then both are measured on the same
// pixel grid.
// Which neighbours are compared: all, or only those side by side (the steps across vertical edges).
// Text drawn at 100 % has its horizontal edges snapped to whole pixels by the font's hinting, which
// makes them harder than any drawing at another scale can be; its vertical edges are not snapped.
enum class Steps { kAll, kAcrossVerticalEdges };

inline double EdgeSharpness(const QImage& image, QRegion area = QRegion(), Steps steps = Steps::kAll, int floor = 8) {
  const bool vertical = steps == Steps::kAll;
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  area = area.isEmpty() ? QRegion(img.rect()) : area.intersected(img.rect());
  auto luma = [&](int x, int y) {
    const QRgb p = img.pixel(x, y);
    return (299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000;
  };
  double sum = 0, sumSquares = 0;
  for (const QRect& r : area)
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const int here = luma(x, y);
        for (const int g : {x < r.right() ? std::abs(luma(x + 1, y) - here) : 0,
                            vertical && y < r.bottom() ? std::abs(luma(x, y + 1) - here) : 0}) {
          if (g < floor) continue;
          sum += g;
          sumSquares += double(g) * g;
        }
      }
  return sum > 0 ? sumSquares / sum : 0.0;
}

// `image` at half its width and height, each pixel the mean of a 2 x 2 block: the picture a screen
// at 100 % would show of a picture drawn at 200 %, were its pixels areas. Drawn sharply at twice the
// pixels, a picture reduced so has the edges it has when drawn at 100 % (antialiasing is the same
// area mean); a picture made larger from its 100 % form has softer ones.
inline QImage ReduceByTwo(const QImage& image) {
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  QImage out(img.width() / 2, img.height() / 2, QImage::Format_RGB32);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      int r = 0, g = 0, b = 0;
      for (const QRgb p : {img.pixel(2 * x, 2 * y), img.pixel(2 * x + 1, 2 * y), img.pixel(2 * x, 2 * y + 1),
                           img.pixel(2 * x + 1, 2 * y + 1)}) {
        r += qRed(p);
        g += qGreen(p);
        b += qBlue(p);
      }
      out.setPixel(x, y, qRgb((r + 2) / 4, (g + 2) / 4, (b + 2) / 4));
    }
  return out;
}

}  // namespace tarsel::test
