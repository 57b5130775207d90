#pragma once
// The one way a GStreamer bus reaches the GUI thread: a socket notifier on the bus's poll descriptor
// calls the handler whenever messages are waiting; the handler pops them (gst_bus_pop), which empties
// the descriptor again. Created, used and destroyed on the GUI thread only.

#include <gst/gst.h>

#include <functional>
#include <memory>

namespace tarsel {

class BusWatch {
 public:
  BusWatch();
  // Watches `bus` (borrowed: the caller keeps it alive as long as the watch) and calls `onReadable`
  // on the GUI thread while messages wait. Watches nothing without an application object or a bus.
  BusWatch(GstBus* bus, std::function<void()> onReadable);
  // Stops watching. Safe from inside the handler: the notifier whose signal runs goes when the event
  // loop is back.
  ~BusWatch();
  BusWatch(BusWatch&& other) noexcept;
  BusWatch& operator=(BusWatch&& other) noexcept;
  BusWatch(const BusWatch&) = delete;
  BusWatch& operator=(const BusWatch&) = delete;

  // A disabled watch calls nothing; messages wait on the bus until it is enabled again.
  void SetEnabled(bool on);
  bool watching() const { return d_ != nullptr; }
  void reset();

  struct State;

 private:
  std::unique_ptr<State> d_;
};

}  // namespace tarsel
