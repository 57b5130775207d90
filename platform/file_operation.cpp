#include "platform/file_operation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/message_box.h"

namespace tarsel {
namespace {

bool RemovePath(const QString& path, bool toTrash) {
  QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return false;
  if (toTrash) return QFile::moveToTrash(path);
  if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
  return QFile::remove(path);
}

}  // namespace

FileOperationResult DeleteFiles(QWidget* parent, const QStringList& paths, unsigned flags,
                                const QString& progressTitle) {
  FileOperationResult result;
  if (paths.isEmpty()) return result;
  const bool toTrash = flags & kFofAllowUndo;
  if (!(flags & kFofNoConfirmation)) {
    QString question;
    if (paths.size() == 1) {
      question = toTrash ? QStringLiteral("Are you sure you want to move '%1' to the trash?")
                         : QStringLiteral("Are you sure you want to permanently delete '%1'?");
      question = question.arg(QFileInfo(paths.front()).fileName());
    } else {
      question = toTrash ? QStringLiteral("Are you sure you want to move these %1 items to the trash?")
                         : QStringLiteral("Are you sure you want to permanently delete these %1 items?");
      question = question.arg(paths.size());
    }
    if (ShowMessageBox(parent, question, progressTitle, MsgButtons::YesNo, MsgIcon::Question) != MsgResult::Yes) {
      result.aborted = true;
      return result;
    }
  }
  for (const QString& p : paths) {
    if (RemovePath(p, toTrash))
      result.done << p;
    else
      result.failed << p;
  }
  if (!result.failed.isEmpty() && !(flags & (kFofNoErrorUi | kFofSilent))) {
    ShowMessageBox(parent,
                   QStringLiteral("Cannot delete:\n%1").arg(result.failed.join('\n')), progressTitle,
                   MsgButtons::Ok, MsgIcon::Error);
  }
  return result;
}

void ShellDelete(const QString& path, unsigned flags) {
  QWidget* parent = QApplication::activeWindow();
  DeleteFiles(parent, QStringList{path}, flags | kFofNoErrorUi);
}

}  // namespace tarsel
