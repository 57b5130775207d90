#pragma once
// Where the program and its files live. Every path the program builds goes through these helpers.
// Each may be called from any thread (the thumbnail workers ask for the cache folder on every
// thumbnail), also while a test replaces a folder.

#include <QString>
#include <QStringList>
#include <optional>

namespace tarsel {

// Full path of the running executable (from /proc/self/exe).
QString ExecutablePath();

// The executable's folder, always ending in '/'. Computed once; a test may replace it.
QString ProgramFolder();
void SetProgramFolderForTesting(const QString& folder);  // empty restores the real one

// The album, without a trailing separator. A writable program folder (the build tree, a copy in the
// home folder) keeps it beside the executable: program folder + "WorkTemp". An installed program,
// whose folder the user cannot write, keeps it in the user's data folder:
// $XDG_DATA_HOME/tarsel/WorkTemp, or ~/.local/share/tarsel/WorkTemp when XDG_DATA_HOME is unset or
// not an absolute path. Empty only when the program folder is read-only and no home folder is known.
QString WorkFolder();

// Creates the work folder and its missing parents. False when it cannot, with `error` (when given)
// saying which folder is in the way and why; nothing is created outside the work folder's path.
bool EnsureWorkFolder(QString* error = nullptr);

// The thumbnail cache folder: work folder + "/_thumb" (empty when the work folder is).
QString ThumbCacheFolder();

// True when `path` is the thumbnail cache folder or lies inside it, however it is spelled (links,
// "." and ".." are resolved). The cache is the program's own: the album's views neither show it nor
// let the user copy into it or delete it.
bool IsInThumbCacheFolder(const QString& path);
// True when the entry `name` of the listed folder `folder` is the thumbnail cache folder. Only an entry
// of the cache's own name is looked at closer, so a listing pays for the check once at most.
bool IsThumbCacheFolderEntry(const QString& folder, const QString& name);

// The profile file: program folder + executable base name + ".INI".
QString ProfileFilePath();

// The camera's own settings (which disk and which webcam are the camera, USB_CAM.INI, PC Camera.ini)
// and the translation table may also be kept outside the program folder, where a package upgrade
// does not replace them and from which uninstalling leaves nothing behind. The folders, the
// most specific first: the user's, $XDG_CONFIG_HOME/tarsel (~/.config/tarsel when XDG_CONFIG_HOME is
// unset or not absolute), then the system's, /etc/tarsel. The program folder comes after both.
QStringList CameraSettingsFolders();
// The user's folder alone; empty when no home folder is known.
QString UserConfigFolder();
// Replaces the folders (tests); std::nullopt restores the real ones.
void SetCameraSettingsFoldersForTesting(const std::optional<QStringList>& folders);

// The settings file `fileName` from the first of CameraSettingsFolders() that holds it as a file,
// else from the program folder (whether or not it exists there).
QString CameraSettingsFile(const QString& fileName);
void SetExecutableBaseNameForTesting(const QString& baseName);  // empty restores

// Joins a folder and a name with exactly one separator between them.
QString JoinPath(const QString& folder, const QString& name);

// Turns a value written with Windows separators ("skin\\Close.bmp") into a local relative path.
QString ToLocalSeparators(const QString& path);

}  // namespace tarsel
