#pragma once
// Command plumbing shared by the frame and its views.
//
// A command is a posted event carrying a number (the button or menu id). The frame offers each
// command to its current view first. Views enable and disable their command controls from
// OnUpdateCommand, which runs at idle time: whenever the GUI event loop is about to wait.

#include <QEvent>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

namespace tarsel {

// The event that carries a command id.
class CommandEvent : public QEvent {
 public:
  explicit CommandEvent(int id) : QEvent(Type()), m_id(id) {}
  int id() const { return m_id; }
  static QEvent::Type Type();

 private:
  int m_id;
};

// Queues the command `id` for `target` (delivered on a later turn of the event loop). A null target
// is ignored.
void PostCommand(QObject* target, int id);

// What an update handler decides for one command. A handler that never calls Enable leaves the
// control as it is.
class CommandState {
 public:
  void Enable(bool on = true) {
    m_enabled = on;
    m_ruled = true;
  }
  bool ruled() const { return m_ruled; }
  bool enabled() const { return m_enabled; }

 private:
  bool m_enabled = true;
  bool m_ruled = false;
};

// The property a command control carries: its command id.
inline constexpr const char* kCommandIdProperty = "tarselCommandId";

// Marks `control` as a command control of id `id`: idle-time updates enable or disable it.
void SetCommandId(QWidget* control, int id);
// The command id of a control, or 0 when it has none.
int CommandIdOf(const QWidget* control);

// Base of every view the main frame hosts.
class CSkinView : public QWidget {
  Q_OBJECT
 public:
  explicit CSkinView(QWidget* parent = nullptr);
  ~CSkinView() override;

  // Handles command `id`; true when handled (the frame then does not see it).
  virtual bool OnCommand(int id);

  // Decides whether the control of command `id` is enabled. The default decides nothing.
  virtual void OnUpdateCommand(int id, CommandState& state);

  // Called once after creation, before the frame sizes itself to the view: the view sizes itself
  // and creates its controls here.
  virtual void OnInitialUpdate();

  // Called when the frame takes the view down while code below one of its boxes or dialogs is
  // still on the stack: stop timers and let go of devices now; the object itself is deleted later,
  // once that code has returned. The default does nothing.
  virtual void OnRetire();

  // The class name the view was created under (see RegisterViewClass); empty when created directly.
  QString ViewClassName() const { return m_className; }

  // Runs OnUpdateCommand for every command control of the view now and applies the answers.
  void UpdateCommandControls();

  // Puts the view's controls that Tab reaches in their reading order on the screen (top to bottom,
  // left to right). Runs by itself on the next turn of the event loop after controls are added or the
  // view is shown.
  void OrderFocus();

 protected:
  bool event(QEvent* e) override;
  // A left press on the view's own background moves the whole window.
  void mousePressEvent(QMouseEvent* e) override;

 private:
  friend CSkinView* CreateViewOfClass(const QString& className, QWidget* parent);
  void ScheduleFocusOrder();
  QString m_className;
  bool m_focusOrderPending = false;
};

// Delivers command `id` to `target` at once: a view's OnCommand, or a CommandEvent sent to any other
// object, which accepts the event when it handled the command. True when the receiver handled it.
bool SendCommand(QObject* target, int id);

// Runs the idle-time update of every live view now (tests; the event loop does it by itself).
void RunIdleUpdate();

// View classes the frame can create by name ("CDscView", "CLiveView").
using ViewFactory = std::function<CSkinView*(QWidget* parent)>;
void RegisterViewClass(const QString& className, ViewFactory factory);
void UnregisterViewClass(const QString& className);
bool IsViewClassRegistered(const QString& className);
// A new view of that class, child of `parent`; null when the class is unknown or the factory fails.
CSkinView* CreateViewOfClass(const QString& className, QWidget* parent);

// Gives `widget` the outline of a mask bitmap: white pixels (tolerance 16 per channel) are cut
// away. An all-white mask leaves nothing of the widget visible or clickable. Does nothing for a
// null bitmap.
void ShapeWidgetWithMask(QWidget* widget, const QImage& mask);

// Hooks the application installs so views reach it without depending on it.
// The application's main window (the frame); null before it exists.
QWidget* AppMainWindow();
void SetAppMainWindow(QWidget* window);
// Opens the About window over `parent` through the installed handler; nothing without one.
using AboutWindowHandler = std::function<void(QWidget* parent)>;
void SetAboutWindowHandler(AboutWindowHandler handler);
void ShowAboutWindow(QWidget* parent);

}  // namespace tarsel
