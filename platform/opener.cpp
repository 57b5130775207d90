#include "platform/opener.h"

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
  const QUrl url = QDir::isAbsolutePath(pathOrUrl) ? QUrl::fromLocalFile(pathOrUrl)
                                                    : QUrl::fromUserInput(pathOrUrl);
  if (!url.isValid()) return false;
  return QDesktopServices::openUrl(url);
}

void SetDesktopOpenerForTesting(std::function<bool(const QString&)> handler) { Handler() = std::move(handler); }

}  // namespace tarsel
