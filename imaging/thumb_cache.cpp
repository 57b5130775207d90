#include "imaging/thumb_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "imaging/coxdib.h"
#include "platform/file_operation.h"
#include "platform/paths.h"

namespace tarsel {
namespace {

qint64 LastWriteSeconds(const QFileInfo& info) {
  return info.fileTime(QFileDevice::FileModificationTime).toSecsSinceEpoch();
}

}  // namespace

QString ThumbCacheFilePath(const QString& sourcePath) {
  return JoinPath(ThumbCacheFolder(), QFileInfo(sourcePath).fileName() + QStringLiteral(".thm"));
}

bool IsPlainFile(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.isFile();
}

bool LookupThumbnail(const QString& sourcePath, int maxWidth, int maxHeight, COXDIB& dib) {
  if (!IsPlainFile(sourcePath)) return false;
  const QString cachePath = ThumbCacheFilePath(sourcePath);
  if (!IsPlainFile(cachePath)) return false;
  if (LastWriteSeconds(QFileInfo(cachePath)) != LastWriteSeconds(QFileInfo(sourcePath))) return false;
  COXDIB cached;
  if (!cached.LoadBmpFile(cachePath)) return false;
  const QSize size = cached.GetSize();
  if (size.width() > maxWidth || size.height() > maxHeight) return false;
  dib = std::move(cached);
  return true;
}

bool StoreThumbnail(const QString& sourcePath, const COXDIB& dib) {
  const QFileInfo source(sourcePath);
  if (!source.exists() || dib.IsEmpty()) return false;
  const QString folder = ThumbCacheFolder();
  if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder)) return false;
  const QString cachePath = ThumbCacheFilePath(sourcePath);
  if (!dib.SaveBmpFile(cachePath)) return false;
  QFile stamped(cachePath);
  if (!stamped.open(QIODevice::ReadWrite)) return false;
  const QDateTime modified = source.fileTime(QFileDevice::FileModificationTime);
  return stamped.setFileTime(QDateTime::fromSecsSinceEpoch(modified.toSecsSinceEpoch()),
                             QFileDevice::FileModificationTime);
}

void CleanThumbnailCache() {
  QDir dir(ThumbCacheFolder());
  const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& e : entries)
    if (!e.isDir() || e.isSymLink()) QFile::remove(e.filePath());
}

void RemoveThumbnailCache() {
  const QString folder = ThumbCacheFolder();
  if (QFileInfo(folder).isDir()) ShellDelete(folder, kFofNoConfirmation | kFofSilent);
}

}  // namespace tarsel
