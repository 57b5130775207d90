#pragma once
// The picture viewer window of the still-camera view: a child laid over the work area that shows
// one picture stretched over its whole client area on a black ground (the ground alone when there is
// no picture).

#include <QRect>
#include <QWidget>

#include "imaging/coxdib.h"

namespace tarsel {

inline constexpr int kSlideViewerId = 1024;

class CSlideViewer : public QWidget {
  Q_OBJECT
 public:
  explicit CSlideViewer(QWidget* parent = nullptr);

  // Makes the viewer a hidden child of `parent` with the empty rectangle; `id` names the control.
  bool Create(QWidget* parent, int id);

  // Reads "WindowRect" (x,y,w,h) of the section. False, and the window stays hidden, when it does
  // not hold four numbers; otherwise the window moves there and shows without taking the focus.
  bool Layout(const QString& section);

  // The window paints only while the showing flag is set.
  void SetShowing(bool showing);
  bool showing() const { return m_showing; }

  // Loads the picture file into the spare image object and, when that succeeded, shows it: the two
  // objects swap, so stepping through pictures of one size decodes into memory already in use and
  // reuses the device bitmap made for painting. A ".bmp" or ".jpg" file that does not load keeps the
  // picture shown (false); a picture of today's kinds that does not load shows why instead (true,
  // with message() telling it).
  bool ShowPicture(const QString& path);

  // What the viewer says instead of a picture; empty while it shows one.
  QString message() const { return m_message; }

  // The picture shown; the caller replaces it and repaints.
  COXDIB& picture() { return m_picture; }
  const COXDIB& picture() const { return m_picture; }

  QRect placement() const { return m_placement; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  COXDIB m_picture;
  COXDIB m_spare;  // the picture shown before, whose memory the next load reuses
  bool m_showing = false;
  QString m_message;
  QRect m_placement;
};

}  // namespace tarsel
