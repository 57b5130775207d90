/*
 * Collects the texts a translation table should cover and compares a table with them, returning
 * the findings as plain strings. ProgramTexts and SkinCaptions gather the expected texts, which a
 * caller hands to CheckTranslation. That function rejects foreign encodings first, then parses the
 * lines into a hash, and only then reports gaps, followed by mismatches of single entries in table
 * order. Nothing but a compiled pattern is kept between calls.
 */
#include "tools/check/translation_check.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include "skin/profile.h"
#include "skin/translate.h"
#include "tools/skingen/skin_layout.h"

namespace tarsel::check {
namespace {

// Real line breaks are shown as the two characters \n, so a problem that quotes a text stays on
// one line.
QString Quoted(const QString& text) {
  QString t = text;
  t.replace('\n', QLatin1String("\\n"));
  return '"' + t + '"';
}

}  // namespace

QStringList ProgramTexts(const QByteArray& programTexts, const QString& profile) {
  QStringList texts;
  for (QString line : QString::fromUtf8(programTexts).split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty() || line.startsWith(';')) continue;
    // The list writes a line break as backslash and n; a real one is needed here because
    // CheckTranslation counts '\n' characters.
    texts << line.replace(QLatin1String("\\n"), QLatin1String("\n"));
  }
  texts << GetPrivateProfileString(profile, "DSC_STATUS", "STATUS1");
  for (const skingen::ButtonSection& b : skingen::ButtonSections())
    texts << GetPrivateProfileString(profile, b.section, "ToolTip");
  // An empty value would otherwise be demanded of the table. Removing duplicates keeps the first
  // occurrence, so the list file's order comes first.
  texts.removeAll(QString());
  texts.removeDuplicates();
  return texts;
}

QStringList SkinCaptions(const QString& profile) {
  QStringList captions;
  captions << GetPrivateProfileString(profile, "DSC_VIEW", "Caption") << GetPrivateProfileString(profile, "LIVE_VIEW", "Caption");
  for (const skingen::ButtonSection& b : skingen::ButtonSections())
    captions << GetPrivateProfileString(profile, b.section, "Caption");
  captions.removeAll(QString());
  captions.removeDuplicates();
  return captions;
}

QStringList FormatMarks(const QString& text) {
  // The doubled percent comes first so that it is consumed as a unit: in "100%%d" the match is
  // "%%" and the d stays plain text, where the second pattern alone would find "%d".
  static const QRegularExpression mark(QStringLiteral("%%|%[-+ #0-9.]*[a-zA-Z]"));
  QStringList marks;
  for (auto it = mark.globalMatch(text); it.hasNext();) {
    const QString m = it.next().captured();
    if (m != QLatin1String("%%")) marks << m;
  }
  return marks;
}

QStringList CheckTranslation(const QByteArray& table, const QStringList& texts, const QStringList& captions) {
  // The program reads the table as UTF-8: anything else shows as garbage, so stop at the encoding.
  if (table.startsWith("\xFF\xFE") || table.startsWith("\xFE\xFF"))
    return {QStringLiteral("the file is UTF-16 text; save it as UTF-8")};
  // Catches UTF-16 without a byte order mark, whose ASCII characters each carry a zero byte.
  if (table.contains('\0')) return {QStringLiteral("the file holds NUL bytes: it is not UTF-8 text; save it as UTF-8")};

  QStringList problems;
  const QList<QByteArray> lines = table.split('\n');
  struct Entry {
    int line;
    QString translation;
  };
  QHash<QString, Entry> entries;  // the last line of a source text wins, as in the program
  // Source texts by first appearance, since a QHash has no dependable order to report in.
  QStringList order;
  for (int i = 0; i < lines.size(); ++i) {
    QByteArray raw = lines[i];
    if (raw.endsWith('\r')) raw.chop(1);
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder works lazily: the assignment to a QString runs it, so hasError() means something
    // only afterwards. A fresh decoder per line keeps an error from spreading to the next.
    const QString line = utf8(raw);
    if (utf8.hasError()) {
      problems << QStringLiteral("line %1: not UTF-8 text (another encoding?); save the file as UTF-8").arg(i + 1);
      continue;
    }
    QString source, translation;
    if (ParseTranslationLine(line, source, translation)) {
      // A repeated source keeps its first place in the order, while insert replaces its entry, so
      // messages name the last line that defines it.
      if (!entries.contains(source)) order << source;
      entries.insert(source, Entry{i + 1, translation});
    } else if (!line.startsWith(';') && line.contains('"')) {
      // Comments, blank lines and stray text without a quotation mark pass silently.
      problems << QStringLiteral("line %1: not an entry; write \"text\" = \"translation\"").arg(i + 1);
    }
  }

  QSet<QString> known(texts.begin(), texts.end());
  for (const QString& text : texts)
    if (!entries.contains(text)) problems << QStringLiteral("missing: %1").arg(Quoted(text));
  for (const QString& caption : captions) {
    if (known.contains(caption)) continue;  // also a program text: reported above
    // Does two jobs: a repeated caption is reported once, and the loop over the order below
    // accepts the caption as a valid source.
    known.insert(caption);
    if (!entries.contains(caption))
      problems << QStringLiteral("missing skin caption: %1 (the window shows it in English)").arg(Quoted(caption));
    else if (entries[caption].translation.trimmed().isEmpty())
      problems << QStringLiteral("line %1: %2: the skin caption's translation is empty (the window shows it in English)")
                      .arg(entries[caption].line)
                      .arg(Quoted(caption));
  }
  for (const QString& source : order) {
    const Entry& e = entries[source];
    if (!known.contains(source)) {
      problems << QStringLiteral("line %1: %2 matches no text of the program").arg(e.line).arg(Quoted(source));
      continue;
    }
    // Order counts as well as content, because printf arguments are taken by position: "%d of %s"
    // against "%s: %d" is reported.
    const QStringList want = FormatMarks(source), got = FormatMarks(e.translation);
    // The quoted text and both mark lists go into a single arg call, so a mark such as "%2d"
    // inside one of them is not mistaken for a place marker.
    if (want != got)
      problems << QStringLiteral("line %1: %2: the translation's format marks (%3) differ from the text's (%4)")
                      .arg(e.line)
                      .arg(Quoted(source), got.isEmpty() ? QStringLiteral("none") : got.join(' '),
                           want.isEmpty() ? QStringLiteral("none") : want.join(' '));
    // Only the number of breaks is compared; a translation may place them elsewhere.
    if (source.count('\n') != e.translation.count('\n'))
      problems << QStringLiteral("line %1: %2: the translation has %3 line breaks (\\n), the text %4")
                      .arg(e.line)
                      .arg(Quoted(source))
                      .arg(e.translation.count('\n'))
                      .arg(source.count('\n'));
  }
  return problems;
}

}  // namespace tarsel::check
