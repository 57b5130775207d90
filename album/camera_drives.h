#pragma once
// Finding the camera's disk. The profile names the camera by identifiers (sections "WIN98", "WINME"
// and "WINNT", keys "VID" and "PID"); the operating-system family decides which identifiers are
// compared and how the disks are enumerated. The enumeration sits behind CameraDriveSystem so the
// matching rules can be exercised without real devices.

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

class QWidget;

namespace tarsel {

struct OsVersionInfo {
  int platformId = 2;  // 0 Win32s, 1 the 98/Me family, 2 the NT family
  unsigned major = 0;
  unsigned minor = 0;
  QString servicePack;  // "" or " A " and the like
};

// A device of the disk-drive class as the 98/Me device walk sees it.
struct DiskDeviceRecord {
  QString parentInstanceId;      // identifier of the parent device (empty when it has none)
  bool letterReadable = false;   // whether the drive-letter value of the device could be read
  QString letterAssignment;      // that value ("G")
};

// A logical drive as the NT drive scan sees it.
struct LogicalDriveRecord {
  QChar letter;
  bool removable = false;
  bool opens = false;             // the drive could be opened for the inquiry
  bool answersInquiry = false;    // the inquiry succeeded
  QByteArray vendor;              // inquiry vendor identification, up to 8 bytes
  QByteArray product;             // inquiry product identification, up to 16 bytes
};

class CameraDriveSystem {
 public:
  virtual ~CameraDriveSystem() = default;
  // False when the version cannot be queried at all.
  virtual bool QueryVersion(OsVersionInfo& info) = 0;
  // False when the set of disk devices cannot be built.
  virtual bool ListDiskDevices(QList<DiskDeviceRecord>& devices) = 0;
  // Every logical drive in ascending letter order.
  virtual QList<LogicalDriveRecord> ListLogicalDrives() = 0;
};

// The real system: the platform family, and the drive table (platform/drives.h) for both walks.
CameraDriveSystem& RealCameraDriveSystem();
// Replaces the system the two operations below use; nullptr restores the real one.
void SetCameraDriveSystemForTesting(CameraDriveSystem* system);

// The drive letters of every disk that matches the profile, the latest found first. `letters`
// receives them in front of what it holds. On a Win32s system an error box is shown over `owner`.
void FindCameraDrives(QWidget* owner, QList<QChar>& letters);

// Whether at least one matching disk is present. Never shows anything.
bool IsCameraDiskPresent();

// The NT rule: each key is a case-insensitive prefix of its field (vendor 8, product 16 characters);
// a key longer than its field never matches; an empty key matches everything.
bool InquiryMatches(const QByteArray& vendorField, const QByteArray& productField, const QString& vidKey,
                    const QString& pidKey);

// The 98/Me rule: both keys occur in the parent's identifier (case-sensitive).
bool ParentIdMatches(const QString& parentId, const QString& vidKey, const QString& pidKey);

}  // namespace tarsel
