/*
 * Turns a bus's poll descriptor into handler calls through a QSocketNotifier. The constructor
 * makes the notifier and connects a lambda that marks the shared flag while the handler runs;
 * reset() reads that flag to choose between deleting the notifier now and later.
 */
#include "platform/gst/bus_watch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <utility>

namespace tarsel {

struct BusWatch::State {
  // Parented to the application object, which deletes it if it ends first (a watch held by a
  // process-wide object outlives it).
  QPointer<QSocketNotifier> notifier;
  // Shared with the lambda, so the flag is still there when the handler itself resets the watch.
  std::shared_ptr<bool> inHandler = std::make_shared<bool>(false);
};

BusWatch::BusWatch(GstBus* bus, std::function<void()> onReadable) {
  if (!bus || !QCoreApplication::instance()) return;
  GPollFD fd{};
  gst_bus_get_pollfd(bus, &fd);
  if (fd.fd < 0) return;
  d_ = std::make_unique<State>();
  auto* notifier = new QSocketNotifier(fd.fd, QSocketNotifier::Read, QCoreApplication::instance());
  d_->notifier = notifier;
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [flag = d_->inHandler, handler = std::move(onReadable)] {
                     // The former value is put back afterwards, so a nested call ending does not
                     // clear the flag while the outer handler still runs.
                     const bool outer = std::exchange(*flag, true);
                     handler();
                     *flag = outer;
                   });
}

BusWatch::BusWatch() = default;

BusWatch::~BusWatch() { reset(); }

BusWatch::BusWatch(BusWatch&& other) noexcept : d_(std::move(other.d_)) {}

BusWatch& BusWatch::operator=(BusWatch&& other) noexcept {
  if (this != &other) {
    reset();
    d_ = std::move(other.d_);
  }
  return *this;
}

void BusWatch::SetEnabled(bool on) {
  if (d_ && d_->notifier) d_->notifier->setEnabled(on);
}

void BusWatch::reset() {
  if (!d_) return;
  if (QSocketNotifier* n = d_->notifier.data()) {
    n->setEnabled(false);
    if (*d_->inHandler) n->deleteLater();  // its signal runs now
    else delete n;
  }
  d_.reset();
}

}  // namespace tarsel
