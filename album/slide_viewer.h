#pragma once
// The picture viewer window of the still-camera view: a child laid over the work area that shows
// one picture stretched over its whole client area on a black ground (the ground alone when there is
// no picture).

#include <QRect>
#include <QWidget>
#include <memory>

#include "imaging/coxdib.h"
#include "imaging/viewer_loader.h"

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

  // Starts loading the picture file away from the window's thread and returns at once; the picture
  // shown stays until the new one is ready, then takes its place and pictureShown() follows. A ".bmp"
  // or ".jpg" file that gives no picture (missing, damaged, too large, slower than
  // kViewerDecodeBudget) keeps the picture shown and pictureFailed() follows; a picture of today's
  // kinds that gives none shows why instead (message() tells it) and pictureShown() follows. A later
  // call makes this one unwanted: only the newest picture asked for is shown.
  void ShowPicture(const QString& path);
  // A picture asked for is still loading.
  bool loading() const { return m_loader.Pending(); }

  // What the viewer says instead of a picture; empty while it shows one.
  QString message() const { return m_message; }

  // The picture shown; the caller replaces it and repaints.
  COXDIB& picture() { return m_picture; }
  const COXDIB& picture() const { return m_picture; }

  QRect placement() const { return m_placement; }

 Q_SIGNALS:
  // The picture of `path` asked for with ShowPicture() is shown now (or what the viewer says instead).
  void pictureShown(const QString& path);
  // The picture of `path` could not be had; the one shown before stays.
  void pictureFailed(const QString& path);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void TakeLoaded(const QString& path, std::shared_ptr<COXDIB> picture, DecodeStatus status);

  COXDIB m_picture;
  ViewerPictureLoader m_loader;
  bool m_showing = false;
  QString m_message;
  QRect m_placement;
};

}  // namespace tarsel
