#include "skin/region.h"

#include <algorithm>
#include <vector>

namespace tarsel {
namespace {

// Rectangles are handed to QRegion in batches of at most this many and united with the result.
constexpr int kBatch = 2000;

struct Range {
  quint32 lo;
  quint32 span;
  Range(quint32 key, quint32 tol) : lo(key), span(std::min<quint32>(255, key + tol) - key) {}
  bool Contains(quint32 v) const { return v - lo <= span; }
};

}  // namespace

QRegion CreateRegionFromMask(const QImage& bitmap, quint32 keyColorRef, quint32 tolerance) {
  if (bitmap.isNull()) return QRegion();
  // One aligned 32-bit read per pixel.
  const QImage img = (bitmap.format() == QImage::Format_RGB32 || bitmap.format() == QImage::Format_ARGB32)
                         ? bitmap
                         : bitmap.convertToFormat(QImage::Format_RGB32);
  if (img.isNull()) return QRegion();
  const int w = img.width(), h = img.height();
  const Range red(keyColorRef & 0xFF, tolerance & 0xFF);
  const Range green((keyColorRef >> 8) & 0xFF, (tolerance >> 8) & 0xFF);
  const Range blue((keyColorRef >> 16) & 0xFF, (tolerance >> 16) & 0xFF);
  // The usual case, a single transparent colour, is one compare per pixel.
  const bool exact = red.span == 0 && green.span == 0 && blue.span == 0;
  const quint32 exactKey = (red.lo << 16) | (green.lo << 8) | blue.lo;
  auto transparent = [&](QRgb p) {
    if (exact) return (p & 0xFFFFFF) == exactKey;
    return red.Contains(qRed(p)) && green.Contains(qGreen(p)) && blue.Contains(qBlue(p));
  };

  QRegion result;
  std::vector<QRect> rects;
  rects.reserve(kBatch + 1024);
  std::vector<QRect> row;
  row.reserve(64);
  size_t bandStart = 0;  // first rectangle of the last band in `rects`
  auto flush = [&] {
    if (rects.empty()) return;
    QRegion part;
    part.setRects(rects.data(), int(rects.size()));
    result = result.isEmpty() ? part : result.united(part);
    rects.clear();
    bandStart = 0;
  };

  for (int y = 0; y < h; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    row.clear();
    for (int x = 0; x < w;) {
      const int x0 = x;
      while (x < w && !transparent(line[x])) ++x;
      if (x > x0) row.emplace_back(x0, y, x - x0, 1);
      ++x;  // the transparent pixel that ended the run
    }
    if (row.empty()) continue;
    // Rows with the same runs as the band just above extend that band instead of adding rectangles.
    const size_t bandSize = rects.size() - bandStart;
    bool same = bandSize == row.size() && rects[bandStart].bottom() == y - 1;
    for (size_t i = 0; same && i < row.size(); ++i)
      same = rects[bandStart + i].left() == row[i].left() && rects[bandStart + i].right() == row[i].right();
    if (same) {
      for (size_t i = bandStart; i < rects.size(); ++i) rects[i].setBottom(y);
      continue;
    }
    if (rects.size() + row.size() > size_t(kBatch)) flush();
    bandStart = rects.size();
    for (const QRect& r : row) {
      if (rects.size() == size_t(kBatch)) flush();  // only a row wider than a whole batch gets here
      rects.push_back(r);
    }
  }
  flush();
  return result;
}

}  // namespace tarsel
