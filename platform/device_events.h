#pragma once
// Device-change events of the USB device class. A udev monitor on the "usb" subsystem is read
// through a socket notifier on the GUI thread; each plug gives an arrival and each unplug a
// removal-complete event, both followed by a nodes-changed event.
//
// Machines without udev events (containers, the simulated camera) can raise the same events through
// a file: when the environment variable TARSEL_DEVICE_EVENTS names one, every line appended to it
// while the source is registered ("add" or "remove", as udev names its actions) is delivered like a
// udev action. The file is looked at every kEventFilePollMs; lines already there at registration
// are history and are skipped.

#include <QObject>
#include <QString>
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

 private:
  void ReadMonitor();
  void ReadEventFile();
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// Makes every later Register() fail (tests); false restores the real behaviour.
void SetDeviceEventRegistrationFailsForTesting(bool fail);

}  // namespace tarsel
