/*
 * Draws skin bitmaps cropped to a rectangle, and provides an off-screen surface that copies itself
 * to a target painter on destruction. The target is held by reference, so it must outlive the
 * surface and still be active then.
 */
#include "skin/drawing.h"

#include <algorithm>
#include <cmath>

namespace tarsel {

// A 60 x 50 bitmap in a 100 x 40 rectangle is drawn as its top-left 60 x 40 part.
void DrawBitmapAt(QPainter& painter, const QImage& bitmap, const QRect& rect, bool stretch) {
  if (bitmap.isNull() || rect.isEmpty()) return;
  // The source block has the rectangle's size; parts beyond the bitmap are not drawn.
  const QRect source(0, 0, std::min(rect.width(), bitmap.width()), std::min(rect.height(), bitmap.height()));
  if (stretch) {
    painter.drawImage(QRect(rect.topLeft(), source.size()), bitmap, source);
  } else {
    painter.drawImage(rect.topLeft(), bitmap, source);
  }
}

void DrawBitmapAt(QPainter& painter, const SkinPicture& bitmap, const QRect& rect, bool) {
  if (bitmap.isNull() || rect.isEmpty()) return;
  // Equal source and target sizes: stretching or not gives the same picture.
  bitmap.Draw(painter, rect.topLeft(), QRect(QPoint(0, 0), rect.size()));
}

namespace {
QImage Surface(QPainter& target, int width, int height) {
  const qreal ratio = DevicePixelRatioOf(target);
  // The small subtraction keeps rounding noise from adding a pixel: 100 * 1.1 comes out just above
  // 110 and would become 111. The minimum of 1 gives the painter a valid image even for an empty
  // surface.
  const int w = std::max(1, int(std::ceil(width * ratio - 1e-6)));
  const int h = std::max(1, int(std::ceil(height * ratio - 1e-6)));
  QImage image(w, h, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  return image;
}
}  // namespace

// The image is built from m_width and m_height, so these must stay declared before it.
COffscreenDC::COffscreenDC(QPainter& target, int width, int height, const QPoint& origin)
    : m_target(target),
      m_width(std::max(0, width)),
      m_height(std::max(0, height)),
      m_origin(origin),
      m_image(Surface(target, m_width, m_height)) {
  m_image.fill(Qt::black);
  m_painter.begin(&m_image);
}

COffscreenDC::~COffscreenDC() {
  // Painting must end before the image is read.
  m_painter.end();
  if (m_width <= 0 || m_height <= 0) return;
  const qreal ratio = m_image.devicePixelRatio();
  // The source is the unrounded size: 101 units at ratio 1.25 copy 126.25 of 127 pixels, so
  // nothing is squeezed.
  m_target.drawImage(QRectF(m_origin, QSizeF(m_width, m_height)), m_image,
                     QRectF(0, 0, m_width * ratio, m_height * ratio));
}

}  // namespace tarsel
