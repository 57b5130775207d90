#pragma once
// Nested event loops and the widgets below them on the stack.
//
// A message box, dialog, menu or progress pump runs the event loop on top of the code that opened
// it. Ticks and device changes handled meanwhile must not delete the widgets that code still uses;
// the window that owns them is "retired" instead: hidden, its open loops told to end, and deleted
// once no nested loop is running.

class QDialog;
class QWidget;

namespace tarsel {

// Marks a nested event loop for as long as the object lives.
class ModalScope {
 public:
  ModalScope();
  ~ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
};

// How many nested event loops are running now (0 in the main loop).
int ModalDepth();

// Runs `dialog` modally inside a ModalScope and returns its result. A dialog that belongs to a
// retired widget is not shown: it answers QDialog::Rejected at once.
int ExecModal(QDialog& dialog);

// Closes every dialog (rejected) and popup menu that belongs to `owner` (parented to it or to one of
// its children, across window boundaries), so the loops they run return once control is back in
// them. `owner` itself stays usable.
void CloseOwnedDialogs(QWidget* owner);

// Marks `widget` as being taken down and closes every dialog and popup menu that belongs to it
// (rejected), so the loops they run return. Dialogs opened for it later answer at once.
void RetireWidget(QWidget* widget);

// True when `widget` or one of its ancestors, across window boundaries, is retired.
bool IsRetired(const QWidget* widget);

}  // namespace tarsel
