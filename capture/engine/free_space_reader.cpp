#include "capture/engine/free_space_reader.h"

#include <sys/statvfs.h>

#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <thread>

namespace tarsel {
namespace {

std::mutex& ReadMutex() {
  static std::mutex m;
  return m;
}
FreeSpaceReader::ReadFunction& TestRead() {
  static FreeSpaceReader::ReadFunction read;
  return read;
}

std::optional<uint64_t> ReadFreeBytes(const QString& folder) {
  FreeSpaceReader::ReadFunction read;
  {
    std::lock_guard lock(ReadMutex());
    read = TestRead();
  }
  if (read) return read(folder);
  const QByteArray path = QFile::encodeName(folder);
  struct statvfs st {};
  if (statvfs(path.constData(), &st) != 0) return std::nullopt;
  return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

}  // namespace

// What the worker hands back, under its own lock (held by no one while a reading runs).
struct FreeSpaceReader::State {
  std::mutex mutex;
  std::optional<uint64_t> bytes;
  bool busy = false;
};

std::optional<uint64_t> FreeSpaceReader::Latest(const QString& file, int64_t nowMs) {
  if (!state_) state_ = std::make_shared<State>();
  std::optional<uint64_t> latest;
  bool ask = false;
  {
    std::lock_guard lock(state_->mutex);
    latest = state_->bytes;
    ask = !state_->busy && (!asked_ || nowMs - askedMs_ >= kPeriodMs);
    if (ask) state_->busy = true;
  }
  if (ask) {
    asked_ = true;
    askedMs_ = nowMs;
    // The worker holds the state, not the reader: a reader gone (or reset) meanwhile loses nothing.
    std::thread([state = state_, folder = QFileInfo(file).absolutePath()] {
      const std::optional<uint64_t> bytes = ReadFreeBytes(folder);
      std::lock_guard lock(state->mutex);
      state->bytes = bytes;
      state->busy = false;
    }).detach();
  }
  return latest;
}

void FreeSpaceReader::Reset() {
  state_.reset();
  asked_ = false;
}

void FreeSpaceReader::SetReadForTesting(ReadFunction read) {
  std::lock_guard lock(ReadMutex());
  TestRead() = std::move(read);
}

}  // namespace tarsel
