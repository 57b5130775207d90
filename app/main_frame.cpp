#include "app/main_frame.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QTimerEvent>

#include "platform/device_events.h"
#include "platform/message_box.h"
#include "platform/modal.h"
#include "platform/platform_family.h"
#include "platform/window_hints.h"
#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "skin/skin_caption.h"
#include "skin/translate.h"
#include "skin/view.h"

namespace tarsel {

CMainFrame::CMainFrame(FrameQueries queries, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_devices(std::make_unique<DeviceEventSource>()) {
  // A Wayland compositor takes the mask only as the window's input region and shows every pixel of
  // its picture: outside the mask those pixels must be transparent for the outline to show. (The
  // X server cuts the window itself.) Set before the native window exists.
  if (QGuiApplication::platformName() == QLatin1String("wayland")) setAttribute(Qt::WA_TranslucentBackground);
  if (!queries.liveViewAvailable)
    queries.liveViewAvailable = [] { return IsViewClassRegistered(QString::fromLatin1(kLiveViewClass)); };
  FrameActions actions;
  actions.postToView = [this](int id) {
    if (m_pView) PostCommand(m_pView, id);
  };
  actions.restoreFrame = [this] { showNormal(); };
  actions.restartPreview = [this] {
    if (m_pView) PostCommand(m_pView, kIdLiveRestartPreview);
  };
  actions.showViewClass = [this](const QString& viewClass) { return ShowViewClass(viewClass); };
  m_logic = std::make_unique<CFrameLogic>(std::move(queries), std::move(actions));
  connect(m_devices.get(), &DeviceEventSource::deviceChange, this, [this](unsigned event) {
    m_logic->OnDeviceChange(event, PlatformFamilyId());
    if (event == kDeviceArrival) m_logic->OnArrival();
  });
  connect(m_devices.get(), &DeviceEventSource::mediaChanged, this, [this] { m_logic->OnArrival(); });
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
  // The view's mode caption, over its background, in the language in use; made before the view's
  // first update, which may wait in a message box.
  AddViewCaption(m_pView, QStringLiteral("DSC_VIEW"));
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
  if (ModalDepth() == 0) {
    // Only a handler of the current loop can be using it: it goes once that handler returns.
    view->deleteLater();
    return;
  }
  // A tick or device change that arrived while a box or dialog runs its own loop: the code that
  // opened it may belong to this view and still be on the stack. A deferred delete would run inside
  // that same loop, so the view is kept, its boxes and dialogs told to end, and deleted later.
  RetireWidget(view);
  view->OnRetire();
  m_retired.append(view);
}

void CMainFrame::DeleteRetiredViews() {
  if (m_retired.isEmpty() || ModalDepth() != 0) return;
  for (const QPointer<CSkinView>& view : std::as_const(m_retired))
    if (view) view->deleteLater();
  m_retired.clear();
}

bool CMainFrame::ShowViewClass(const QString& viewClass) {
  if (m_pView && m_pView->ViewClassName() == viewClass) return true;
  DestroyView();
  m_pView = CreateViewOfClass(viewClass, this);
  if (!m_pView) return false;
  setFocusProxy(m_pView);
  m_pView->move(0, 0);
  AddViewCaption(m_pView, viewClass == QLatin1String(kDscViewClass) ? QStringLiteral("DSC_VIEW")
                                                                   : QStringLiteral("LIVE_VIEW"));
  m_pView->show();
  m_pView->OnInitialUpdate();

  const QPoint topLeft = pos();
  FitToView();
  ApplyMask(m_logic->mode() == FrameMode::Live ? QStringLiteral("LIVE_VIEW") : QStringLiteral("DSC_VIEW"));
  if (m_logic->mode() == FrameMode::Live) {
    // A small move and back makes the system repaint what the live preview draws over.
    move(topLeft + QPoint(3, -2));
    move(topLeft);
  }
  show();
  return true;
}

void CMainFrame::FitToView() {
  // Minimum = maximum: window managers offer no resizing of a window whose size is fixed.
  if (m_pView) setFixedSize(m_pView->size());
}

bool CMainFrame::SwitchToDscView() { return m_logic->SwitchToDscView(); }
bool CMainFrame::SwitchToLiveView() { return m_logic->SwitchToLiveView(); }

bool CMainFrame::ApplyMask(const QString& section) {
  const QString value = GetProfileString(section, QStringLiteral("Mask"));
  if (value.isEmpty()) return false;
  const QImage mask = LoadSkinBitmap(value);
  if (mask.isNull()) return false;
  ShapeWidgetWithMask(this, mask);
  // A see-through window (Wayland) is cut by its own painting: the view, which covers it, must leave
  // the pixels outside the outline untouched.
  if (testAttribute(Qt::WA_TranslucentBackground) && m_pView) ShapeWidgetWithMask(m_pView, mask);
  return true;
}

bool CMainFrame::RouteCommand(int id) {
  if (m_pView && m_pView->OnCommand(id)) return true;
  if (m_logic->OnCommand(id)) return true;
  if (id == kIdAppExit) {
    close();
    return true;
  }
  return false;
}

bool CMainFrame::event(QEvent* e) {
  // The toolkit writes its own window-manager hints (which always allow resizing and maximising)
  // when the native window is made or shown: ours go over them. The size is fixed as well.
  if (e->type() == QEvent::Show || e->type() == QEvent::WinIdChange) ApplyFixedFrameHints(this);
  if (e->type() == CommandEvent::Type()) {
    e->setAccepted(RouteCommand(static_cast<CommandEvent*>(e)->id()));
    return true;
  }
  return QWidget::event(e);
}

void CMainFrame::timerEvent(QTimerEvent* e) {
  if (e->timerId() == m_timer) {
    DeleteRetiredViews();
    m_logic->OnTick();
  }
  else
    QWidget::timerEvent(e);
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  // No tick after the window is closed: one could otherwise switch views on a closed frame.
  if (m_timer) {
    killTimer(m_timer);
    m_timer = 0;
  }
  DestroyView();
  m_devices->Unregister();
  e->accept();
}

}  // namespace tarsel
