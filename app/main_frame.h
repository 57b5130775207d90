#pragma once
// The program's only top-level window: borderless, shaped by its view's mask bitmap, hosting one
// view at a time and following the camera between its two personalities.

#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/frame_logic.h"

namespace tarsel {

class CSkinView;
class DeviceEventSource;

class CMainFrame : public QWidget {
  Q_OBJECT
 public:
  // `queries` answer the camera questions of the 500 ms tick; missing ones answer false.
  explicit CMainFrame(FrameQueries queries = {}, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Creates the frame's state and its first view (the DSC view, after its initial update); false
  // when that view cannot be created.
  bool LoadFrame();

  // True when the frame now shows a view of that class. A class already shown is kept as it is.
  bool ShowViewClass(const QString& viewClass);
  bool SwitchToDscView();
  // Switches only when a live view class is registered; false otherwise.
  bool SwitchToLiveView();

  CSkinView* currentView() const { return m_pView; }
  CFrameLogic& logic() { return *m_logic; }
  DeviceEventSource& deviceEvents() { return *m_devices; }

  // Gives the frame its current view's size and fixes it there (minimum = maximum).
  void FitToView();

  // Shapes the window with the mask bitmap named by `section`'s "Mask" key; false (and the shape
  // unchanged) when the value is empty or the bitmap cannot be loaded.
  bool ApplyMask(const QString& section);

 protected:
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  bool RouteCommand(int id);
  void DestroyView();
  void DeleteRetiredViews();

  std::unique_ptr<CFrameLogic> m_logic;
  std::unique_ptr<DeviceEventSource> m_devices;
  CSkinView* m_pView = nullptr;
  // Views taken down while a nested loop ran; deleted from a tick of the outermost loop.
  QList<QPointer<CSkinView>> m_retired;
  int m_timer = 0;
};

}  // namespace tarsel
