#include "imaging/mailer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "platform/detached_process.h"
#include "platform/native_file.h"

namespace tarsel {

namespace {
constexpr unsigned long kMailSuccess = 0;
constexpr unsigned long kMailFailure = 2;
}  // namespace

QString CMapiMailer::MailProgram() { return QStandardPaths::findExecutable(QStringLiteral("xdg-email")); }

QStringList CMapiMailer::MailArguments(const QStringList& paths) {
  QStringList args;
  for (const QString& p : paths) {
    if (p.isEmpty()) continue;
    // An absolute path starts with '/', so a name such as "-x.jpg" can never start an option.
    args << QStringLiteral("--attach") << QDir::cleanPath(QDir::isAbsolutePath(p) ? p : QDir::currentPath() + '/' + p);
  }
  return args;
}

unsigned long CMapiMailer::SendDocuments(QWidget* owner, const QString& delimiters, const QString& pathList,
                                         const QString& fileNames) {
  QStringList paths;
  QString current;
  for (QChar c : pathList) {
    if (!delimiters.isEmpty() && delimiters.contains(c)) {
      paths << current;
      current.clear();
    } else {
      current += c;
    }
  }
  paths << current;
  return SendFiles(owner, paths);
}

unsigned long CMapiMailer::SendFiles(QWidget* owner, const QStringList& paths) {
  const QString program = MailProgram();
  if (program.isEmpty()) return kMailFailure;
  // Only regular files are attached: the composer would read a pipe or a device named like a picture
  // forever.
  QStringList files;
  for (const QString& p : paths)
    if (OpenRegularFile(p)) files << p;
  if (files.isEmpty()) return kMailFailure;
  // Detached: the composer lives on after we return, as a mail client's window would. The names go
  // over as their bytes, so a name that is not valid UTF-8 still names its file.
  return StartDetachedProgram(program, MailArguments(files)) ? kMailSuccess : kMailFailure;
}

}  // namespace tarsel
