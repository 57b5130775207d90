/*
 * Reads a folder in the file system's own order, picks out its pictures and steps round them in a
 * circle. Open only remembers a picture; the first step lists its folder and finds its place. That
 * list stays until Open or Close clears it, so files added meanwhile are not reached.
 */
#include "album/slide_show.h"

#include "imaging/file_kinds.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "platform/native_file.h"

namespace tarsel {

// A folder that can't be opened gives nullopt, an empty one an empty list.
std::optional<QList<FolderEntry>> ListFolderEntries(const QString& folder) {
  // QDir sorts or filters by its own rules; the viewer wants the file system's own order.
  const QByteArray native = EncodeFileName(folder);
  DIR* dir = opendir(native.constData());
  if (!dir) return std::nullopt;
  QList<FolderEntry> entries;
  while (const dirent* e = readdir(dir)) {
    const QByteArray name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st{};
    QByteArray full = native;
    if (!full.endsWith('/')) full += '/';
    full += name;
    // stat follows links, so a link to a regular file counts as a file, while a broken link fails
    // here and is marked as system.
    const bool known = stat(full.constData(), &st) == 0;
    FolderEntry entry;
    entry.name = DecodeFileName(name);  // keeps bytes that are not UTF-8
    entry.isDirectory = known && S_ISDIR(st.st_mode);
    entry.isSystem = !known || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode));
    entries.push_back(entry);
  }
  closedir(dir);
  return entries;
}

bool LooksLikePicture(const QString& name) {
  for (const char* mark : {".BMP", ".JPG", ".bmp", ".jpg"})
    if (name.contains(QLatin1String(mark), Qt::CaseSensitive)) return true;
  return IsTodaysPictureName(name);
}

// An index of -1 means not found. Seeking "A.JPG" among "a.jpg", "b.jpg", "A.JPG" gives 0 first
// and 2 in the end.
void BuildPictureList(const QList<FolderEntry>& entries, const QString& sought, QStringList& list,
                      int& index) {
  list.clear();
  index = -1;
  for (const FolderEntry& e : entries) {
    if (e.isDirectory || e.isSystem) continue;
    const bool ofOld = e.name.size() >= 4 && e.name.at(e.name.size() - 4) == QLatin1Char('.') &&
                       (e.name.right(4).compare(QLatin1String(".bmp"), Qt::CaseInsensitive) == 0 ||
                        e.name.right(4).compare(QLatin1String(".jpg"), Qt::CaseInsensitive) == 0);
    if (!ofOld && !IsTodaysPictureName(e.name)) continue;
    list.push_back(e.name);
    // The exact name wins over one that differs only in case (both can exist on this file system).
    if (e.name == sought || (index < 0 && e.name.compare(sought, Qt::CaseInsensitive) == 0)) index = list.size() - 1;
  }
}

// 5 gives "2.5 sec", 4 gives "2.0 sec".
QString SlideIntervalText(int halfSeconds) {
  return QStringLiteral("%1.%2 sec").arg(halfSeconds / 2).arg((halfSeconds % 2) * 5);
}

void CSlideShow::Open(const QString& picture) {
  viewerMode_ = true;
  current_ = picture;
  list_.clear();
  listFolder_.clear();
  index_ = -1;
}

// Only forgets the timer id; the owner must have killed the timer before.
void CSlideShow::Close() {
  viewerMode_ = false;
  timer_ = 0;
  list_.clear();
  index_ = -1;
}

bool CSlideShow::EnsureList() {
  // A failed or empty listing leaves the list empty, so the next step reads the folder again.
  if (!list_.isEmpty()) return index_ != -1;
  if (current_.isEmpty()) return false;
  const QFileInfo info(current_);
  listFolder_ = info.path();
  if (!listFolder_.endsWith(QLatin1Char('/'))) listFolder_ += QLatin1Char('/');
  index_ = -1;
  const auto entries = lister_(listFolder_);
  if (!entries) return false;
  BuildPictureList(*entries, info.fileName(), list_, index_);
  return index_ != -1;
}

QString CSlideShow::Step(int delta) {
  if (!EnsureList()) return QString();
  const int n = list_.size();
  // Adding n keeps the result from going negative: with n = 3, stepping back from 0 gives (-1 + 3)
  // % 3 = 2. n is at least 1 because EnsureList found an index.
  index_ = ((index_ + delta) % n + n) % n;
  return list_.at(index_);
}

QString CSlideShow::StepPrevious() { return Step(-1); }
QString CSlideShow::StepNext() { return Step(1); }

// Bounds the interval to 0.5 to 15 seconds.
void CSlideShow::setInterval(int halfSeconds) { interval_ = qBound(1, halfSeconds, 30); }

}  // namespace tarsel
