/*
 * Gets a save path from the installed handler or, when there is none, from a modal Qt file dialog
 * set up from the request.
 */
#include "platform/save_dialog.h"

#include <QFileDialog>

#include "platform/modal.h"

namespace tarsel {
namespace {
SaveFileHandler& Handler() {
  static SaveFileHandler h;
  return h;
}
}  // namespace

QString AskSaveFileName(QWidget* parent, const SaveFileRequest& request) {
  if (Handler()) return Handler()(parent, request);
  QFileDialog dialog(parent, request.title, request.initialName, request.filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!request.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(request.defaultSuffix);
  // Qt's option is the inverse of the request's flag: overwritePrompt false turns the confirmation
  // off.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
  if (ExecModal(dialog) != QDialog::Accepted) return QString();
  // value(0) yields an empty string should the list be empty.
  return dialog.selectedFiles().value(0);
}

void SetSaveFileHandler(SaveFileHandler handler) { Handler() = std::move(handler); }

}  // namespace tarsel
