#pragma once
// Drawing pieces shared by the skinned windows.

#include <QImage>
#include <QPainter>
#include <QRect>

#include "skin/skin_bitmap.h"

namespace tarsel {

// Copies the top-left part of `bitmap` of the rectangle's size to the rectangle's top-left corner,
// unscaled. The stretch flag gives the same picture (the source and target sizes are equal). A null
// bitmap draws nothing.
void DrawBitmapAt(QPainter& painter, const QImage& bitmap, const QRect& rect, bool stretch);
// The same for a skin picture, drawn at the painter's device pixels (its double-resolution variant
// on a screen of ratio above 1).
void DrawBitmapAt(QPainter& painter, const SkinPicture& bitmap, const QRect& rect, bool stretch);

// An off-screen surface of the given size: callers draw into painter(); when the object is destroyed
// the surface is copied to the target painter at `origin`. The surface starts black. It has the
// target's device pixels (twice the size on a screen at 200 %), so what is drawn into it in logical
// pixels is as sharp as if it were drawn on the target.
class COffscreenDC {
 public:
  COffscreenDC(QPainter& target, int width, int height, const QPoint& origin = QPoint(0, 0));
  ~COffscreenDC();
  COffscreenDC(const COffscreenDC&) = delete;
  COffscreenDC& operator=(const COffscreenDC&) = delete;

  QPainter& painter() { return m_painter; }
  // The surface in device pixels (its devicePixelRatio says how many per logical pixel).
  const QImage& image() const { return m_image; }
  int width() const { return m_width; }
  int height() const { return m_height; }

 private:
  QPainter& m_target;
  int m_width;
  int m_height;
  QPoint m_origin;
  QImage m_image;
  QPainter m_painter;
};

}  // namespace tarsel
