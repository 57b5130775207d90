#include "app/main_frame.h"

#include <QCloseEvent>
#include <QTimerEvent>

#include "platform/device_events.h"
#include "platform/message_box.h"
#include "platform/platform_family.h"
#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "skin/translate.h"
#include "skin/view.h"

namespace tarsel {

CMainFrame::CMainFrame(FrameQueries queries, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_devices(std::make_unique<DeviceEventSource>()) {
  if (!queries.liveViewAvailable)
    queries.liveViewAvailable = [] { return IsViewClassRegistered(QString::fromLatin1(kLiveViewClass)); };
  FrameActions actions;
  actions.postToView = [this](int id) {
    if (m_pView) PostCommand(m_pView, id);
  };
  actions.restoreFrame = [this] { showNormal(); };
  actions.restartPreview = [this] {
    if (m_pView) PostCommand(m_pView, ID_LIVE_RESTART_PREVIEW);
  };
  actions.showViewClass = [this](const QString& viewClass) { return ShowViewClass(viewClass); };
  m_logic = std::make_unique<CFrameLogic>(std::move(queries), std::move(actions));
  connect(m_devices.get(), &DeviceEventSource::deviceChange, this,
          [this](unsigned event) { m_logic->OnDeviceChange(event, PlatformFamilyId()); });
}

CMainFrame::~CMainFrame() {
  if (m_timer) killTimer(m_timer);
  delete m_pView;
}

bool CMainFrame::LoadFrame() {
  m_timer = startTimer(kFrameTimerMs);

  const QString title = GetProfileString(QStringLiteral("PROGRAM"), QStringLiteral("Title"));
  if (!title.isEmpty()) {
    setWindowTitle(title);
    SetApplicationCaption(title);
  } else {
    setWindowTitle(ApplicationCaption());
  }

  m_pView = CreateViewOfClass(QString::fromLatin1(kDscViewClass), this);
  if (!m_pView) return false;
  m_logic->SetMode(FrameMode::Dsc);
  setFocusProxy(m_pView);

  if (!m_devices->Register())
    ShowMessageBox(this, TranslateText(QStringLiteral("Cannot register device notification")));

  m_pView->move(0, 0);
  m_pView->show();
  m_pView->OnInitialUpdate();
  return true;
}

void CMainFrame::DestroyView() {
  if (!m_pView) return;
  CSkinView* view = m_pView;
  m_pView = nullptr;
  setFocusProxy(nullptr);
  view->hide();
  // The view may be below us on the stack (a tick that arrives while one of its message boxes
  // runs a nested loop); it goes once control is back in the loop that was running.
  view->deleteLater();
}

bool CMainFrame::ShowViewClass(const QString& viewClass) {
  if (m_pView && m_pView->ViewClassName() == viewClass) return true;
  DestroyView();
  m_pView = CreateViewOfClass(viewClass, this);
  if (!m_pView) return false;
  setFocusProxy(m_pView);
  m_pView->move(0, 0);
  m_pView->show();
  m_pView->OnInitialUpdate();

  const QPoint topLeft = pos();
  resize(m_pView->size());
  ApplyMask(m_logic->mode() == FrameMode::Live ? QStringLiteral("LIVE_VIEW") : QStringLiteral("DSC_VIEW"));
  if (m_logic->mode() == FrameMode::Live) {
    // A small move and back makes the system repaint what the live preview draws over.
    move(topLeft + QPoint(3, -2));
    move(topLeft);
  }
  show();
  return true;
}

bool CMainFrame::SwitchToDscView() { return m_logic->SwitchToDscView(); }
bool CMainFrame::SwitchToLiveView() { return m_logic->SwitchToLiveView(); }

bool CMainFrame::ApplyMask(const QString& section) {
  const QString value = GetProfileString(section, QStringLiteral("Mask"));
  if (value.isEmpty()) return false;
  const QImage mask = LoadSkinBitmap(value);
  if (mask.isNull()) return false;
  ShapeWidgetWithMask(this, mask);
  return true;
}

bool CMainFrame::RouteCommand(int id) {
  if (m_pView && m_pView->OnCommand(id)) return true;
  if (m_logic->OnCommand(id)) return true;
  if (id == ID_APP_EXIT) {
    close();
    return true;
  }
  return false;
}

bool CMainFrame::event(QEvent* e) {
  if (e->type() == CommandEvent::Type()) {
    e->setAccepted(RouteCommand(static_cast<CommandEvent*>(e)->id()));
    return true;
  }
  return QWidget::event(e);
}

void CMainFrame::timerEvent(QTimerEvent* e) {
  if (e->timerId() == m_timer)
    m_logic->OnTick();
  else
    QWidget::timerEvent(e);
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  DestroyView();
  m_devices->Unregister();
  e->accept();
}

}  // namespace tarsel
