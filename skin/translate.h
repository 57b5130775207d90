#pragma once
// The translation table: translate.txt maps the program's English texts to replacements. It is
// taken from the user's settings folder, then the machine's, then the program folder (the first
// that holds it; see CameraSettingsFile). Lines: "source" = "translation", ";" as first character marks a comment, "\n" in
// either text stands for a line break, the last line for a source text wins.

#include <QString>
#include <QStringList>

class QWidget;

namespace tarsel {

// The translation of `text`, or `text` itself when the table has none. Loads the table on first use.
QString TranslateText(const QString& text);

// Replaces the "%d" and "%s" marks of a (translated) text with `args` in order. The text may come from
// the translation table, so it is never used as a format string; marks inside an argument stay.
QString FillMarks(QString text, const QStringList& args);

// Translates the widget's text (a label's or button's text, a group box's title, otherwise the
// window title), looked up by its first 1023 characters; the text is set only when it changes.
void TranslateWindowText(QWidget* widget);

// The widget's own text, then every descendant label ("Static") and button or group box ("Button").
void TranslateDialog(QWidget* widget);

// Parses one table line; false when it lacks any of the five marks or is a comment.
bool ParseTranslationLine(const QString& line, QString& source, QString& translation);

// Forgets the loaded table so the next lookup reads translate.txt again (tests).
void ResetTranslationTableForTesting();

}  // namespace tarsel
