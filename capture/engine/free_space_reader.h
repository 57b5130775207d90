#pragma once
// The free space a recording's disk margin is judged on, read on a worker thread: a file system that
// answers slowly (a network share, a dying disk) never holds up the GUI thread's 33 ms tick, which
// only looks at the latest reading.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarsel {

class FreeSpaceReader {
 public:
  // The period of the readings.
  static constexpr int64_t kPeriodMs = 1000;

  // The bytes free for this user on the file system of `file` as last read (nothing before the first
  // reading has come back), and a new reading started on a worker when the last one was asked for
  // kPeriodMs or more before `nowMs` and has come back. GUI thread; never waits.
  std::optional<uint64_t> Latest(const QString& file, int64_t nowMs);
  // Forgets the readings (a new recording); a reading under way is left to end on its own.
  void Reset();

  // Tests: reads the free space of a folder in place of statvfs (called on the worker); empty
  // restores statvfs.
  using ReadFunction = std::function<std::optional<uint64_t>(const QString& folder)>;
  static void SetReadForTesting(ReadFunction read);

  struct State;

 private:
  std::shared_ptr<State> state_;
  int64_t askedMs_ = 0;
  bool asked_ = false;
};

}  // namespace tarsel
