// Window region of a 1024 x 768 mask with rounded corners and holes: CreateRegionFromMask against
// Qt's own path from a picture to a region, QRegion(QBitmap::fromImage(mask)) (thresholded, so both
// build the same region). Prints the median time
// of each and the ratio ours / Qt.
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
  return same ? 0 : 1;
}
