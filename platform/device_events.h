#pragma once
// Device-change events of the USB device class. A udev monitor on the "usb" subsystem is read
// through a socket notifier on the GUI thread; each plug gives an arrival and each unplug a
// removal-complete event, both followed by a nodes-changed event.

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

class DeviceEventSource : public QObject {
  Q_OBJECT
 public:
  explicit DeviceEventSource(QObject* parent = nullptr);
  ~DeviceEventSource() override;

  // Starts listening; false when the system refuses the monitor (no events will come).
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
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// Makes every later Register() fail (tests); false restores the real behaviour.
void SetDeviceEventRegistrationFailsForTesting(bool fail);

}  // namespace tarsel
