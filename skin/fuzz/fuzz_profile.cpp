// Arbitrary bytes as the skin profile: every section and key it lists is read back as text, as a
// number, as a point, a rectangle and a colour. A key listed in the first section of its name must be
// found by the lookup that the program's reads use.
#include <QDir>
#include <QFile>
#include <QRect>
#include <QSet>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "skin/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  static int serial = 0;
  // A new name each time: the reader keeps what it parsed by the file's size and time.
  const QString path = dir.filePath(QStringLiteral("Tarsel%1.INI").arg(++serial));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  const QString missing = QStringLiteral("\x01missing");
  QSet<QString> seen;
  for (const tarsel::ProfileSectionKeys& s : tarsel::ListProfileSections(path)) {
    const bool first = !seen.contains(s.section.toCaseFolded());
    seen.insert(s.section.toCaseFolded());
    for (const QString& key : s.keys) {
      const QString value = tarsel::GetPrivateProfileString(path, s.section, key, missing);
      if (first && value == missing) __builtin_trap();
      QPoint point;
      QRect rect;
      tarsel::ParsePoint(value, point);
      if (tarsel::ParseRect(value, rect) && (std::abs(rect.left()) > tarsel::kMaxSkinCoordinate ||
                                             std::abs(rect.width()) > tarsel::kMaxSkinCoordinate))
        __builtin_trap();
      tarsel::ColorFromRef(tarsel::GetPrivateProfileInt(path, s.section, key, 7));
    }
  }
  QFile::remove(path);
  tarsel::GetPrivateProfileString(path, QStringLiteral("x"), QStringLiteral("y"));  // forgets the file
  return 0;
}
