/*
 * Picks camera cards out of mounted drives by their DCIM folder, and picks the unmounted disks
 * worth mounting to look for one; callers supply the tests as callbacks.
 */
#include "album/camera_cards.h"

#include <QHash>

#include "platform/native_file.h"
#include "skin/profile.h"

namespace tarsel {

bool HasDcimFolder(const QString& mountPoint) {
  if (mountPoint.isEmpty()) return false;
  const auto entries = ListNativeFolder(mountPoint);
  if (!entries) return false;
  for (const NativeDirEntry& e : *entries)
    if (e.kind == PathKind::Folder && e.name.compare(QLatin1String("DCIM"), Qt::CaseInsensitive) == 0) return true;
  return false;
}

QList<CameraCard> SelectCameraCards(const QList<DriveEntry>& drives, const QList<QChar>& cameraLetters,
                                    const std::function<bool(const QString& mountPoint)>& hasDcim) {
  QList<CameraCard> cards;
  for (const DriveEntry& d : drives) {
    // The letter test comes first, so the profile camera's volumes are never probed for DCIM.
    if (cameraLetters.contains(d.letter) || !hasDcim(d.mountPoint)) continue;
    const QString label = d.label.trimmed();
    cards.append(CameraCard{d.letter, d.volume, d.disk, d.mountPoint, label.isEmpty() ? d.volume : label});
  }
  // Counting finishes before any text changes, so every sharer gets its suffix: "Canon" on sdc1
  // and "CANON" on sdd1 become "Canon (sdc1)" and "CANON (sdd1)". A text that already is the
  // volume name stays.
  QHash<QString, int> uses;
  for (const CameraCard& c : cards) ++uses[c.text.toCaseFolded()];
  for (CameraCard& c : cards)
    if (uses.value(c.text.toCaseFolded()) > 1 && c.text != c.volume) c.text += QStringLiteral(" (%1)").arg(c.volume);
  return cards;
}

bool MountCardsSetting() { return GetProfileInt(QStringLiteral("CARDS"), QStringLiteral("Mount"), 0) == 1; }

QStringList CardDisksToMount(const QList<RemovableDisk>& disks,
                             const std::function<bool(const RemovableDisk&)>& isCamera) {
  QStringList out;
  for (const RemovableDisk& disk : disks) {
    if (!disk.letters.isEmpty()) continue;
    // The bus test admits memory cards even when removableMedia is false, as it can be for SD
    // slots.
    if (disk.bus != DiskBus::MemoryCard && !disk.removableMedia) continue;
    if (isCamera(disk)) continue;
    out << disk.device;
  }
  return out;
}

}  // namespace tarsel
