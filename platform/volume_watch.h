#pragma once
// Tells when the set of mounted volumes may have changed: a disk or partition came or went (udev's
// block events, or the TARSEL_DEVICE_EVENTS file that stands in for them), or the mount table
// changed (a volume mounted or unmounted, by the desktop or by hand). Bursts (a card's disk and
// partitions, then its mount) arrive as one notice on the GUI thread, kSettleMs after the last event.

#include <QObject>
#include <QTimer>
#include <memory>

class QFileSystemWatcher;
class QSocketNotifier;

namespace tarsel {

class DeviceEventSource;

class VolumeWatch : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSettleMs = 150;

  explicit VolumeWatch(QObject* parent = nullptr);
  ~VolumeWatch() override;

  // Starts watching; safe to call again. Below a test sysroot (TARSEL_SYSROOT) the fake mount table
  // file and its block-device folder are watched instead of the system's.
  void Start();
  void Stop();

 Q_SIGNALS:
  void volumesChanged();

 private:
  void Poke();

  std::unique_ptr<DeviceEventSource> events_;
  std::unique_ptr<QSocketNotifier> mounts_;
  std::unique_ptr<QFileSystemWatcher> files_;
  int mountFd_ = -1;
  QTimer settle_;
};

}  // namespace tarsel
