#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sched.h>
#include <unistd.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/thumbnail_pool.h"

namespace tarsel {
namespace {

using namespace std::chrono_literals;

// A maker that records the keys it is given and can hold one key until released.
class Recorder {
 public:
  ThumbOutcome Make(const ThumbJob& job) {
    std::unique_lock lock(mutex_);
    made_.push_back(job.key);
    changed_.notify_all();
    changed_.wait(lock, [&] { return job.key != held_; });
    ThumbOutcome out;
    out.status = ThumbStatus::kMade;
    out.image = std::make_unique<COXDIB>();
    out.image->Create(int(job.key), 1, 24);
    return out;
  }
  void Hold(int64_t key) {
    std::lock_guard lock(mutex_);
    held_ = key;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = -1;
    changed_.notify_all();
  }
  // Waits (bounded) until `key` has been handed to the maker.
  bool WaitStarted(int64_t key) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return std::find(made_.begin(), made_.end(), key) != made_.end(); });
  }
  std::vector<int64_t> Made() {
    std::lock_guard lock(mutex_);
    return made_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int64_t> made_;
  int64_t held_ = -1;
};

std::vector<ThumbJob> Jobs(std::initializer_list<int64_t> keys) {
  std::vector<ThumbJob> out;
  for (int64_t k : keys) out.push_back({k, QStringLiteral("f%1.jpg").arg(k), QSize(10, 10)});
  return out;
}

bool WaitIdleCollecting(ThumbnailPool& pool, std::vector<int64_t>& keys) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    for (ThumbResult& r : pool.TakeResults()) {
      EXPECT_EQ(r.outcome.status, ThumbStatus::kMade);
      // The image is the one made for this key.
      EXPECT_EQ(r.outcome.image ? r.outcome.image->GetSize().width() : -1, r.key);
      keys.push_back(r.key);
    }
    if (pool.Idle()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

TEST(ThumbnailPool, NewestRequestsGoFirstAndEachKeyIsMadeOnce) {
  Recorder rec;
  ThumbnailPool pool(1, [&](const ThumbJob& j) { return rec.Make(j); }, nullptr);
  pool.SetPaused(true);
  pool.Submit(Jobs({1, 2, 3}));  // the first screen
  pool.Submit(Jobs({3, 4}));     // the user scrolled: these are on screen now
  EXPECT_EQ(pool.Queued(), 4u);
  pool.SetPaused(false);
  std::vector<int64_t> results;
  ASSERT_TRUE(WaitIdleCollecting(pool, results));
  EXPECT_EQ(rec.Made(), (std::vector<int64_t>{3, 4, 1, 2}));
  EXPECT_EQ(results, (std::vector<int64_t>{3, 4, 1, 2}));
}

TEST(ThumbnailPool, RunningJobIsNotQueuedAgain) {
  Recorder rec;
  ThumbnailPool pool(1, [&](const ThumbJob& j) { return rec.Make(j); }, nullptr);
  rec.Hold(1);
  pool.Submit(Jobs({1}));
  ASSERT_TRUE(rec.WaitStarted(1));
  pool.Submit(Jobs({1, 2}));  // the cell is drawn again while its picture is being made
  EXPECT_EQ(pool.Queued(), 1u);
  rec.Release();
  std::vector<int64_t> results;
  ASSERT_TRUE(WaitIdleCollecting(pool, results));
  EXPECT_EQ(rec.Made(), (std::vector<int64_t>{1, 2}));
}

TEST(ThumbnailPool, CancelDropsQueuedWorkAndLateResults) {
  Recorder rec;
  int notified = 0;
  std::mutex m;
  ThumbnailPool pool(1, [&](const ThumbJob& j) { return rec.Make(j); }, [&] {
    std::lock_guard lock(m);
    ++notified;
  });
  rec.Hold(1);
  pool.Submit(Jobs({1, 2, 3}));
  ASSERT_TRUE(rec.WaitStarted(1));
  pool.Cancel();  // the folder changes while 1 is being made and 2, 3 wait
  EXPECT_EQ(pool.Queued(), 0u);
  pool.Submit(Jobs({7}));  // the new folder's picture
  rec.Release();
  std::vector<int64_t> results;
  ASSERT_TRUE(WaitIdleCollecting(pool, results));
  EXPECT_EQ(rec.Made(), (std::vector<int64_t>{1, 7}));
  EXPECT_EQ(results, std::vector<int64_t>{7});  // 1 finished late and went nowhere
  std::lock_guard lock(m);
  EXPECT_EQ(notified, 1);
}

TEST(ThumbnailPool, QueueKeepsTheNewestRequestsWithinItsCapacity) {
  Recorder rec;
  ThumbnailPool pool(2, [&](const ThumbJob& j) { return rec.Make(j); }, nullptr);
  pool.SetPaused(true);
  pool.SetCapacity(3);
  pool.Submit(Jobs({1, 2, 3}));
  pool.Submit(Jobs({4, 5}));
  EXPECT_EQ(pool.Queued(), 3u);
  pool.SetPaused(false);
  std::vector<int64_t> results;
  ASSERT_TRUE(WaitIdleCollecting(pool, results));
  std::vector<int64_t> made = rec.Made();
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<int64_t>{1, 4, 5}));
}

}  // namespace
}  // namespace tarsel

namespace tarsel {
namespace {

TEST(ThumbnailPool, WorkersRunBelowTheCallersPriority) {
  // The window's thread must win the processor over its own workers; the niceness is added to the
  // process's own (a worker set to an absolute value would rise above a niced program).
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  std::mutex mutex;
  std::vector<int> seen;
  ThumbnailPool pool(
      2,
      [&](const ThumbJob&) {
        const int nice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
        std::lock_guard lock(mutex);
        seen.push_back(nice);
        return ThumbOutcome{};
      },
      nullptr);
  pool.Submit(Jobs({1, 2, 3, 4}));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!pool.Idle() && std::chrono::steady_clock::now() < deadline) {
    pool.TakeResults();
    std::this_thread::yield();
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 4u);
  for (int nice : seen) EXPECT_EQ(nice, std::min(own + ThumbnailPool::kWorkerNice, 19));
  EXPECT_GT(ThumbnailPool::kWorkerNice, 0);
}

}  // namespace
}  // namespace tarsel

namespace tarsel {
namespace {

// Under a two-core affinity (taskset, a container) the pool has at most two workers, not one per
// processor of the machine.
TEST(ThumbnailPool, DefaultWorkersFollowTheProcessorsTheProcessMayUse) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  if (CPU_COUNT(&before) < 3) GTEST_SKIP() << "needs three processors";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const int workers = ThumbnailPool::DefaultWorkers();
  sched_setaffinity(0, sizeof before, &before);
  EXPECT_EQ(workers, 2);
  EXPECT_LE(ThumbnailPool::DefaultWorkers(), ThumbnailPool::kMaxWorkers);
}

}  // namespace
}  // namespace tarsel
