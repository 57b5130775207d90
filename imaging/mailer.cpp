#include "imaging/mailer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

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
    args << QStringLiteral("--attach") << QDir::cleanPath(QFileInfo(p).absoluteFilePath());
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
  // Detached: the composer lives on after we return, as a mail client's window would.
  return QProcess::startDetached(program, MailArguments(paths)) ? kMailSuccess : kMailFailure;
}

}  // namespace tarsel
