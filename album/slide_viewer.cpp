#include "album/slide_viewer.h"

#include <QPaintEvent>
#include <QPainter>

#include "imaging/decode_status.h"
#include "imaging/file_kinds.h"
#include "imaging/loaders.h"
#include "platform/native_file.h"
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
  const QSize box = size().isEmpty() ? QSize() : size();
  const DecodeStatus status = LoadPictureWithStatus(path, box, m_spare);
  if (status != DecodeStatus::kOk) {
    const QString ext = GetFileExtension(path);
    if (ext == QLatin1String(".bmp") || ext == QLatin1String(".jpg") || !IsStillPictureKind(FileKindOf(path)))
      return false;
    m_picture.Empty();
    m_message = DecodeStatusMessage(status, FileNameOf(path));
    update();
    return true;
  }
  m_message.clear();
  std::swap(m_picture, m_spare);
  update();
  return true;
}

void CSlideViewer::paintEvent(QPaintEvent* e) {
  if (!m_showing) return;
  QPainter painter(this);
  // Nothing to show (a picture that does not load): the black ground, not what lay under the window.
  if (m_picture.IsEmpty()) {
    painter.fillRect(rect(), Qt::black);
    if (!m_message.isEmpty()) {
      painter.setPen(Qt::white);
      painter.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, m_message);
    }
    return;
  }
  // Only the exposed part goes through the off-screen surface: the profile may make the viewer far
  // larger than any screen.
  const QRect area = e->rect() & rect();
  COffscreenDC offscreen(painter, area.width(), area.height(), area.topLeft());
  offscreen.painter().translate(-area.topLeft());
  offscreen.painter().fillRect(rect(), Qt::black);
  m_picture.PaintTo(offscreen.painter(), rect());
}

}  // namespace tarsel
