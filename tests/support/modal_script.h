#pragma once
// Drives the real nested loops of modal dialogs and message boxes. A script is a list of steps, each
// run once its condition holds; the conditions are checked on a short timer, which keeps firing
// inside every nested event loop, so a step can wait for a dialog to be shown, press its buttons, or
// act on the world (pull a camera) while the dialog's loop runs. Nothing is answered unless a step
// says so. Past its deadline the script rejects every modal window still open, on every tick, so a
// fault shows as failed expectations instead of a hung test.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

namespace tarsel::test {

// The dialogs and message boxes shown now: window title, or a box's text.
inline QList<QDialog*> VisibleDialogs() {
  QList<QDialog*> shown;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) shown << d;
  return shown;
}

inline QStringList VisibleDialogTexts() {
  QStringList texts;
  for (QDialog* d : VisibleDialogs()) {
    if (auto* box = qobject_cast<QMessageBox*>(d)) texts << box->text();
    else texts << d->windowTitle();
  }
  return texts;
}

// The message box shown now whose text is `text`; null when there is none.
inline QMessageBox* VisibleBox(const QString& text) {
  for (QDialog* d : VisibleDialogs())
    if (auto* box = qobject_cast<QMessageBox*>(d); box && box->text() == text) return box;
  return nullptr;
}

// The shown dialog of type T (the first one found); null when there is none.
template <typename T>
T* VisibleDialog() {
  for (QDialog* d : VisibleDialogs())
    if (auto* t = qobject_cast<T*>(d)) return t;
  return nullptr;
}

class ModalScript : public QObject {
 public:
  using Condition = std::function<bool()>;
  using Action = std::function<void()>;

  explicit ModalScript(int deadlineMs = 30000) : m_deadlineMs(deadlineMs) {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
  }

  // Runs `action` once `condition` holds (after the steps before it).
  ModalScript& When(Condition condition, Action action) {
    m_steps.push_back({std::move(condition), std::move(action)});
    return *this;
  }
  // Runs `action` as soon as the step before it has run.
  ModalScript& Then(Action action) {
    return When([] { return true; }, std::move(action));
  }
  // Lets `ms` milliseconds pass after the step before it, with the loops running.
  ModalScript& Wait(int ms) {
    return When([this, ms] { return m_stepClock.elapsed() >= ms; }, [] {});
  }

  void Start() {
    m_clock.start();
    m_stepClock.start();
    m_timer.start();
  }
  void Stop() { m_timer.stop(); }

  // Every step has started (its action may still be running a loop).
  bool finished() const { return m_next >= m_steps.size() && !m_starting; }
  bool timedOut() const { return m_timedOut; }
  // What the deadline had to close: the product left these open.
  const QStringList& closedAtDeadline() const { return m_closedAtDeadline; }

 private:
  struct Step {
    Condition condition;
    Action action;
  };

  void Tick() {
    if (m_clock.elapsed() > m_deadlineMs) m_timedOut = true;
    if (m_timedOut) {
      for (QDialog* d : VisibleDialogs()) {
        m_closedAtDeadline << (qobject_cast<QMessageBox*>(d) ? static_cast<QMessageBox*>(d)->text() : d->windowTitle());
        d->done(QDialog::Rejected);
      }
      return;
    }
    if (m_starting || finished()) return;
    Step& step = m_steps[m_next];
    if (!step.condition()) return;
    ++m_next;
    // Run from the event loop, not from this tick: an action may open a loop of its own (a box the
    // product shows), and a timer does not fire again while its own tick runs. The steps after it
    // go on inside that loop.
    m_starting = true;
    Action action = step.action;
    QMetaObject::invokeMethod(
        this,
        [this, action] {
          m_starting = false;
          m_stepClock.restart();
          action();
        },
        Qt::QueuedConnection);
  }

  int m_deadlineMs;
  QTimer m_timer;
  QElapsedTimer m_clock, m_stepClock;
  std::vector<Step> m_steps;
  size_t m_next = 0;
  bool m_starting = false;  // an action is posted and has not started yet
  bool m_timedOut = false;
  QStringList m_closedAtDeadline;
};

}  // namespace tarsel::test
