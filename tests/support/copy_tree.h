#pragma once
// Copying a folder tree, for tests and benchmarks that lay out a program folder of their own.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

namespace tarsel::test {

// Copies a folder and everything below it into `to` (created); false at the first file that fails.
inline bool CopyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString source = it.next();
    const QString target = to + '/' + QDir(from).relativeFilePath(source);
    if (it.fileInfo().isDir()) QDir().mkpath(target);
    else if (!QFile::copy(source, target)) return false;
  }
  return true;
}

}  // namespace tarsel::test
