#include "skin/drawing.h"

#include <algorithm>

namespace tarsel {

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

COffscreenDC::COffscreenDC(QPainter& target, int width, int height, const QPoint& origin)
    : m_target(target),
      m_width(std::max(0, width)),
      m_height(std::max(0, height)),
      m_origin(origin),
      m_image(std::max(1, m_width), std::max(1, m_height), QImage::Format_RGB32) {
  m_image.fill(Qt::black);
  m_painter.begin(&m_image);
}

COffscreenDC::~COffscreenDC() {
  m_painter.end();
  if (m_width > 0 && m_height > 0) m_target.drawImage(m_origin, m_image, QRect(0, 0, m_width, m_height));
}

}  // namespace tarsel
