#include "platform/opener.h"
#include "platform/native_file.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace tarsel {
namespace {
std::function<bool(const QString&)>& Handler() {
  static std::function<bool(const QString&)> handler;
  return handler;
}
}  // namespace

bool OpenWithDesktop(const QString& pathOrUrl) {
  if (pathOrUrl.isEmpty()) return false;
  if (Handler()) return Handler()(pathOrUrl);
  // A local path goes over as its bytes, percent-encoded, so a name that is not valid UTF-8 still
  // names its file.
  const QUrl url = QDir::isAbsolutePath(pathOrUrl)
                       ? QUrl::fromEncoded("file://" + EncodeFileName(pathOrUrl).toPercentEncoding("/"))
                       : QUrl::fromUserInput(pathOrUrl);
  if (!url.isValid()) return false;
  return QDesktopServices::openUrl(url);
}

void SetDesktopOpenerForTesting(std::function<bool(const QString&)> handler) { Handler() = std::move(handler); }

}  // namespace tarsel
