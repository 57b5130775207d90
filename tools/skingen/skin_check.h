#pragma once
// The check of a skin folder: every key the program reads from the profile parses, every bitmap it
// names loads through the program's own picture loader, every mask has its bitmap's size, every
// sound is a WAV file. The build runs it on the generated skin; tests run it on broken copies.

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

namespace tarsel::skingen {

using BitmapLoader = std::function<QImage(const QString& path)>;

// `profile` is the INI file, `programFolder` the folder its relative paths start from (ending in
// '/'). One line per problem; empty when the skin is complete.
QStringList CheckSkin(const QString& profile, const QString& programFolder, const BitmapLoader& load);

// The path rule: program folder + value with Windows separators turned into local ones.
QString SkinPath(const QString& programFolder, const QString& value);

}  // namespace tarsel::skingen
