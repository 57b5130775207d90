#pragma once
// The skin profile (Tarsel.INI beside the executable): read-only access with the semantics of the
// classic private-profile functions, and the value syntaxes the skin uses.

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarsel {

// First matching section and key, names compared without case, blanks around the value trimmed and
// one pair of surrounding quotes removed. Missing file, section or key gives `def`.
// The camera's identity (sections WIN98, WINME, WINNT and CAPTURE_DEVICE) and the card setting
// (section CARDS) are looked up key by key in
// a file of the profile's name in each of CameraSettingsFolders() first (the user's, then
// /etc/tarsel), so that it survives upgrades of the program folder; every other section, the skin,
// comes from the program folder alone.
QString GetProfileString(const QString& section, const QString& key, const QString& def = QString());

// True for the sections that CameraSettingsFolders() may override.
bool IsCameraSettingsSection(const QString& section);

// The value read as an integer (decimal, or 0x/0o/0b prefixed; sign allowed; reading stops at the
// first character that is not a digit; no digit at all gives 0). Missing or empty value gives `def`.
int GetProfileInt(const QString& section, const QString& key, int def);

// The profile string as read into a 1024-character buffer: cut to 1023 characters.
QString GetProfileStringLimited(const QString& section, const QString& key, const QString& def = QString());

// Reads another file with the same rules (PC Camera.ini and the like).
QString GetPrivateProfileString(const QString& file, const QString& section, const QString& key,
                                const QString& def = QString());
int GetPrivateProfileInt(const QString& file, const QString& section, const QString& key, int def);

// Every section of a profile file in file order, with its keys as written, parsed by the same rules
// as the reads above (checking tools list what a file holds). Empty when the file cannot be read.
struct ProfileSectionKeys {
  QString section;
  QStringList keys;
};
QList<ProfileSectionKeys> ListProfileSections(const QString& file);

// The largest coordinate or extent, either sign, that the skin's geometry takes: what a screen can
// hold, with room for sums of two (a left edge plus a width stays a valid window coordinate).
inline constexpr int kMaxSkinCoordinate = 16383;

// `v` clamped to -kMaxSkinCoordinate..kMaxSkinCoordinate. Geometry built from profile numbers is
// computed in 64 bits and brought back through this, so no value from the file can overflow.
int ClampToScreen(qint64 v);

// "x,y" as "%d,%d" reads it: blanks may precede a number but not the comma. Both numbers are
// clamped with ClampToScreen. False leaves `pt` alone.
bool ParsePoint(const QString& text, QPoint& pt);

// "x,y,w,h" as "%d,%d,%d,%d" reads it; stored as left x, top y, right x+w, bottom y+h (QRect keeps
// the same edges: width() == w). Each number is clamped with ClampToScreen. False leaves `rc` alone.
bool ParseRect(const QString& text, QRect& rc);

// The path rule: program folder + value (no separator added, Windows separators accepted).
// An empty value names no file and gives an empty string.
QString SkinFilePath(const QString& value);

// A Windows colour reference 0x00BBGGRR as a colour (red is the low byte).
QColor ColorFromRef(int colorRef);

}  // namespace tarsel
