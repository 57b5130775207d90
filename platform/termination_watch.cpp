#include "platform/termination_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include "platform/unique_fd.h"

namespace tarsel {
namespace {

// The write end the handler uses; -1 while no watch lives. An atomic int is all a handler may read.
std::atomic<int> g_writeFd{-1};

void OnSignal(int number) {
  const int saved = errno;
  const int fd = g_writeFd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(number);
    // Non-blocking: a full pipe already holds requests enough; the byte is then dropped.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct TerminationWatch::Impl {
  UniqueFd readEnd, writeEnd;
  std::unique_ptr<QSocketNotifier> notifier;
  std::vector<std::pair<int, struct sigaction>> previous;
  bool active = false;
};

const std::vector<int>& TerminationWatch::Signals() {
  static const std::vector<int> signals{SIGTERM, SIGINT, SIGHUP};
  return signals;
}

TerminationWatch::TerminationWatch(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  d->readEnd = UniqueFd(fds[0]);
  d->writeEnd = UniqueFd(fds[1]);
  int expected = -1;
  if (!g_writeFd.compare_exchange_strong(expected, d->writeEnd.get())) return;  // another watch lives
  d->notifier = std::make_unique<QSocketNotifier>(d->readEnd.get(), QSocketNotifier::Read);
  connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
    unsigned char bytes[64];
    for (;;) {
      const ssize_t n = ::read(d->readEnd.get(), bytes, sizeof bytes);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) Q_EMIT terminationRequested(int(bytes[i]));
    }
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Restarted system calls: the GUI thread's poll and file reads are not cut short by a request.
  action.sa_flags = SA_RESTART;
  d->active = true;
  for (int number : Signals()) {
    struct sigaction old {};
    if (::sigaction(number, &action, &old) != 0) {
      d->active = false;
      continue;
    }
    d->previous.emplace_back(number, old);
  }
}

TerminationWatch::~TerminationWatch() {
  // The handler stops writing before the pipe closes; a signal in between keeps its byte nowhere.
  int mine = d->writeEnd.get();
  if (mine >= 0) g_writeFd.compare_exchange_strong(mine, -1);
  for (const auto& [number, old] : d->previous) ::sigaction(number, &old, nullptr);
}

bool TerminationWatch::isActive() const { return d->active; }

}  // namespace tarsel
