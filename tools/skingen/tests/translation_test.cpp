// The translation tables shipped under translations/ cover every text the program translates, and
// the program translates no literal text that the list of its texts does not know.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "skin/profile.h"
#include "skin/translate.h"
#include "tools/skingen/skin_layout.h"

namespace tarsel::skingen {
namespace {

// Gathers the texts to be translated from the list and the profile in the source tree, then checks
// them from two sides. One test looks each text up in the translation tables, the other searches
// the sources for literals that the gathered texts lack. Both start from ProgramTexts and find
// their files below the folder named by TARSEL_SOURCE_DIR, which must be set. Files that cannot be
// read yield no lines rather than an error, so the tests check for empty results themselves.
QString SourceDir() { return qEnvironmentVariable("TARSEL_SOURCE_DIR"); }

// Text mode turns CRLF into LF, so lines carry no stray carriage return. A final newline leaves an
// empty last entry, which callers have to tolerate.
QStringList ReadLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(f.readAll()).split('\n');
}

// The program's fixed texts, then the profile's translated values (tooltips, the status text, the
// skin's captions).
QStringList ProgramTexts() {
  QStringList texts;
  for (QString line : ReadLines(SourceDir() + "/translations/program_texts.txt")) {
    if (line.isEmpty() || line.startsWith(';')) continue;
    // The list holds one text per line, so a line break inside a text is written as a backslash
    // and an n and is turned back here.
    texts << line.replace(QLatin1String("\\n"), QLatin1String("\n"));
  }
  const QString profile = SourceDir() + "/resources/Tarsel.INI";
  texts << GetPrivateProfileString(profile, "DSC_STATUS", "STATUS1");
  for (const ButtonSection& b : ButtonSections()) texts << GetPrivateProfileString(profile, b.section, "ToolTip");
  // The captions the program draws over the skin's bitmaps.
  for (const char* section : {"DSC_VIEW", "LIVE_VIEW"}) texts << GetPrivateProfileString(profile, section, "Caption");
  for (const ButtonSection& b : ButtonSections()) texts << GetPrivateProfileString(profile, b.section, "Caption");
  // A null QString equals an empty one, so this drops the empty values left by sections without a
  // tooltip or caption.
  texts.removeAll(QString());
  texts.removeDuplicates();
  return texts;
}

// Lines that ParseTranslationLine rejects are skipped. When a source text occurs twice, the later
// translation replaces the earlier one.
QHash<QString, QString> ReadTable(const QString& path) {
  QHash<QString, QString> table;
  for (const QString& line : ReadLines(path)) {
    QString source, translation;
    if (ParseTranslationLine(line, source, translation)) table.insert(source, translation);
  }
  return table;
}

QStringList TableFiles() {
  QStringList files;
  QDirIterator it(SourceDir() + "/translations", {"translate.txt"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

// Returns the marks in order of appearance: "%d of %3d" gives "%d" and "%3d". The lists are
// compared as they are, so a translation may not swap, drop or alter marks.
QStringList FormatMarks(const QString& text) {
  static const QRegularExpression mark(QStringLiteral("%[-+ #0-9.]*[a-zA-Z]"));
  QStringList marks;
  for (auto it = mark.globalMatch(text); it.hasNext();) marks << it.next().captured();
  return marks;
}

TEST(Translations, EveryTableCoversEveryText) {
  ASSERT_FALSE(SourceDir().isEmpty());
  const QStringList texts = ProgramTexts();
  // An unreadable list would leave only the profile's texts; the lower limit stops the test from
  // passing on a nearly empty set.
  ASSERT_GT(texts.size(), 40) << "the list of program texts was not found";
  const QStringList tables = TableFiles();
  ASSERT_FALSE(tables.isEmpty());
  for (const QString& file : tables) {
    const QHash<QString, QString> table = ReadTable(file);
    for (const QString& text : texts) {
      // Ends the test at the first gap, so the lookups below work on an entry that exists.
      ASSERT_TRUE(table.contains(text)) << file.toStdString() << " lacks \"" << text.toStdString() << "\"";
      EXPECT_FALSE(table[text].isEmpty()) << text.toStdString();
      // The program formats some translations with its arguments: the marks must survive.
      EXPECT_EQ(FormatMarks(table[text]), FormatMarks(text)) << text.toStdString();
    }
  }
}

TEST(Translations, SourcesTranslateOnlyListedTexts) {
  const QStringList listed = ProgramTexts();
  const QSet<QString> known(listed.begin(), listed.end());
  // A literal handed straight to TranslateText, with or without a QString wrapper around it.
  static const QRegularExpression call(
      QStringLiteral(R"re(TranslateText\(\s*(?:QStringLiteral\(|QString\(|QLatin1String\(|QString::fromUtf8\(|tr\()?)re"
                     R"re(\s*"((?:[^"\\]|\\.)*)")re"));
  int calls = 0;
  QStringList unknown;
  for (const char* dir : {"app", "skin", "album", "imaging", "capture", "platform"}) {
    QDirIterator it(SourceDir() + "/" + dir, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      // Tests may translate made-up texts that no table needs to hold.
      if (path.contains("/tests/") || path.contains("/fuzz/")) continue;
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QString code = QString::fromUtf8(f.readAll());
      // Only calls that start with a literal match; one that is given a variable is not counted.
      for (auto m = call.globalMatch(code); m.hasNext();) {
        QString text = m.next().captured(1);
        // The capture is source code, with escapes as typed. Undoing \n and \" makes it comparable
        // with the listed texts.
        text.replace(QLatin1String("\\n"), QLatin1String("\n")).replace(QLatin1String("\\\""), QLatin1String("\""));
        ++calls;
        // Skipping the root folder's length plus one for the slash leaves a path relative to the
        // source tree.
        if (!known.contains(text)) unknown << path.mid(SourceDir().size() + 1) + ": \"" + text + "\"";
      }
    }
  }
  EXPECT_TRUE(unknown.isEmpty()) << "add these to translations/program_texts.txt and every translate.txt:\n"
                                 << unknown.join('\n').toStdString();
  // Puts the number of matched calls into the test report, for information; no limit is checked.
  RecordProperty("translated_literals", calls);
}

}  // namespace
}  // namespace tarsel::skingen
