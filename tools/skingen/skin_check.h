#pragma once
// The check of a skin folder: every section the program reads is there and holds no key it does not
// read, every key parses, every bitmap it names loads through the program's own picture loader and
// is of a sane size, every double-resolution variant ("@2x") present loads and is twice its bitmap's
// size, every mask has its bitmap's size, every button lies inside its view, every sound is a WAV
// file. The build runs it on the generated skin, tarsel-check on any skin.

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

namespace tarsel::skingen {

using BitmapLoader = std::function<QImage(const QString& path)>;

// `profile` is the INI file, `programFolder` the folder its relative paths start from (ending in
// '/'). One line per problem, each naming its section and key ("[BTN_CLOSE] Normal=...: ..."); empty
// when the skin is complete.
QStringList CheckSkin(const QString& profile, const QString& programFolder, const BitmapLoader& load);

// Bitmaps wider or higher than this are refused before they are decoded.
inline constexpr int kMaxSkinBitmapSide = 8192;

// The path rule: program folder + value with Windows separators turned into local ones.
QString SkinPath(const QString& programFolder, const QString& value);

}  // namespace tarsel::skingen
