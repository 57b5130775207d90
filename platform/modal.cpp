/*
 * Tracks how many nested event loops run and ends those that belong to a window being taken down.
 * The depth is one plain counter moved by ModalScope; retirement is a dynamic property on the
 * widget, found by walking up its parents.
 */
#include "platform/modal.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace tarsel {
namespace {
int g_depth = 0;
constexpr char kRetired[] = "tarselRetired";

bool BelongsTo(const QWidget* w, const QWidget* owner) {
  for (; w; w = w->parentWidget())
    if (w == owner) return true;
  return false;
}
}  // namespace

ModalScope::ModalScope() { ++g_depth; }
ModalScope::~ModalScope() { --g_depth; }

int ModalDepth() { return g_depth; }

int ExecModal(QDialog& dialog) {
  if (IsRetired(&dialog)) return QDialog::Rejected;
  ModalScope scope;
  return dialog.exec();
}

void CloseOwnedDialogs(QWidget* owner) {
  if (!owner) return;
  // Guarded: rejecting one dialog may delete another.
  QList<QPointer<QWidget>> owned;
  // Collects first and closes afterwards, since closing changes the set of visible windows. The
  // owner itself is left out.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != owner && w->isVisible() && BelongsTo(w, owner)) owned.append(w);
  for (const QPointer<QWidget>& w : owned) {
    if (!w) continue;
    if (auto* dialog = qobject_cast<QDialog*>(w.data()))
      dialog->done(QDialog::Rejected);
    else if (qobject_cast<QMenu*>(w.data()))
      w->close();
  }
}

void RetireWidget(QWidget* widget) {
  if (!widget) return;
  // Marked before closing, so that code reacting to a closed dialog cannot open a new one for this
  // widget through ExecModal.
  widget->setProperty(kRetired, true);
  CloseOwnedDialogs(widget);
}

bool IsRetired(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (w->property(kRetired).toBool()) return true;
  return false;
}

}  // namespace tarsel
