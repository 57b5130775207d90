// Window region of a 1024 x 768 mask with rounded corners and holes: CreateRegionFromMask against
// Qt's own path from a picture to a region, QRegion(QBitmap::fromImage(mask)) (thresholded, so both
// build the same region). Prints the median time
// of each and the ratio ours / Qt. Then checkered masks of one-pixel squares (the most runs and bands
// a mask can have) of 1024, 2048 and 4096 pixels a side, whose time must grow with their area: the
// time per million pixels is printed for each (the 4096 x 4096 mask must build in under a second).
#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "skin/region.h"

namespace {

QImage MakeMask() {
  QImage mask(1024, 768, QImage::Format_RGB32);
  mask.fill(Qt::white);
  QPainter p(&mask);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 60, 90));
  p.drawRoundedRect(QRect(8, 8, 1008, 752), 48, 48);
  p.setBrush(Qt::white);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) p.drawEllipse(QPoint(90 + x * 120, 100 + y * 140), 28 + (x + y) % 3 * 6, 28);
  p.drawRect(QRect(300, 700, 420, 24));
  return mask;
}

template <class F>
double MedianMs(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QImage mask = MakeMask();
  QRegion ours, theirs;
  const int runs = 41;
  const double a = MedianMs(runs, [&] { ours = tarsel::CreateRegionFromMask(mask); });
  const double b = MedianMs(runs, [&] { theirs = QRegion(QBitmap::fromImage(mask, Qt::ThresholdDither)); });
  const bool same = ours.xored(theirs).isEmpty();
  std::printf("%-44s %9s %9s %7s\n", "case", "ours ms", "Qt ms", "ratio");
  std::printf("%-44s %9.3f %9.3f %7.2f%s\n", "region of 1024x768 mask (rounded, 41 holes)", a, b, a / b,
              same ? "" : "  (regions differ!)");
  bool linear = true;
  double lastPerMp = 0;
  for (int side : {1024, 2048, 4096}) {
    QImage checker(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
      QRgb* line = reinterpret_cast<QRgb*>(checker.scanLine(y));
      for (int x = 0; x < side; ++x) line[x] = (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    QRegion r;
    const double ms = MedianMs(side > 2048 ? 3 : 7, [&] { r = tarsel::CreateRegionFromMask(checker); });
    const double perMp = ms / (double(side) * side / 1e6);
    // Each doubling of the side costs at most twice as much per pixel as the one before (the step out
    // of the processor's caches may); a builder that unites batches into the growing region costs
    // about twenty times as much per pixel with each doubling.
    if (lastPerMp > 0 && perMp > 2 * lastPerMp) linear = false;
    lastPerMp = perMp;
    std::printf("checkered %4dx%-4d %9.1f ms  %6.2f ms per megapixel  %d rectangles\n", side, side, ms, perMp,
                int(r.rectCount()));
  }
  if (!linear) std::printf("time grows faster than the mask's area!\n");
  return same && linear ? 0 : 1;
}
