/*
 * Builds the next numbered name by listing the folder, taking the highest number among names that
 * match in upper case, and adding one; nothing is reserved, so repeated calls give the same name
 * until such a file exists.
 */
#include "platform/numbering.h"

#include <QDir>
#include "platform/text_scan.h"

namespace tarsel {
namespace {

QString TrimExtension(const QString& extension) {
  QString ext = extension;
  while (ext.startsWith('.')) ext.remove(0, 1);
  return ext;
}

}  // namespace

int HighestNumberInUse(const QString& folder, const QString& prefix, const QString& extension) {
  const QString ext = TrimExtension(extension);
  QDir dir(folder);
  if (folder.isEmpty() || !dir.exists()) return 0;
  const QString upperPrefix = prefix.toUpper();
  const QString upperTail = QStringLiteral(".") + ext.toUpper();
  const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
  long long highest = 0;
  for (const QString& name : names) {
    const QString upper = name.toUpper();
    if (!upper.startsWith(upperPrefix) || !upper.endsWith(upperTail)) continue;
    // Prefix and tail must not share characters: with prefix "A." and tail ".JPG", "A.JPG" passes
    // both tests but has 5 characters, not 6.
    if (upper.size() < upperPrefix.size() + upperTail.size()) continue;
    qsizetype pos = upperPrefix.size();
    int n = 0;
    if (ScanDecimal(upper, pos, n) && n > highest) highest = n;
  }
  return static_cast<int>(highest);
}

QString NextNumberedName(const QString& folder, const QString& prefix, const QString& extension) {
  QString f = folder;
  if (f.endsWith('/') || f.endsWith('\\')) f.chop(1);
  // Widened before adding, so a highest number of INT_MAX does not overflow.
  const long long next = static_cast<long long>(HighestNumberInUse(f, prefix, extension)) + 1;
  return prefix + QStringLiteral("%1").arg(next, 2, 10, QLatin1Char('0')) + '.' + TrimExtension(extension);
}

}  // namespace tarsel
