#pragma once
// The check of a translation table (translate.txt) against the texts the program translates:
// texts the table lacks, entries that match no text, entries whose format marks (%d, %s and the
// like) or line breaks differ from the text's, lines that look like entries but do not parse, and a
// file that is not UTF-8 text. Lines are parsed by the program's own table parser.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tarsel::check {

// The program's texts: `programTexts` is the list file (one text a line, ';' comments, "\n" for a
// line break), followed by the profile's translated values (the still-camera status text and every
// button's tooltip) read from `profile`.
QStringList ProgramTexts(const QByteArray& programTexts, const QString& profile);

// The captions the skin's profile has drawn at run time over its bitmaps (every button's and view's
// Caption key), in profile order without repeats.
QStringList SkinCaptions(const QString& profile);

// One line per problem, "line N: ..." where a line is to blame; empty when the table is complete.
// `captions` are skin captions (see SkinCaptions): a table that lacks one, or translates one to
// nothing, is told so in its own words (the window would show that caption in English).
QStringList CheckTranslation(const QByteArray& table, const QStringList& texts, const QStringList& captions = {});

// The printf conversions of a text in order ("%d", "%s", "%02d"), "%%" not counted.
QStringList FormatMarks(const QString& text);

}  // namespace tarsel::check
