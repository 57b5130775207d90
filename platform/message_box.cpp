/*
 * Shows a message box and maps the pressed button to a MsgResult, or lets an installed handler
 * answer instead. The handler and the default caption are kept in function-local statics, reached
 * by reference and created on first use. ShowMessageBox checks for a retired parent both before
 * and after the box runs, because the window can be taken down while the nested loop is handling
 * events.
 */
#include "platform/message_box.h"

#include <QMessageBox>

#include "platform/modal.h"

namespace tarsel {
namespace {
MessageBoxHandler& Handler() {
  static MessageBoxHandler h;
  return h;
}
// What a box answers when nobody can: nothing is confirmed.
MsgResult SafeAnswer(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::Ok: return MsgResult::Ok;
    case MsgButtons::YesNo: return MsgResult::No;
    default: return MsgResult::Cancel;
  }
}
QString& Caption() {
  static QString c = QStringLiteral("Tarsel");
  return c;
}
}  // namespace

MsgResult ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, MsgButtons buttons,
                         MsgIcon icon) {
  const QString cap = caption.isEmpty() ? ApplicationCaption() : caption;
  // The handler comes before the retired check, so it is asked even for a window being taken down.
  if (Handler()) return Handler()(parent, text, cap, buttons, icon);
  // A window being taken down gets the safe answer, without a box nobody can ask for any more.
  if (IsRetired(parent)) return SafeAnswer(buttons);

  QMessageBox box(parent);
  box.setWindowTitle(cap);
  box.setText(text);
  switch (icon) {
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MsgIcon::None: break;
  }
  switch (buttons) {
    case MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MsgButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  // Must live across exec, so that ModalDepth counts this loop while the box is open.
  ModalScope scope;
  const int answer = box.exec();
  // A box closed with QDialog::Rejected matches no case below and would end as Cancel, which is
  // not among the answers of a YesNo or Ok box.
  if (IsRetired(parent)) return SafeAnswer(buttons);  // closed because its window was taken down
  switch (answer) {
    case QMessageBox::Ok: return MsgResult::Ok;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    default: return MsgResult::Cancel;
  }
}

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = std::move(handler); }

QString ApplicationCaption() { return Caption(); }
// An empty caption restores the default.
void SetApplicationCaption(const QString& caption) { Caption() = caption.isEmpty() ? QStringLiteral("Tarsel") : caption; }

}  // namespace tarsel
