#include "skin/region.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace tarsel {
namespace {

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

  // The region is built as region libraries keep it: bands of rows, each band one list of disjoint,
  // non-touching runs sorted by x, bands sorted by y, and a row whose runs equal those of the band
  // right above it widening that band. Such a list is a region as it stands, so it is handed over in
  // one piece: uniting batches into the growing region instead costs time that grows with the square
  // of the number of bands (minutes for a large checkered mask).
  std::vector<QRect> rects;
  std::vector<QRect> row;
  row.reserve(64);
  size_t bandStart = 0;  // first rectangle of the last band in `rects`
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
    const size_t bandSize = rects.size() - bandStart;
    bool same = bandSize == row.size() && rects[bandStart].bottom() == y - 1;
    for (size_t i = 0; same && i < row.size(); ++i)
      same = rects[bandStart + i].left() == row[i].left() && rects[bandStart + i].right() == row[i].right();
    if (same) {
      for (size_t i = bandStart; i < rects.size(); ++i) rects[i].setBottom(y);
      continue;
    }
    bandStart = rects.size();
    rects.insert(rects.end(), row.begin(), row.end());
  }
  QRegion result;
  if (!rects.empty()) result.setRects(rects.data(), int(std::min<size_t>(rects.size(), INT_MAX)));
  return result;
}

}  // namespace tarsel
