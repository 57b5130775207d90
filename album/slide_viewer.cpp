#include "album/slide_viewer.h"

#include <QPainter>

#include "imaging/loaders.h"
#include "skin/drawing.h"
#include "skin/profile.h"

namespace tarsel {

CSlideViewer::CSlideViewer(QWidget* parent) : QWidget(parent) {
  // The viewer draws every pixel itself; nothing is erased first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
}

bool CSlideViewer::Create(QWidget* parent, int id) {
  if (!parent) return false;
  hide();
  setParent(parent);
  setObjectName(QString::number(id));
  setGeometry(QRect());
  return true;
}

bool CSlideViewer::Layout(const QString& section) {
  QRect rc;
  if (!ParseRect(GetProfileString(section, QStringLiteral("WindowRect")), rc)) return false;
  setGeometry(rc);
  show();
  m_placement = rc;
  return true;
}

void CSlideViewer::SetShowing(bool showing) {
  m_showing = showing;
  update();
}

bool CSlideViewer::ShowPicture(const QString& path) {
  // The picture is stretched over the window anyway, so a JPEG needs no more pixels than the window
  // has: decoded at the smallest scale that still covers it, a picture far beyond the image object's
  // cap still shows.
  if (!LoadPictureForThumbnail(path, size().isEmpty() ? QSize() : size(), m_spare)) return false;
  std::swap(m_picture, m_spare);
  update();
  return true;
}

void CSlideViewer::paintEvent(QPaintEvent*) {
  if (!m_showing) return;
  QPainter painter(this);
  // Nothing to show (a picture that does not load): the black ground, not what lay under the window.
  if (m_picture.IsEmpty()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  COffscreenDC offscreen(painter, width(), height());
  offscreen.painter().fillRect(rect(), Qt::black);
  m_picture.PaintTo(offscreen.painter(), rect());
}

}  // namespace tarsel
