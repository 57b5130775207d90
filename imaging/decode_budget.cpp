#include "imaging/decode_budget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tarsel {
namespace {

// How often a waiting reservation asks whether it is still wanted.
constexpr std::chrono::milliseconds kStopPoll{50};
// A decode that took this much goes back to the system when it is done: the program keeps large
// blocks in its heap for the next picture of a camera's size (large_buffers.h), and a few pictures
// far beyond that would otherwise stay resident long after.
constexpr int64_t kHandBackBytes = int64_t(128) << 20;

int64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? int64_t(pages) * size : int64_t(4) << 30;
}

std::atomic<DecodeBudget*>& Replaced() {
  static std::atomic<DecodeBudget*> replaced{nullptr};
  return replaced;
}

}  // namespace

DecodeBudget::DecodeBudget(int64_t totalBytes) : total_(std::max<int64_t>(0, totalBytes)) {}

DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
    other.bytes_ = 0;
  }
  return *this;
}

void DecodeBudget::Reservation::Release() {
  if (budget_ && bytes_ > 0) budget_->Give(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

DecodeBudget::Reservation DecodeBudget::Reserve(int64_t bytes, Clock::time_point deadline,
                                                const std::function<bool()>& stop, Refusal* why) {
  if (why) *why = Refusal::kNone;
  if (bytes <= 0) return Reservation(this, 0);
  if (bytes > total_) {
    if (why) *why = Refusal::kTooLarge;
    return {};
  }
  std::unique_lock lock(mutex_);
  ++waiting_;
  Refusal refusal = Refusal::kNone;
  while (held_ + bytes > total_) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      refusal = Refusal::kDeadline;
      break;
    }
    if (stop) {
      lock.unlock();
      const bool stopped = stop();
      lock.lock();
      if (stopped) {
        refusal = Refusal::kStopped;
        break;
      }
      if (held_ + bytes <= total_) break;
      freed_.wait_until(lock, std::min(deadline, now + kStopPoll));
    } else {
      freed_.wait_until(lock, deadline);
    }
  }
  --waiting_;
  if (refusal != Refusal::kNone) {
    if (why) *why = refusal;
    return {};
  }
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return Reservation(this, bytes);
}

void DecodeBudget::Give(int64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  freed_.notify_all();
#ifdef __GLIBC__
  if (bytes >= kHandBackBytes) ::malloc_trim(0);
#endif
}

int64_t DecodeBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

int DecodeBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

int64_t DecodeBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void DecodeBudget::ResetPeak() {
  std::lock_guard lock(mutex_);
  peak_ = held_;
}

DecodeBudget& DecodeBudget::Process() {
  if (DecodeBudget* replaced = Replaced().load()) return *replaced;
  // Never destroyed: a viewer's decode made unwanted may still be winding down while the process ends.
  static DecodeBudget* budget = new DecodeBudget(ProcessDecodeBudgetBytes(PhysicalMemory()));
  return *budget;
}

int64_t ProcessDecodeBudgetBytes(int64_t physicalBytes) {
  return std::clamp<int64_t>(physicalBytes / 4, kMaxDecodeBytes, int64_t(2) << 30);
}

ScopedDecodeBudgetForTesting::ScopedDecodeBudgetForTesting(int64_t totalBytes)
    : budget_(totalBytes), previous_(Replaced().exchange(&budget_)) {}

ScopedDecodeBudgetForTesting::~ScopedDecodeBudgetForTesting() { Replaced().store(previous_); }

}  // namespace tarsel
