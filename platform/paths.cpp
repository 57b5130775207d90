#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <pwd.h>
#include <unistd.h>

#include <mutex>

namespace tarsel {
namespace {
// The paths are asked for from the thumbnail workers as well as the window's thread: the replaced
// folders and names below, and the remembered album, are only read or written under this lock.
std::mutex& PathsMutex() {
  static std::mutex mutex;
  return mutex;
}
QString& FolderOverride() {
  static QString s;
  return s;
}
const QLatin1String kThumbCacheName("_thumb");
QString& BaseNameOverride() {
  static QString s;
  return s;
}
}  // namespace

QString ExecutablePath() {
  static const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return path;
}

QString ProgramFolder() {
  {
    std::lock_guard lock(PathsMutex());
    if (!FolderOverride().isEmpty()) return FolderOverride();
  }
  static const QString folder = [] {
    QString exe = ExecutablePath();
    int cut = exe.lastIndexOf('/');
    return cut < 0 ? QString() : exe.left(cut + 1);
  }();
  return folder;
}

void SetProgramFolderForTesting(const QString& folder) {
  QString f = folder;
  if (!f.isEmpty() && !f.endsWith('/')) f += '/';
  std::lock_guard lock(PathsMutex());
  FolderOverride() = f;
}

namespace {

QString HomeFolder() {
  QString home = qEnvironmentVariable("HOME");
  if (home.startsWith('/')) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return QString::fromLocal8Bit(pw->pw_dir);
  return QString();
}

// The per-user data folder of the base-directory rules: a relative XDG_DATA_HOME is ignored.
QString UserDataFolder() {
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  if (xdg.startsWith('/')) return xdg;
  const QString home = HomeFolder();
  return home.isEmpty() ? QString() : JoinPath(home, QStringLiteral(".local/share"));
}

bool FolderWritable(const QString& folder) {
  return !folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// A program installed into the system's folders: its folder belongs to the package, and root, who can
// write there, must not leave an album behind that no package owns.
bool InstalledIntoSystem(const QString& folder) {
  for (const char* prefix : {"/usr/", "/opt/"})
    if (folder.startsWith(QLatin1String(prefix))) return true;
  return false;
}

}  // namespace

QString WorkFolder() {
  // Asked for on every thumbnail, by every worker at once when a folder is shown: remember the answer
  // for the inputs it was computed from. The answer is worked out outside the lock (it asks the file
  // system); workers that miss together each work out the same answer.
  struct Cached {
    QString program, xdg, home, folder;
  };
  static Cached cached;
  const QString program = ProgramFolder();
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  const QString home = qEnvironmentVariable("HOME");
  {
    std::lock_guard lock(PathsMutex());
    if (!cached.folder.isNull() && cached.program == program && cached.xdg == xdg && cached.home == home)
      return cached.folder;
  }
  QString folder;
  if (FolderWritable(program) && !InstalledIntoSystem(program)) {
    folder = program + QStringLiteral("WorkTemp");
  } else {
    const QString data = UserDataFolder();
    folder = data.isEmpty() ? QStringLiteral("") : JoinPath(data, QStringLiteral("tarsel/WorkTemp"));
  }
  std::lock_guard lock(PathsMutex());
  cached = {program, xdg, home, folder};
  return folder;
}

bool EnsureWorkFolder(QString* error) {
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  const QString work = WorkFolder();
  if (work.isEmpty())
    return fail(QStringLiteral("The album folder has no place: the program folder %1 is read-only and no home "
                               "folder is known (HOME is not set).")
                    .arg(QDir::toNativeSeparators(ProgramFolder())));
  if (QFileInfo(work).isDir()) return true;
  // A missing home folder is a fault of the account, not something to make here.
  const QString home = HomeFolder();
  if (!work.startsWith(ProgramFolder()) && !qEnvironmentVariable("XDG_DATA_HOME").startsWith('/') &&
      !QFileInfo(home).isDir())
    return fail(QStringLiteral("The album folder %1 cannot be created: the home folder %2 does not exist.")
                    .arg(work, home));
  // Find the deepest part of the path that exists: that is what stands in the way.
  QString existing = work;
  while (!QFileInfo::exists(existing) && existing.lastIndexOf('/') > 0) existing.truncate(existing.lastIndexOf('/'));
  if (existing.lastIndexOf('/') == 0 && !QFileInfo::exists(existing)) existing = QStringLiteral("/");
  const QFileInfo blocker(existing);
  if (!blocker.isDir())
    return fail(QStringLiteral("The album folder %1 cannot be created: %2 is not a folder.").arg(work, existing));
  if (!FolderWritable(existing))
    return fail(QStringLiteral("The album folder %1 cannot be created: the folder %2 is read-only.").arg(work, existing));
  if (!QDir().mkpath(work) || !QFileInfo(work).isDir())
    return fail(QStringLiteral("The album folder %1 cannot be created in %2.").arg(work, existing));
  return true;
}

QString ThumbCacheFolder() {
  const QString work = WorkFolder();
  return work.isEmpty() ? QString() : work + '/' + kThumbCacheName;
}

namespace {
// The path with links resolved as far as it exists, the rest cleaned: a folder not made yet still
// compares equal to its later self.
QString ResolvedPath(const QString& path) {
  QString rest;
  QString head = QDir::cleanPath(QDir(path).absolutePath());
  while (!head.isEmpty()) {
    const QString canonical = QFileInfo(head).canonicalFilePath();
    if (!canonical.isEmpty()) return rest.isEmpty() ? canonical : JoinPath(canonical, rest);
    const qsizetype cut = head.lastIndexOf('/');
    if (cut < 0) break;
    rest = rest.isEmpty() ? head.mid(cut + 1) : head.mid(cut + 1) + '/' + rest;
    head = cut == 0 ? (head.size() > 1 ? QStringLiteral("/") : QString()) : head.left(cut);
  }
  return QDir::cleanPath(path);
}
}  // namespace

bool IsInThumbCacheFolder(const QString& path) {
  const QString cache = ThumbCacheFolder();
  if (cache.isEmpty() || path.isEmpty()) return false;
  const QString p = ResolvedPath(path);
  const QString c = ResolvedPath(cache);
  return p == c || p.startsWith(c + '/');
}

bool IsThumbCacheFolderEntry(const QString& folder, const QString& name) {
  return name == kThumbCacheName && IsInThumbCacheFolder(JoinPath(folder, name));
}

QString ProfileFilePath() {
  QString base;
  {
    std::lock_guard lock(PathsMutex());
    base = BaseNameOverride();
  }
  if (base.isEmpty()) base = QFileInfo(ExecutablePath()).completeBaseName();
  if (base.isEmpty()) base = QStringLiteral("Tarsel");
  return ProgramFolder() + base + QStringLiteral(".INI");
}

void SetExecutableBaseNameForTesting(const QString& baseName) {
  std::lock_guard lock(PathsMutex());
  BaseNameOverride() = baseName;
}

namespace {
std::optional<QStringList>& SettingsFoldersOverride() {
  static std::optional<QStringList> folders;
  return folders;
}
}  // namespace

QString UserConfigFolder() {
  // The base-directory rules: a relative XDG_CONFIG_HOME is ignored.
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (xdg.startsWith('/')) return JoinPath(xdg, QStringLiteral("tarsel"));
  const QString home = HomeFolder();
  return home.isEmpty() ? QString() : JoinPath(home, QStringLiteral(".config/tarsel"));
}

QStringList CameraSettingsFolders() {
  {
    std::lock_guard lock(PathsMutex());
    if (SettingsFoldersOverride()) return *SettingsFoldersOverride();
  }
  // The user's own camera first, then the machine's: the administrator sets up the camera most users
  // of the machine have, a user with another camera overrides it without root.
  QStringList folders;
  const QString user = UserConfigFolder();
  if (!user.isEmpty()) folders << user;
  folders << QStringLiteral("/etc/tarsel");
  return folders;
}

void SetCameraSettingsFoldersForTesting(const std::optional<QStringList>& folders) {
  std::lock_guard lock(PathsMutex());
  SettingsFoldersOverride() = folders;
}

QString CameraSettingsFile(const QString& fileName) {
  for (const QString& folder : CameraSettingsFolders()) {
    const QString path = JoinPath(folder, fileName);
    if (QFileInfo(path).isFile()) return path;
  }
  return ProgramFolder() + fileName;
}

QString JoinPath(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return name;
  QString f = folder;
  while (f.size() > 1 && f.endsWith('/')) f.chop(1);
  QString n = name;
  while (n.startsWith('/')) n.remove(0, 1);
  if (f == QLatin1String("/")) return f + n;
  return f + '/' + n;
}

QString ToLocalSeparators(const QString& path) {
  QString p = path;
  p.replace('\\', '/');
  return p;
}

}  // namespace tarsel
