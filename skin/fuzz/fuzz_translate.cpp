// Arbitrary bytes as the translation table: loaded as the program loads translate.txt, then texts
// looked up and their marks filled. A line that parses gives a source and a translation without the
// marks' quotes.
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "platform/paths.h"
#include "skin/translate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  static const bool placed = (tarsel::SetProgramFolderForTesting(dir.path() + QLatin1Char('/')), true);
  (void)placed;
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  {
    QFile f(dir.filePath(QStringLiteral("translate.txt")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(bytes);
  }
  tarsel::ResetTranslationTableForTesting();
  for (const QByteArray& raw : bytes.split('\n')) {
    QString source, translation;
    if (tarsel::ParseTranslationLine(QString::fromUtf8(raw), source, translation)) {
      if (source.contains(QLatin1Char('"')) || translation.contains(QLatin1Char('"'))) __builtin_trap();
      tarsel::TranslateText(source);
      tarsel::FillMarks(translation, {QStringLiteral("%s%d"), QStringLiteral("12")});
    }
  }
  tarsel::FillMarks(tarsel::TranslateText(QStringLiteral("Delete %d files?")), {QStringLiteral("3")});
  tarsel::FillMarks(QString::fromUtf8(bytes.left(256)), {QStringLiteral("a"), QStringLiteral("%d")});
  return 0;
}
