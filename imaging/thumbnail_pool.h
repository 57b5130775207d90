#pragma once
// Worker threads that make thumbnails away from the window's thread. The caller hands over jobs in
// the order it wants them (the cells on screen first, then the next screen); the newest request
// goes to the front of the queue. Cancel() forgets everything queued and makes results of jobs that
// were already running arrive nowhere, so a folder change never shows a picture of the old folder.
// Results are collected by the caller with TakeResults(); the notify callback only says that there
// is something to collect and runs on a worker thread.

#include <QSize>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "imaging/coxdib.h"

namespace tarsel {

// How making one thumbnail ended.
enum class ThumbStatus {
  kMade,        // `image` holds the thumbnail
  kFailed,      // not a picture, unreadable or damaged
  kOverBudget,  // decoding took longer than a thumbnail may take
  kChanged,     // the file was replaced or changed while it was read; worth asking again
};

struct ThumbOutcome {
  ThumbStatus status = ThumbStatus::kFailed;
  std::unique_ptr<COXDIB> image;
  double clipSeconds = -1.0;  // a clip's length; -1 for pictures and clips of unknown length
};

struct ThumbJob {
  int64_t key = 0;  // the caller's name for the job; one job per key is queued or running at a time
  QString path;
  QSize box;        // the thumbnail box, in the cell's (logical) pixels
  qreal pixelRatio = 1.0;  // device pixels per logical pixel of the screen the cell is drawn on
  // Makes the thumbnail of a file that is not on the file system (a device's); `path` is then empty.
  std::function<ThumbOutcome()> make{};
};

struct ThumbResult {
  int64_t key = 0;
  ThumbOutcome outcome;
  qreal pixelRatio = 1.0;  // the job's: what the picture was made for
};

class ThumbnailPool {
 public:
  using Maker = std::function<ThumbOutcome(const ThumbJob& job)>;

  // Starts `workers` threads (at least one) that run `maker`. `notify` is called from a worker after
  // it added a result to a previously empty result list.
  ThumbnailPool(int workers, Maker maker, std::function<void()> notify);
  // Forgets the queue and waits for the running jobs to end.
  ~ThumbnailPool();
  ThumbnailPool(const ThumbnailPool&) = delete;
  ThumbnailPool& operator=(const ThumbnailPool&) = delete;

  // One worker per processor the process may use (its affinity and its control group's CPU quota),
  // at most kMaxWorkers: more threads than can run at once only hold more buffers.
  static int DefaultWorkers();
  static constexpr int kMaxWorkers = 6;
  // The workers' scheduling niceness (added to the process's own).
  static constexpr int kWorkerNice = 5;

  // Puts the jobs at the front of the queue in the given order, ahead of what was queued before.
  // A job whose key is running already is not queued again; one already queued moves forward.
  // The queue keeps at most `capacity` jobs: the oldest requests beyond it are dropped.
  void Submit(const std::vector<ThumbJob>& ordered);
  // Empties the queue and drops the results of running and finished jobs not yet taken.
  void Cancel();
  // The results that arrived since the last call, in the order they were finished.
  std::vector<ThumbResult> TakeResults();
  // Workers take no new job while paused (running jobs finish).
  void SetPaused(bool paused);

  void SetCapacity(size_t capacity);
  size_t Queued() const;
  // True when nothing is queued, running or waiting to be taken.
  bool Idle() const;

 private:
  void Work();

  Maker maker_;
  std::function<void()> notify_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ThumbJob> queue_;
  std::unordered_set<int64_t> running_;
  std::vector<ThumbResult> results_;
  uint64_t generation_ = 0;
  size_t capacity_ = 4096;
  bool paused_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarsel
