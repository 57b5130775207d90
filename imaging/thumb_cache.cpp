#include "imaging/thumb_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "imaging/coxdib.h"
#include "platform/file_operation.h"
#include "platform/native_file.h"
#include "platform/paths.h"

namespace tarsel {
namespace {

// Two sources of one name and time stamp (a camera whose clock was never set) differ in size: the
// cache file keeps the source's size (its low 32 bits) in the two reserved words of its BMP file
// header, which every BMP reader ignores.
constexpr qsizetype kSizeStampOffset = 6;
constexpr qint64 kMaxCacheFileBytes = 64 << 20;

// A clip's length, in milliseconds, after the picture: the mark, then four bytes, little-endian.
constexpr char kLengthMark[4] = {'T', 'L', 'E', 'N'};
constexpr qsizetype kLengthTrailer = 8;

uint32_t SizeStamp(qint64 size) { return static_cast<uint32_t>(static_cast<quint64>(size) & 0xFFFFFFFFu); }
uint32_t ReadSizeStamp(const uint8_t* bmp) {
  const uint8_t* p = bmp + kSizeStampOffset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void WriteSizeStamp(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}

}  // namespace

qreal ThumbnailPixelRatio(qreal deviceRatio) {
  if (!(deviceRatio > 1.0)) return 1.0;  // also not a number
  return std::min(kMaxThumbnailPixelRatio, std::round(deviceRatio * 100.0) / 100.0);
}

QString ThumbCacheFilePath(const QString& sourcePath, qreal pixelRatio) {
  // A name that is not valid UTF-8 is stored under its displayed form; the stamps tell such names
  // apart as they tell folders apart.
  QString name = DisplayFileName(FileNameOf(sourcePath));
  const qreal ratio = ThumbnailPixelRatio(pixelRatio);
  // Only names of a known kind are cached (imaging/file_kinds.h), so the tag cannot make the name of
  // another source's cache file.
  if (ratio != 1.0) name += QLatin1Char('@') + QString::number(ratio, 'g', 6) + QLatin1Char('x');
  return JoinPath(ThumbCacheFolder(), name + QStringLiteral(".thm"));
}

bool IsPlainFile(const QString& path) { return KindOf(path) == PathKind::Regular; }

bool LookupThumbnail(const QString& sourcePath, int maxWidth, int maxHeight, COXDIB& dib, qreal pixelRatio,
                     double* clipSeconds) {
  if (clipSeconds) *clipSeconds = -1.0;
  qint64 modified = 0, size = 0;
  if (!RegularFileStamp(sourcePath, modified, size)) return false;
  const QString cachePath = ThumbCacheFilePath(sourcePath, pixelRatio);
  auto cache = OpenRegularFile(cachePath);
  if (!cache || cache->modified != modified) return false;
  cache.reset();
  const auto bytes = ReadRegularFile(cachePath, kMaxCacheFileBytes);
  if (!bytes || bytes->size() < kSizeStampOffset + 4) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes->constData());
  if (ReadSizeStamp(b) != SizeStamp(size)) return false;
  COXDIB cached;
  if (!cached.LoadBmpData(b, size_t(bytes->size()))) return false;
  const QSize dims = cached.GetSize();
  if (dims.width() > maxWidth || dims.height() > maxHeight) return false;
  if (clipSeconds && bytes->size() >= kLengthTrailer &&
      std::equal(kLengthMark, kLengthMark + 4, bytes->constData() + bytes->size() - kLengthTrailer)) {
    const uint8_t* p = b + bytes->size() - 4;
    *clipSeconds = double(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) / 1000.0;
  }
  dib = std::move(cached);
  return true;
}

bool StoreThumbnail(const QString& sourcePath, const COXDIB& dib, qreal pixelRatio, double clipSeconds) {
  qint64 modified = 0, size = 0;
  if (!RegularFileStamp(sourcePath, modified, size) || dib.IsEmpty()) return false;
  const QString folder = ThumbCacheFolder();
  // On a fresh start not even the work folder exists yet.
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) return false;
  const QString cachePath = ThumbCacheFilePath(sourcePath, pixelRatio);
  if (!dib.SaveBmpFile(cachePath)) return false;
  QFile stamped(cachePath);
  if (!stamped.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) return false;
  uint8_t stamp[4];
  WriteSizeStamp(stamp, SizeStamp(size));
  if (!stamped.seek(kSizeStampOffset) || stamped.write(reinterpret_cast<const char*>(stamp), 4) != 4) return false;
  if (clipSeconds >= 0) {
    uint8_t trailer[kLengthTrailer];
    std::copy(kLengthMark, kLengthMark + 4, trailer);
    WriteSizeStamp(trailer + 4, uint32_t(std::min(clipSeconds * 1000.0, 4.0e9)));
    if (!stamped.seek(stamped.size()) || stamped.write(reinterpret_cast<const char*>(trailer), kLengthTrailer) != kLengthTrailer)
      return false;
  }
  return stamped.setFileTime(QDateTime::fromSecsSinceEpoch(modified), QFileDevice::FileModificationTime);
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
