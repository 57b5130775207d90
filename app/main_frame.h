#pragma once
// The program's only top-level window. It hosts one view at a time and follows the camera between
// its two personalities.

#include <QWidget>

namespace tarsel {

class CMainFrame : public QWidget {
  Q_OBJECT
 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Creates the window and its first view; false when the frame cannot be loaded.
  bool LoadFrame();

  // The current view, or null while there is none.
  QWidget* currentView() const { return m_pView; }

  // Shapes the window with the mask bitmap named by `section`'s "Mask" key; false (and the shape
  // unchanged) when the value is empty or the bitmap cannot be loaded.
  bool ApplyMask(const QString& section);

 private:
  QWidget* m_pView = nullptr;
};

}  // namespace tarsel
