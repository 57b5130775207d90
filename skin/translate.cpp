/*
 * Looks up replacements for the program's texts and writes them into widgets. One table per
 * process is filled at the first lookup and then answers from memory until it is reset. For a
 * dialog, each suitable widget is read, looked up and written back, and the controls get their
 * accessible names last. Filling in marks is a separate step on a finished text and doesn't touch
 * the table.
 */
#include "skin/translate.h"

#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QWidget>

#include "platform/paths.h"
#include "skin/accessibility.h"

namespace tarsel {
namespace {

// A table bigger than this is not a translation table; reading stops there.
constexpr qint64 kMaxTableBytes = 16 * 1024 * 1024;

struct Table {
  bool loaded = false;
  QHash<QString, QString> map;
};

Table& TheTable() {
  static Table t;
  return t;
}

void Load(Table& t) {
  t.loaded = true;  // first, so a missing file is not tried again
  // A table the user or the administrator chose comes before the program folder's, which an upgrade
  // replaces and which should hold nothing the package did not put there.
  QFile f(CameraSettingsFile(QStringLiteral("translate.txt")));
  // On failure the table stays empty but counts as loaded, so lookups return their own text.
  if (!f.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = f.read(kMaxTableBytes);
  for (QByteArray raw : bytes.split('\n')) {
    if (raw.endsWith('\r')) raw.chop(1);
    QString source, translation;
    if (ParseTranslationLine(QString::fromUtf8(raw), source, translation)) t.map.insert(source, translation);
  }
}

QString WidgetText(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title();
  return w->windowTitle();
}

// Must test the types in the same order as WidgetText, so that a text goes back where it was read.
void SetWidgetText(QWidget* w, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->setText(text);
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->setText(text);
  if (auto* group = qobject_cast<QGroupBox*>(w)) return group->setTitle(text);
  w->setWindowTitle(text);
}

}  // namespace

// Each search starts after the mark found before, so an '=' inside the quoted source is not taken
// as the separator. For "A" = "B" the marks are at 0, 2, 4, 6 and 8. The outputs are written only
// on success.
bool ParseTranslationLine(const QString& line, QString& source, QString& translation) {
  if (line.startsWith(';')) return false;
  const qsizetype q1 = line.indexOf('"');
  if (q1 < 0) return false;
  const qsizetype q2 = line.indexOf('"', q1 + 1);
  if (q2 < 0) return false;
  const qsizetype eq = line.indexOf('=', q2 + 1);
  if (eq < 0) return false;
  const qsizetype q3 = line.indexOf('"', eq + 1);
  if (q3 < 0) return false;
  const qsizetype q4 = line.indexOf('"', q3 + 1);
  if (q4 < 0) return false;
  source = line.mid(q1 + 1, q2 - q1 - 1).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  translation = line.mid(q3 + 1, q4 - q3 - 1).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  return true;
}

QString TranslateText(const QString& text) {
  Table& t = TheTable();
  if (!t.loaded) Load(t);
  // The parser accepts an empty source, so without this such an entry would give text to blank
  // widgets.
  if (text.isEmpty()) return text;
  auto it = t.map.constFind(text);
  return it == t.map.constEnd() ? text : it.value();
}

void TranslateWindowText(QWidget* widget) {
  if (!widget) return;
  // A match replaces the whole text, tail included; without one the comparison below is equal, so
  // a long text isn't cut.
  const QString text = WidgetText(widget).left(1023);
  const QString translated = TranslateText(text);
  if (translated != text) SetWidgetText(widget, translated);
}

void TranslateDialog(QWidget* widget) {
  if (!widget) return;
  TranslateWindowText(widget);
  const QList<QWidget*> children = widget->findChildren<QWidget*>();
  for (QWidget* child : children) {
    // Other children would fall through to their window title.
    if (qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child) || qobject_cast<QGroupBox*>(child))
      TranslateWindowText(child);
  }
  // Assistive technology reads the dialog's controls by their (now translated) labels.
  NameDialogControls(widget);
}

void ResetTranslationTableForTesting() { TheTable() = Table{}; }

// With "between %d and %d." and 1, 255, the first mark is at 8 and the next search starts at 9.
// Surplus arguments are dropped and surplus marks stay.
QString FillMarks(QString text, const QStringList& args) {
  qsizetype from = 0;
  for (const QString& arg : args) {
    qsizetype at = -1;
    for (qsizetype i = from; i + 1 < text.size(); ++i) {
      if (text[i] == '%' && (text[i + 1] == 'd' || text[i + 1] == 's')) {
        at = i;
        break;
      }
    }
    if (at < 0) break;
    text.replace(at, 2, arg);
    from = at + arg.size();
  }
  return text;
}

}  // namespace tarsel
