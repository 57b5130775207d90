#pragma once
// Where the program and its files live. Every path the program builds goes through these helpers.

#include <QString>

namespace tarsel {

// Full path of the running executable (from /proc/self/exe).
QString ExecutablePath();

// The executable's folder, always ending in '/'. Computed once; a test may replace it.
QString ProgramFolder();
void SetProgramFolderForTesting(const QString& folder);  // empty restores the real one

// The album: program folder + "WorkTemp", without a trailing separator.
QString WorkFolder();

// The thumbnail cache folder: work folder + "/_thumb".
QString ThumbCacheFolder();

// The profile file: program folder + executable base name + ".INI".
QString ProfileFilePath();
void SetExecutableBaseNameForTesting(const QString& baseName);  // empty restores

// Joins a folder and a name with exactly one separator between them.
QString JoinPath(const QString& folder, const QString& name);

// Turns a value written with Windows separators ("skin\\Close.bmp") into a local relative path.
QString ToLocalSeparators(const QString& path);

}  // namespace tarsel
