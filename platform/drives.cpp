/*
 * Turns sysfs, the mount table and the by-label links below the sysroot into a list of disks and a
 * list of lettered volumes. One full scan builds both lists together, and the two list functions
 * each return one half of a fresh scan. The letter lookup and the path translation sit on top of
 * the drive list, so they rescan too. Nothing is cached between calls: letters are handed out anew
 * by volume order, and a letter may mean another volume once something is mounted or unmounted.
 */
#include "platform/drives.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace tarsel {
namespace {

// Bounds the links followed in one resolution, so a link loop ends in failure instead of running
// on.
constexpr int kMaxLinkHops = 40;
// A longer file is cut at this size, not refused.
constexpr qint64 kMaxSysFileBytes = 1 << 20;

// Resolves a path given relative to the sysroot, following symbolic links the way a chroot would:
// absolute link targets start again at the sysroot and ".." never climbs above it.
std::optional<QStringList> ResolveBelowRoot(const QString& root, const QString& relative) {
  QStringList pending = relative.split('/', Qt::SkipEmptyParts);
  std::reverse(pending.begin(), pending.end());  // used as a stack: next component at the back
  QStringList done;
  int hops = 0;
  while (!pending.isEmpty()) {
    const QString part = pending.takeLast();
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (!done.isEmpty()) done.removeLast();
      continue;
    }
    // The parts in done are already resolved, so only the last component of this path can still be
    // a link, and lstat looks at that one without following it.
    const QString candidate = root + '/' + (done + QStringList{part}).join('/');
    const QByteArray native = QFile::encodeName(candidate);
    struct stat st {};
    // A component that does not exist fails lstat and is kept as a plain name. The result may
    // therefore name nothing, which callers notice when they open it.
    if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++hops > kMaxLinkHops) return std::nullopt;
      QByteArray target(4096, '\0');
      const ssize_t n = ::readlink(native.constData(), target.data(), static_cast<size_t>(target.size()));
      // readlink does not report truncation, so a target that fills the whole buffer counts as
      // possibly cut and is refused.
      if (n <= 0 || n >= target.size()) return std::nullopt;
      target.truncate(static_cast<int>(n));
      const QString t = QFile::decodeName(target);
      // A relative target goes on from the link's own folder, since the link's name was not added
      // to done. With sys/block/sdb pointing to ../devices/x/block/sdb, done holds sys and block,
      // ".." drops block, and the result is sys/devices/x/block/sdb.
      if (t.startsWith('/')) done.clear();
      QStringList parts = t.split('/', Qt::SkipEmptyParts);
      // Pushed in reverse so the target's first part is taken next, ahead of what was left of the
      // original path.
      for (auto it = parts.crbegin(); it != parts.crend(); ++it) pending.append(*it);
      continue;
    }
    done.append(part);
  }
  return done;
}

// Empty only when resolution failed; a success contains at least the "/" even with an empty root.
QString Resolved(const QString& root, const QString& relative) {
  const auto parts = ResolveBelowRoot(root, relative);
  if (!parts) return QString();
  return root + '/' + parts->join('/');
}

std::optional<QByteArray> ReadSysFile(const QString& root, const QString& relative) {
  const QString path = Resolved(root, relative);
  if (path.isEmpty()) return std::nullopt;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.read(kMaxSysFileBytes);
}

// A file that cannot be read and one holding only blanks both give an empty string here; callers
// that must tell them apart use the optional from ReadSysFile.
QString ReadTrimmed(const QString& root, const QString& relative) {
  const auto bytes = ReadSysFile(root, relative);
  return bytes ? QString::fromLatin1(bytes->trimmed()) : QString();
}

// An INQUIRY field as the kernel prints it: the fixed-width text and a line break.
std::optional<QByteArray> ReadInquiryField(const QString& root, const QString& relative, int width) {
  auto bytes = ReadSysFile(root, relative);
  if (!bytes) return std::nullopt;
  // Only the line break goes, not the blanks, because the padding belongs to the fixed-width
  // field.
  if (bytes->endsWith('\n')) bytes->chop(1);
  const qsizetype nul = bytes->indexOf('\0');
  if (nul >= 0) bytes->truncate(nul);
  return bytes->left(width);
}

// Mount table escapes blanks and the like as a backslash and three octal digits.
QString UnescapeMountField(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    // The bound makes sure all three digits exist. "MY\040CARD" becomes "MY CARD"; a backslash
    // without three octal digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const QByteArray oct = field.mid(i + 1, 3);
      const bool ok = std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; });
      if (ok) {
        out.append(static_cast<char>(oct.toInt(nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.append(field[i]);
  }
  return QFile::decodeName(out);
}

// major:minor -> mount point of the first line that mounts it.
QHash<QString, QString> ReadMounts(const QString& root) {
  QHash<QString, QString> mounts;
  const auto bytes = ReadSysFile(root, QStringLiteral("proc/self/mountinfo"));
  if (!bytes) return mounts;
  for (const QByteArray& line : bytes->split('\n')) {
    // Splitting on blanks works because blanks inside a path are still escaped here. A line
    // starting "36 35 8:17 / /media/CARD" maps "8:17" to "/media/CARD".
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 5) continue;
    const QString devNumbers = QString::fromLatin1(fields[2]);
    const QString mountPoint = UnescapeMountField(fields[4]);
    if (!mountPoint.startsWith('/')) continue;
    if (!mounts.contains(devNumbers)) mounts.insert(devNumbers, mountPoint);
  }
  return mounts;
}

// Kernel names of volumes by their file-system label: the links udev keeps in dev/disk/by-label.
QHash<QString, QString> ReadVolumeLabels(const QString& root) {
  QHash<QString, QString> labels;
  const QString folder = root + QStringLiteral("/dev/disk/by-label");
  // QDir::System is needed because links to device nodes, and links whose target is missing, are
  // otherwise left out.
  const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    const QByteArray native = QFile::encodeName(folder + '/' + name);
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(native.constData(), target.data(), static_cast<size_t>(target.size()));
    if (n <= 0 || n >= target.size()) continue;
    target.truncate(static_cast<int>(n));
    // Only the target's last part matters, so the link is read but not followed: "../../sdb1"
    // gives "sdb1".
    const QString volume = QFile::decodeName(target).section('/', -1);
    if (!volume.isEmpty() && !labels.contains(volume)) labels.insert(volume, UnescapeUdevName(name));
  }
  return labels;
}

// A card in an SD or MMC slot: the whole-card device mmcblkN (not its boot or replay-protected areas)
// whose card is of type SD, or MMC without boot areas (a soldered eMMC chip, the machine's own disk,
// has them).
bool IsMemoryCard(const QString& root, const QString& name, const QStringList& blockNames) {
  static const QRegularExpression whole(QStringLiteral("^mmcblk[0-9]+$"));
  if (!whole.match(name).hasMatch()) return false;
  const QString type = ReadTrimmed(root, QStringLiteral("sys/block/") + name + QStringLiteral("/device/type"));
  if (type == QLatin1String("SD")) return true;
  return type == QLatin1String("MMC") && !blockNames.contains(name + QStringLiteral("boot0"));
}

struct Scan {
  QList<RemovableDisk> disks;
  QList<DriveEntry> drives;
};

// Works in two stages: the loop collects the disks and their mounted volumes, then the volumes of
// all disks are sorted together and lettered. Letters cannot be given inside the loop, because
// their order runs across disks.
Scan ScanSystem() {
  Scan scan;
  const QString root = SysrootFolder();
  const QHash<QString, QString> mounts = ReadMounts(root);

  QStringList names = QDir(root + QStringLiteral("/sys/block"))
                          .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  std::sort(names.begin(), names.end());

  struct Volume {
    QString name;
    QString mountPoint;
    // An index into scan.disks rather than a pointer, since that list still grows while volumes
    // are collected.
    int disk;
  };
  QList<Volume> volumes;

  const QHash<QString, QString> labels = ReadVolumeLabels(root);
  for (const QString& name : names) {
    const QString base = QStringLiteral("sys/block/") + name;
    const bool removable = ReadTrimmed(root, base + QStringLiteral("/removable")) == QLatin1String("1");
    const bool memoryCard = !removable && IsMemoryCard(root, name, names);
    // Entries in sys/block are normally links into the device tree; the search for a USB parent
    // below needs the real path, whose folders are the disk's ancestors.
    const auto blockParts = ResolveBelowRoot(root, base);
    if (!blockParts) continue;

    RemovableDisk disk;
    disk.device = name;
    disk.bus = memoryCard ? DiskBus::MemoryCard : DiskBus::Scsi;
    disk.removableMedia = removable;
    if (!memoryCard) {
      const auto vendor = ReadInquiryField(root, base + QStringLiteral("/device/vendor"), 8);
      const auto model = ReadInquiryField(root, base + QStringLiteral("/device/model"), 16);
      // A field that was read but is empty still counts as readable. Memory cards skip this block
      // and keep the default false.
      disk.inquiryReadable = vendor && model;
      if (vendor) disk.vendor = *vendor;
      if (model) disk.model = *model;
    }

    // The parent USB device is the nearest ancestor folder that carries both ids.
    for (qsizetype n = blockParts->size() - 1; n > 0; --n) {
      // Starts at the folder holding the disk and climbs. Stopping at the first match matters,
      // since a hub further up carries ids of its own.
      const QString folder = blockParts->mid(0, n).join('/');
      const QString vid = ReadTrimmed(root, folder + QStringLiteral("/idVendor"));
      const QString pid = ReadTrimmed(root, folder + QStringLiteral("/idProduct"));
      if (vid.isEmpty() || pid.isEmpty()) continue;
      disk.usbVendorId = vid;
      disk.usbProductId = pid;
      disk.usbSerial = ReadTrimmed(root, folder + QStringLiteral("/serial"));
      // Part n - 1 is the last name in folder, such as "1-2", and stands in for a missing serial.
      if (disk.usbSerial.isEmpty()) disk.usbSerial = blockParts->at(n - 1);
      break;
    }
    // A fixed disk is no card, unless it sits on a USB bus (a USB disk whose flag says fixed).
    if (!removable && !memoryCard && disk.usbVendorId.isEmpty()) continue;

    // The index this disk will get when it is appended at the end of the loop body; nothing in
    // between may skip that append.
    const int diskIndex = static_cast<int>(scan.disks.size());
    const QString blockFolder = root + '/' + blockParts->join('/');
    const QString wholeDev = ReadTrimmed(root, base + QStringLiteral("/dev"));
    // Covers a file system put straight on the disk without partitions. The dev file has the same
    // "8:16" form as the keys of the mount table.
    if (!wholeDev.isEmpty() && mounts.contains(wholeDev)) volumes.append({name, mounts.value(wholeDev), diskIndex});
    const QStringList children =
        QDir(blockFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& child : children) {
      const QString rel = blockParts->join('/') + '/' + child;
      // Tells partitions from the disk's other subfolders, such as queue.
      if (!QFileInfo::exists(root + '/' + rel + QStringLiteral("/partition"))) continue;
      const QString dev = ReadTrimmed(root, rel + QStringLiteral("/dev"));
      if (!dev.isEmpty() && mounts.contains(dev)) volumes.append({child, mounts.value(dev), diskIndex});
    }
    scan.disks.append(disk);
  }

  // Names compare as text, not by number: sdb1, sdb10 and sdb2 get C, D and E in that order.
  std::stable_sort(volumes.begin(), volumes.end(), [](const Volume& a, const Volume& b) { return a.name < b.name; });
  char letter = 'C';
  for (const Volume& v : volumes) {
    // Volumes past Z get no letter and no drive entry, but their disk stays in the list.
    if (letter > 'Z') break;
    scan.drives.append(DriveEntry{QChar(letter), v.name, scan.disks[v.disk].device, v.mountPoint, labels.value(v.name)});
    scan.disks[v.disk].letters.append(QChar(letter));
    ++letter;
  }
  return scan;
}

}  // namespace

QString SysrootFolder() {
  QString root = qEnvironmentVariable("TARSEL_SYSROOT");
  if (root.isEmpty()) root = QStringLiteral("/");
  while (root.endsWith('/')) root.chop(1);
  // "/" ends up as "" and "/tmp/fake/" as "/tmp/fake", so callers can append "/sys" without
  // doubling the separator.
  return root;
}

QString UnescapeUdevName(const QString& name) {
  QByteArray out;
  const QByteArray in = QFile::encodeName(name);
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
      bool ok = false;
      const int value = in.mid(i + 2, 2).toInt(&ok, 16);
      if (ok) {
        out.append(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.append(in[i]);
  }
  // Decoding waits until all bytes are collected, because one character may be spread over several
  // escapes: "\xc3\xa9" is two bytes but a single letter.
  return QString::fromUtf8(out);
}

QList<RemovableDisk> ListRemovableDisks() { return ScanSystem().disks; }

QList<DriveEntry> ListDrives() { return ScanSystem().drives; }

QString DriveRootPath(QChar letter) {
  const QChar upper = letter.toUpper();
  for (const DriveEntry& d : ListDrives())
    if (d.letter == upper) return d.mountPoint;
  return QString();
}

QString ResolveDrivePath(const QString& path) {
  // The length test must come first, as it guards both index reads. isLetter also accepts accented
  // and other scripts' letters, hence the ASCII limit.
  if (path.size() < 2 || path[1] != ':' || !path[0].isLetter() || path[0].unicode() > 127) return path;
  const QString mount = DriveRootPath(path[0]);
  if (mount.isEmpty()) return QString();
  QString rest = path.mid(2);
  // "G:\DCIM\100" leaves "\DCIM\100", which becomes "/DCIM/100" and then "DCIM/100" to be joined
  // to the mount point. "G:DCIM" is likewise taken from the volume's root.
  rest.replace('\\', '/');
  while (rest.startsWith('/')) rest.remove(0, 1);
  if (rest.isEmpty()) return mount;
  return mount.endsWith('/') ? mount + rest : mount + '/' + rest;
}

}  // namespace tarsel
