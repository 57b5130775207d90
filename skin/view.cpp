#include "skin/view.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/modal.h"
#include "skin/accessibility.h"
#include "skin/region.h"

namespace tarsel {
namespace {

std::vector<CSkinView*>& LiveViews() {
  static std::vector<CSkinView*> views;
  return views;
}

// Grows whenever a control is given an id: a view whose lookup saw an older value looks again.
uint64_t g_commandIdGeneration = 1;

// A view's command controls as its last lookup found them, in the order of its children. Looking
// them up on every idle pass (a walk of every child and a property read by name for each) cost a
// good part of the GUI thread while the preview runs; the lookup is now done again only after a
// child was added to or removed from the view or a control was given an id.
struct CommandControls {
  struct Entry {
    QPointer<QWidget> control;
    int id = 0;
  };
  std::vector<Entry> entries;
  bool stale = true;
  uint64_t generationSeen = 0;
};

std::unordered_map<const CSkinView*, CommandControls>& CommandControlsOfViews() {
  static std::unordered_map<const CSkinView*, CommandControls> lookups;
  return lookups;
}

QHash<QString, ViewFactory>& Factories() {
  static QHash<QString, ViewFactory> factories;
  return factories;
}

QPointer<QWidget>& MainWindowRef() {
  static QPointer<QWidget> window;
  return window;
}

AboutWindowHandler& AboutHandler() {
  static AboutWindowHandler handler;
  return handler;
}

// Hooks the idle-time update to the GUI thread's dispatcher once. aboutToBlock fires each time the
// loop runs out of work, so a burst of events is followed by one update.
void EnsureIdleHook() {
  static bool hooked = false;
  if (hooked) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread());
  if (!dispatcher) return;
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, app, [] { RunIdleUpdate(); });
  hooked = true;
}

}  // namespace

QEvent::Type CommandEvent::Type() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void PostCommand(QObject* target, int id) {
  if (!target) return;
  QCoreApplication::postEvent(target, new CommandEvent(id));
}

bool SendCommand(QObject* target, int id) {
  if (!target) return false;
  if (auto* view = qobject_cast<CSkinView*>(target)) return view->OnCommand(id);
  // Receivers that know commands accept the event when they handled it.
  CommandEvent event(id);
  event.ignore();
  QCoreApplication::sendEvent(target, &event);
  return event.isAccepted();
}

void SetCommandId(QWidget* control, int id) {
  if (!control) return;
  control->setProperty(kCommandIdProperty, id);
  ++g_commandIdGeneration;
}

int CommandIdOf(const QWidget* control) {
  if (!control) return 0;
  const QVariant v = control->property(kCommandIdProperty);
  return v.isValid() ? v.toInt() : 0;
}

CSkinView::CSkinView(QWidget* parent) : QWidget(parent) {
  // Tooltips show even when the program's window is not the active one.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  LiveViews().push_back(this);
  EnsureIdleHook();
}

CSkinView::~CSkinView() {
  auto& views = LiveViews();
  views.erase(std::remove(views.begin(), views.end(), this), views.end());
  CommandControlsOfViews().erase(this);
}

bool CSkinView::OnCommand(int) { return false; }
void CSkinView::OnUpdateCommand(int, CommandState&) {}
void CSkinView::OnInitialUpdate() {}
void CSkinView::OnRetire() {}

void CSkinView::UpdateCommandControls() {
  CommandControls& found = CommandControlsOfViews()[this];
  if (found.stale || found.generationSeen != g_commandIdGeneration) {
    found.entries.clear();
    for (QWidget* control : findChildren<QWidget*>()) {
      const int id = CommandIdOf(control);
      if (id != 0) found.entries.push_back({control, id});
    }
    found.stale = false;
    found.generationSeen = g_commandIdGeneration;
  }
  // Copied: a handler may add or remove controls, or reach this again, meanwhile.
  const std::vector<CommandControls::Entry> entries = found.entries;
  for (const CommandControls::Entry& entry : entries) {
    QWidget* control = entry.control;
    // Gone, or moved out of this view since the lookup.
    if (!control || !isAncestorOf(control)) continue;
    CommandState state;
    OnUpdateCommand(entry.id, state);
    if (state.ruled() && control->isEnabled() != state.enabled()) control->setEnabled(state.enabled());
  }
}

void CSkinView::OrderFocus() {
  QList<QWidget*> controls;
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->isWindow() && (child->focusPolicy() & Qt::TabFocus)) controls << child;
  OrderFocusByPosition(controls);
}

void CSkinView::ScheduleFocusOrder() {
  if (m_focusOrderPending) return;
  m_focusOrderPending = true;
  QTimer::singleShot(0, this, [this] {
    m_focusOrderPending = false;
    OrderFocus();
  });
}

bool CSkinView::event(QEvent* e) {
  if (e->type() == QEvent::ChildAdded || e->type() == QEvent::Show) ScheduleFocusOrder();
  if (e->type() == QEvent::ChildAdded || e->type() == QEvent::ChildRemoved) CommandControlsOfViews()[this].stale = true;
  if (e->type() == CommandEvent::Type()) {
    // A view the frame has taken down acts on nothing queued for it before.
    const bool handled = !IsRetired(this) && OnCommand(static_cast<CommandEvent*>(e)->id());
    e->setAccepted(handled);
    return true;
  }
  return QWidget::event(e);
}

void CSkinView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    if (QWindow* handle = window()->windowHandle()) {
      handle->startSystemMove();
      e->accept();
      return;
    }
  }
  QWidget::mousePressEvent(e);
}

void RunIdleUpdate() {
  static bool running = false;
  if (running) return;
  running = true;
  // A handler may destroy views; walk a guarded copy.
  std::vector<QPointer<CSkinView>> views(LiveViews().begin(), LiveViews().end());
  for (const QPointer<CSkinView>& view : views)
    if (view) view->UpdateCommandControls();
  running = false;
}

void RegisterViewClass(const QString& className, ViewFactory factory) {
  if (factory)
    Factories().insert(className, std::move(factory));
  else
    Factories().remove(className);
}

void UnregisterViewClass(const QString& className) { Factories().remove(className); }

bool IsViewClassRegistered(const QString& className) { return Factories().contains(className); }

CSkinView* CreateViewOfClass(const QString& className, QWidget* parent) {
  const auto it = Factories().constFind(className);
  if (it == Factories().constEnd()) return nullptr;
  CSkinView* view = (*it)(parent);
  if (view) view->m_className = className;
  return view;
}

void ShapeWidgetWithMask(QWidget* widget, const QImage& mask) {
  if (!widget || mask.isNull()) return;
  QRegion region = CreateRegionFromMask(mask, 0xFFFFFF, 0x101010);
  // An empty mask would mean "no mask" to Qt; a region outside the widget keeps it empty.
  if (region.isEmpty()) region = QRegion(-2, -2, 1, 1);
  widget->setMask(region);
}

QWidget* AppMainWindow() { return MainWindowRef().data(); }
void SetAppMainWindow(QWidget* window) { MainWindowRef() = window; }

void SetAboutWindowHandler(AboutWindowHandler handler) { AboutHandler() = std::move(handler); }

void ShowAboutWindow(QWidget* parent) {
  if (AboutHandler()) AboutHandler()(parent);
}

}  // namespace tarsel
