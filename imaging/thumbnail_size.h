#pragma once
// The arithmetic of a thumbnail's size, shared by the grid that lays cells out and the maker that
// scales pictures into them.

#include <QSize>
#include <QtGlobal>

namespace tarsel {

// The thumbnail size for a w x h picture and a box: with `keepAspect` the smaller of the width ratio
// (double) and the height ratio (held in single precision), both sides multiplied and truncated;
// pictures smaller than the box are enlarged. Without it, the box.
QSize ThumbnailTargetSize(int width, int height, int boxWidth, int boxHeight, bool keepAspect);

// The box in device pixels on a screen of `pixelRatio` device pixels per pixel: each side times the
// ratio, rounded to whole pixels. The box itself at ratio 1.
QSize ThumbnailPixelBox(int boxWidth, int boxHeight, qreal pixelRatio);

}  // namespace tarsel
