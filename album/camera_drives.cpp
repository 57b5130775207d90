#include "album/camera_drives.h"

#include <algorithm>

#include "album/camera_automount.h"
#include "platform/drives.h"
#include "platform/message_box.h"
#include "platform/platform_family.h"
#include "skin/profile.h"
#include "skin/translate.h"

namespace tarsel {
namespace {

constexpr int kVendorFieldWidth = 8;
constexpr int kProductFieldWidth = 16;
constexpr int kLetterValueChars = 9;  // the value is read into a 10-byte buffer

class RealSystem final : public CameraDriveSystem {
 public:
  bool QueryVersion(OsVersionInfo& info) override {
    info = OsVersionInfo{};
    info.platformId = PlatformFamilyId();
    if (info.platformId == kPlatformWin9x) {
      // Only reachable when a test asks for the 98/Me family: answer the Second Edition so the device
      // walk runs over the real drive table.
      info.major = 4;
      info.minor = 10;
      info.servicePack = QStringLiteral(" A ");
    } else if (info.platformId == kPlatformNT) {
      info.major = 5;
      info.minor = 1;
    }
    return true;
  }

  bool ListDiskDevices(QList<DiskDeviceRecord>& devices) override {
    for (const RemovableDisk& disk : ListRemovableDisks()) {
      DiskDeviceRecord r;
      if (!disk.usbVendorId.isEmpty())
        r.parentInstanceId = QStringLiteral("USB\\VID_%1&PID_%2\\%3")
                                 .arg(disk.usbVendorId.toUpper(), disk.usbProductId.toUpper(), disk.usbSerial);
      r.letterReadable = !disk.letters.isEmpty();
      r.letterAssignment = disk.letters.left(kLetterValueChars);
      devices.append(r);
    }
    return true;
  }

  QList<LogicalDriveRecord> ListLogicalDrives() override {
    const QList<RemovableDisk> disks = ListRemovableDisks();
    QList<LogicalDriveRecord> drives;
    for (const RemovableDisk& disk : disks) {
      for (QChar letter : disk.letters) {
        LogicalDriveRecord r;
        r.letter = letter;
        // A card in an SD slot is, to the kernel, no removable disk (its device comes and goes with the
        // card) and answers no INQUIRY: the scan passes it by like any fixed drive.
        r.removable = disk.removableMedia;
        r.opens = true;
        r.answersInquiry = disk.inquiryReadable;
        r.vendor = disk.vendor;
        r.product = disk.model;
        drives.append(r);
      }
    }
    std::sort(drives.begin(), drives.end(),
              [](const LogicalDriveRecord& a, const LogicalDriveRecord& b) { return a.letter < b.letter; });
    return drives;
  }
};

CameraDriveSystem* g_testSystem = nullptr;

CameraDriveSystem& System() { return g_testSystem ? *g_testSystem : RealCameraDriveSystem(); }

// The inquiry field as a C string: it ends at its width or at a NUL byte.
QString FieldText(const QByteArray& field, int width) {
  QByteArray text = field.left(width);
  const qsizetype nul = text.indexOf('\0');
  if (nul >= 0) text.truncate(nul);
  return QString::fromLatin1(text);
}

enum class Mode { Collect, Detect };

// Runs the search for the current family. In Detect mode it stops at the first match.
bool Search(QWidget* owner, QList<QChar>* letters, Mode mode) {
  // A camera disk the desktop left unmounted is mounted now and found by a later search.
  if (!g_testSystem) MountUnmountedCameraDisks();
  CameraDriveSystem& system = System();
  OsVersionInfo version;
  if (!system.QueryVersion(version)) return false;

  if (version.platformId == kPlatformWin32s) {
    if (mode == Mode::Collect)
      ShowMessageBox(owner, TranslateText(QStringLiteral("The System Version is Incorrect.")),
                     QStringLiteral("Error"), MsgButtons::Ok, MsgIcon::Error);
    return false;
  }

  if (version.platformId == kPlatformWin9x) {
    QString section;
    if (version.major == 4 && version.minor == 10 && version.servicePack.size() >= 2 &&
        version.servicePack[1] == 'A')
      section = QStringLiteral("WIN98");
    else if (version.major == 4 && version.minor == 90)
      section = QStringLiteral("WINME");
    else
      return false;
    QList<DiskDeviceRecord> devices;
    if (!system.ListDiskDevices(devices)) return false;
    for (const DiskDeviceRecord& device : devices) {
      const QString pid = GetProfileString(section, QStringLiteral("PID"));
      const QString vid = GetProfileString(section, QStringLiteral("VID"));
      if (!ParentIdMatches(device.parentInstanceId, vid, pid)) continue;
      if (mode == Mode::Detect) return true;
      // An unreadable (or empty) letter value ends the walk; what was found stays.
      if (!device.letterReadable || device.letterAssignment.isEmpty()) break;
      letters->prepend(device.letterAssignment.at(0));
    }
    return false;
  }

  if (version.platformId != kPlatformNT) return false;
  for (const LogicalDriveRecord& drive : system.ListLogicalDrives()) {
    const QChar letter = drive.letter.toUpper();
    if (letter < 'C' || letter > 'Z' || !drive.removable) continue;
    // A drive that cannot be opened or does not answer ends the scan: later drives stay unseen.
    if (!drive.opens || !drive.answersInquiry) return false;
    const QString pid = GetProfileString(QStringLiteral("WINNT"), QStringLiteral("PID"));
    const QString vid = GetProfileString(QStringLiteral("WINNT"), QStringLiteral("VID"));
    if (!InquiryMatches(drive.vendor, drive.product, vid, pid)) continue;
    if (mode == Mode::Detect) return true;
    letters->prepend(letter);
  }
  return false;
}

}  // namespace

CameraDriveSystem& RealCameraDriveSystem() {
  static RealSystem system;
  return system;
}

void SetCameraDriveSystemForTesting(CameraDriveSystem* system) { g_testSystem = system; }

bool InquiryMatches(const QByteArray& vendorField, const QByteArray& productField, const QString& vidKey,
                    const QString& pidKey) {
  const QString vendor = FieldText(vendorField, kVendorFieldWidth);
  const QString product = FieldText(productField, kProductFieldWidth);
  return product.left(pidKey.size()).compare(pidKey, Qt::CaseInsensitive) == 0 &&
         vendor.left(vidKey.size()).compare(vidKey, Qt::CaseInsensitive) == 0;
}

bool ParentIdMatches(const QString& parentId, const QString& vidKey, const QString& pidKey) {
  return parentId.contains(pidKey, Qt::CaseSensitive) && parentId.contains(vidKey, Qt::CaseSensitive);
}

void FindCameraDrives(QWidget* owner, QList<QChar>& letters) { Search(owner, &letters, Mode::Collect); }

bool IsCameraDiskPresent() { return Search(nullptr, nullptr, Mode::Detect); }

}  // namespace tarsel
