#include "platform/paths.h"

#include <QFileInfo>

namespace tarsel {
namespace {
QString& FolderOverride() {
  static QString s;
  return s;
}
QString& BaseNameOverride() {
  static QString s;
  return s;
}
}  // namespace

QString ExecutablePath() {
  static const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return path;
}

QString ProgramFolder() {
  if (!FolderOverride().isEmpty()) return FolderOverride();
  static const QString folder = [] {
    QString exe = ExecutablePath();
    int cut = exe.lastIndexOf('/');
    return cut < 0 ? QString() : exe.left(cut + 1);
  }();
  return folder;
}

void SetProgramFolderForTesting(const QString& folder) {
  QString f = folder;
  if (!f.isEmpty() && !f.endsWith('/')) f += '/';
  FolderOverride() = f;
}

QString WorkFolder() { return ProgramFolder() + QStringLiteral("WorkTemp"); }

QString ThumbCacheFolder() { return WorkFolder() + QStringLiteral("/_thumb"); }

QString ProfileFilePath() {
  QString base = BaseNameOverride();
  if (base.isEmpty()) base = QFileInfo(ExecutablePath()).completeBaseName();
  if (base.isEmpty()) base = QStringLiteral("Tarsel");
  return ProgramFolder() + base + QStringLiteral(".INI");
}

void SetExecutableBaseNameForTesting(const QString& baseName) { BaseNameOverride() = baseName; }

QString JoinPath(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return name;
  QString f = folder;
  while (f.size() > 1 && f.endsWith('/')) f.chop(1);
  QString n = name;
  while (n.startsWith('/')) n.remove(0, 1);
  if (f == QLatin1String("/")) return f + n;
  return f + '/' + n;
}

QString ToLocalSeparators(const QString& path) {
  QString p = path;
  p.replace('\\', '/');
  return p;
}

}  // namespace tarsel
