#pragma once
// Handing files to the desktop's mail composer as attachments. The composer is the xdg-email
// program found on PATH when a message is sent; it is started directly with an argument list (no
// shell), every file as an absolute path after its own --attach, so no name can be read as an option.

#include <QString>
#include <QStringList>

class QWidget;

namespace tarsel {

class CMapiMailer {
 public:
  CMapiMailer() = default;
  ~CMapiMailer() = default;
  CMapiMailer(const CMapiMailer&) = delete;
  CMapiMailer& operator=(const CMapiMailer&) = delete;

  // Composes a message with every regular file of `pathList` attached (anything else is left out);
  // the paths are separated by any of the characters of `delimiters`. `fileNames` (display names) are
  // not used. Returns 0 when the composer was started, 2 when there is no composer, no file to attach,
  // or it cannot be started.
  unsigned long SendDocuments(QWidget* owner, const QString& delimiters, const QString& pathList,
                              const QString& fileNames = QString());

  // The same for a list of paths, so names holding a delimiter character stay whole.
  unsigned long SendFiles(QWidget* owner, const QStringList& paths);

  // The composer program on PATH, empty when there is none.
  static QString MailProgram();
  // The composer's arguments for these files.
  static QStringList MailArguments(const QStringList& paths);
};

}  // namespace tarsel
