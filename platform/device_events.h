#pragma once
// Device-change events of the USB device class. A udev monitor on the "usb" subsystem is read
// through a socket notifier on the GUI thread; each plug gives an arrival and each unplug a
// removal-complete event, both followed by a nodes-changed event.
//
// Machines without udev events (containers, the simulated camera) can raise the same events through
// a file: when the environment variable TARSEL_DEVICE_EVENTS names one, every line appended to it
// while the source is registered ("add" or "remove", as udev names its actions) is delivered like a
// udev action. The file is looked at every kEventFilePollMs; lines already there at registration
// are history and are skipped. The file is watched for changes (inotify), so a line is delivered as
// soon as it is written; the periodic look is only a fallback.
//
// Disks and volumes: mediaChanged() says that a block device, a video device or the mount table
// changed (a card put into a reader, a volume mounted by the desktop, a webcam's node). It comes from
// udev and from the mount table itself (/proc/self/mountinfo, or the fake one below TARSEL_SYSROOT,
// watched the same way as the event file).

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace tarsel {

inline constexpr unsigned kDbtDeviceArrival = 0x8000;
inline constexpr unsigned kDbtDeviceRemoveComplete = 0x8004;
inline constexpr unsigned kDbtDevNodesChanged = 0x0007;

// The events one udev action of a USB device stands for: "add" and "remove" give two, anything
// else none.
std::vector<unsigned> DeviceEventsForAction(const QString& action);

inline constexpr int kEventFilePollMs = 200;

// No action in the event file is longer than this; a longer line is no action at all.
inline constexpr int kMaxEventLineBytes = 4096;

// Cuts what is appended to the event file into actions, in the order written: whole lines only,
// blanks around them removed, empty lines skipped; a line still being written waits for its end. A
// line longer than kMaxEventLineBytes is dropped whole, up to and with its line break, however many
// reads it spans, so no part of it is ever taken for an action.
class EventLineSplitter {
 public:
  QStringList Feed(const QByteArray& bytes);
  // Forgets a line begun (the file was written afresh).
  void Reset();

 private:
  QByteArray partial_;
  bool discarding_ = false;  // inside a line too long to be an action
};

// Which devices a source listens to: USB devices (the camera's plugs), or disks and their partitions
// (a card put into a built-in SD slot, which no USB event tells of).
enum class DeviceEventClass { Usb, Block };

class DeviceEventSource : public QObject {
  Q_OBJECT
 public:
  explicit DeviceEventSource(QObject* parent = nullptr, DeviceEventClass kind = DeviceEventClass::Usb);
  ~DeviceEventSource() override;

  // Starts listening; false when the system refuses the monitor and no event file is named (no
  // events will come).
  bool Register();
  // Stops listening; safe to call twice.
  void Unregister();
  bool isRegistered() const;

  // Delivers the events of one udev action as if the system had sent it (tests, simulators).
  void InjectAction(const QString& action);

 Q_SIGNALS:
  void deviceChange(unsigned event);
  void mediaChanged();

 private:
  void ReadMonitor();
  void ReadEventFile();
  void WatchFiles();
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// How often the event file is looked at besides its change notifications (tests; 0: never).
void SetEventFilePollForTesting(int ms);

// Makes every later Register() fail (tests); false restores the real behaviour.
void SetDeviceEventRegistrationFailsForTesting(bool fail);

}  // namespace tarsel
