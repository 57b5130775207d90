/*
 * Runs a maker callback on a fixed set of threads that share one queue under one mutex. Submit
 * fills the queue; a worker takes the front job, runs the maker with the mutex released and
 * appends the outcome to a list that TakeResults empties. A generation counter, raised by Cancel
 * and the destructor, tells a worker that its finished job is stale and its outcome must be
 * dropped.
 */
#include "imaging/thumbnail_pool.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/processors.h"

namespace tarsel {

ThumbnailPool::ThumbnailPool(int workers, Maker maker, std::function<void()> notify)
    : maker_(std::move(maker)), notify_(std::move(notify)) {
  const int n = std::max(1, workers);
  threads_.reserve(size_t(n));
  for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
}

ThumbnailPool::~ThumbnailPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    ++generation_;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

int ThumbnailPool::DefaultWorkers() { return std::clamp(UsableProcessorCount(), 1, kMaxWorkers); }

void ThumbnailPool::Submit(const std::vector<ThumbJob>& ordered) {
  {
    std::lock_guard lock(mutex_);
    std::deque<ThumbJob> next;
    std::unordered_set<int64_t> taken;
    // Keys already running are skipped, and taken drops repeats, so the first mention wins. With
    // 1, 2, 3 queued, submitting 3, 4 gives 3, 4, 1, 2; the cut to capacity then falls on the
    // tail.
    for (const ThumbJob& job : ordered)
      if (!running_.count(job.key) && taken.insert(job.key).second) next.push_back(job);
    for (ThumbJob& job : queue_)
      if (taken.insert(job.key).second) next.push_back(std::move(job));
    if (next.size() > capacity_) next.resize(capacity_);
    queue_.swap(next);
  }
  wake_.notify_all();
}

void ThumbnailPool::Cancel() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  results_.clear();
  ++generation_;
}

std::vector<ThumbResult> ThumbnailPool::TakeResults() {
  std::lock_guard lock(mutex_);
  std::vector<ThumbResult> out;
  out.swap(results_);
  return out;
}

void ThumbnailPool::SetPaused(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  wake_.notify_all();
}

void ThumbnailPool::SetCapacity(size_t capacity) {
  std::lock_guard lock(mutex_);
  capacity_ = std::max<size_t>(1, capacity);
  if (queue_.size() > capacity_) queue_.resize(capacity_);
}

size_t ThumbnailPool::Queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool ThumbnailPool::Idle() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && running_.empty() && results_.empty();
}

void ThumbnailPool::Work() {
  // Below the window's thread in priority: when a tick or a paint is due, the window goes first, and
  // the workers still have the processor whenever the window waits.
  errno = 0;
  // A niceness of -1 is a valid return value, so only errno, cleared above, reveals a failure.
  // Passing the thread's own id lowers this worker alone; 19 is the weakest priority.
  const int own = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), std::min(own + kWorkerNice, 19));
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (!paused_ && !queue_.empty()); });
    if (stopping_) return;
    ThumbJob job = std::move(queue_.front());
    queue_.pop_front();
    const uint64_t generation = generation_;
    running_.insert(job.key);
    lock.unlock();
    ThumbOutcome outcome = maker_(job);
    lock.lock();
    running_.erase(job.key);
    // A job that began before the last Cancel() belongs to what the caller no longer shows.
    if (generation != generation_) continue;
    // Only the step from empty to non-empty notifies, so one call may stand for several results.
    // The mutex is released around the callback so that one using the pool does not deadlock.
    const bool wasEmpty = results_.empty();
    results_.push_back({job.key, std::move(outcome), job.pixelRatio});
    if (wasEmpty && notify_) {
      lock.unlock();
      notify_();
      lock.lock();
    }
  }
}

}  // namespace tarsel
