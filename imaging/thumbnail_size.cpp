/*
 * Computes the size a picture is scaled to for a box, and that box in a screen's device pixels.
 */
#include "imaging/thumbnail_size.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarsel {

QSize ThumbnailTargetSize(int width, int height, int boxWidth, int boxHeight, bool keepAspect) {
  if (!keepAspect) return QSize(boxWidth, boxHeight);
  if (width <= 0 || height <= 0) return QSize();
  // A 400 x 300 picture in a 100 x 100 box has ratios 0.25 and 0.333 and becomes 100 x 75. A very
  // thin picture can truncate to a zero side.
  const double widthRatio = static_cast<double>(boxWidth) / width;
  const float heightRatio = static_cast<float>(static_cast<double>(boxHeight) / height);
  const double r = widthRatio < heightRatio ? widthRatio : static_cast<double>(heightRatio);
  return QSize(static_cast<int>(width * r), static_cast<int>(height * r));
}

QSize ThumbnailPixelBox(int boxWidth, int boxHeight, qreal pixelRatio) {
  if (pixelRatio == 1.0) return QSize(boxWidth, boxHeight);
  // The box comes from the profile: a huge one stays a number (and fails later as too large).
  const auto scaled = [pixelRatio](int side) {
    // Clamping comes before the cast, since converting an out-of-range double to int is undefined.
    return int(std::clamp<double>(std::round(side * pixelRatio), std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
  };
  return QSize(scaled(boxWidth), scaled(boxHeight));
}

}  // namespace tarsel
