/*
 * Keeps slow device calls off the GUI thread. Each connection has one detached thread that takes
 * jobs from a queue in order, runs them on the driver's backend and posts the answers to a
 * receiver object on the GUI thread. Both sides meet in a Shared block under one mutex; the thread
 * owns a share of it, so a connection can be destroyed while a device call still hangs. A GUI
 * timer declares the device gone when a job passes its bound, and from then on requests are
 * answered kGone. CameraMonitor looks for devices on a thread of its own and opens, retries and
 * drops connections to match.
 */
#include "platform/camera_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <QMetaObject>
#include <QPointer>
#include <QTimerEvent>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/native_file.h"
#include "platform/unique_fd.h"

namespace tarsel {
namespace {

using Clock = std::chrono::steady_clock;

// Threads of connections and monitors that have not ended yet.
std::mutex g_threadsMutex;
std::condition_variable g_threadsEnded;
// Counted because the threads are detached and cannot be joined; WaitForCameraThreads waits for
// this to reach 0.
int g_threads = 0;

// Called by the creator before the thread starts, not by the thread itself; otherwise a wait in
// between could see 0 and return too early.
void ThreadStarted() {
  std::lock_guard<std::mutex> lock(g_threadsMutex);
  ++g_threads;
}
void ThreadEnded() {
  std::lock_guard<std::mutex> lock(g_threadsMutex);
  --g_threads;
  g_threadsEnded.notify_all();
}

std::mutex g_driverMutex;
// The reference is used only with `g_driverMutex` held, for reading as well as for replacing it.
std::shared_ptr<CameraDriver>& TestDriver() {
  static std::shared_ptr<CameraDriver> driver;
  return driver;
}

}  // namespace

// False when the time runs out with threads still at work. A connection's thread ends only after
// its connection is destroyed, so waiting while one is alive uses up the whole bound.
bool WaitForCameraThreads(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(g_threadsMutex);
  return g_threadsEnded.wait_for(lock, bound, [] { return g_threads == 0; });
}

std::shared_ptr<CameraDriver> CurrentCameraDriver() {
  {
    std::lock_guard<std::mutex> lock(g_driverMutex);
    if (TestDriver()) return TestDriver();
  }
  return GphotoCameraDriver();
}

void SetCameraDriverForTesting(std::shared_ptr<CameraDriver> driver) {
  std::lock_guard<std::mutex> lock(g_driverMutex);
  // A null driver brings the normal one back. Existing connections and monitors keep the driver
  // they were made with.
  TestDriver() = std::move(driver);
}

// ---- one device ---------------------------------------------------------------------------------

struct CameraConnection::Job {
  enum Kind { kOpen, kStorages, kList, kPreview, kPart, kRead, kDelete };
  Kind kind = kOpen;
  QStringList folder;
  QString name;
  // For previews and parts the most bytes wanted, for reads the most that may be written.
  qint64 maxBytes = 0;
  qint64 offset = 0;  // kPart
  UniqueFd fd;
  // Measured from `activeSince`. A read renews that with every progress report, so its bound
  // limits the silence between reports; for the other kinds it limits the whole call.
  std::chrono::milliseconds bound{0};
  // Only reads get one, counted from 1. The 0 of the other kinds therefore never matches the id of
  // a read in CancelRead.
  uint64_t id = 0;
  bool waiter = false;  // PreviewNow: a worker thread waits for it; nothing is posted

  // Filled on the device's thread.
  CameraResult result;
  QString model;
  QList<CameraStorage> storages;
  QList<CameraEntry> entries;
  QByteArray bytes;

  // Run on the GUI thread with the job once it is answered.
  std::function<void(Job&)> deliver;
  std::function<void(qint64)> progress;

  // Atomic, because the read callback looks at it after releasing the mutex.
  std::atomic<bool> cancelled{false};
  bool finished = false;   // under the shared mutex
  bool abandoned = false;  // answered kGone by the watch; what the device says later is dropped
  std::atomic<qint64> written{0};
  // Set while a progress call waits in the GUI's event queue, so a fast transfer cannot flood that
  // queue.
  std::atomic<bool> progressPosted{false};
};

struct CameraConnection::Shared {
  // Guards the queue, the flags and the pointers below. It is not held during a device call, which
  // may hang; otherwise the GUI thread would hang with it.
  std::mutex mutex;
  std::condition_variable wake;      // the device's thread waits for work
  std::condition_variable answered;  // PreviewNow waits for its job
  std::deque<std::shared_ptr<Job>> queue;
  std::shared_ptr<Job> running;
  Clock::time_point activeSince;  // when the running job started or last moved
  // Never goes back to false. Whoever sets it empties the queue under the same lock, so no job is
  // left without an answer.
  bool gone = false;
  // Set only by the connection's destructor; `gone` alone leaves the thread waiting.
  bool stop = false;
  QObject* receiver = nullptr;  // null once the connection is gone
  CameraBackend* backend = nullptr;  // while the device's thread holds one
  CameraPort port;
  std::shared_ptr<CameraDriver> driver;

  // Under `mutex`: runs `fn` on the GUI thread unless the connection is gone by then.
  void PostLocked(std::function<void()> fn) {
    // The destructor clears `receiver` under the same mutex before the object dies, so this never
    // posts to a dead one. Calls already posted are discarded by Qt together with the receiver.
    if (receiver) QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
  }
  // Under `mutex`: every queued job answered kGone.
  std::deque<std::shared_ptr<Job>> TakeQueueLocked() {
    // Only marks the jobs and wakes blocked waiters; posting the `deliver` calls is left to the
    // caller. The destructor makes no such calls, as nobody is left to receive them.
    std::deque<std::shared_ptr<Job>> taken;
    taken.swap(queue);
    for (auto& job : taken) {
      job->result = {CameraStatus::kGone, {}};
      job->finished = true;
    }
    answered.notify_all();
    return taken;
  }
};

// Runs on the device's thread without the mutex, and leaves result and data in the job.
void CameraConnection::RunJob(CameraBackend& backend, Job& job, Shared& shared) {
  switch (job.kind) {
    case Job::kOpen:
      job.result = backend.Open(job.model);
      // A busy device that names no culprit is looked up through the driver, so the user can be
      // told what holds it.
      if (job.result.status == CameraStatus::kBusy && job.result.detail.isEmpty())
        job.result.detail = shared.driver->Holder(shared.port);
      break;
    case Job::kStorages:
      job.result = backend.Storages(job.storages);
      break;
    case Job::kList:
      job.result = backend.List(job.folder, job.entries);
      break;
    case Job::kPreview:
      job.result = backend.Preview(job.folder, job.name, job.maxBytes, job.bytes);
      // A picture cut short would be of no use, so an oversized preview is refused, while an
      // oversized part is merely trimmed: of 200000 bytes for a request of 131072 the first 131072
      // stay.
      if (job.result.ok() && job.bytes.size() > job.maxBytes) job.result = {CameraStatus::kTooLarge, {}};
      break;
    case Job::kPart:
      job.result = backend.ReadPart(job.folder, job.name, job.offset, job.maxBytes, job.bytes);
      if (job.result.ok() && job.bytes.size() > job.maxBytes) job.bytes.truncate(job.maxBytes);
      break;
    case Job::kRead: {
      Job* self = &job;
      auto* sharedPtr = &shared;
      job.result = backend.Read(job.folder, job.name, job.fd.get(), job.maxBytes, [self, sharedPtr](qint64 written) {
        {
          std::lock_guard<std::mutex> lock(sharedPtr->mutex);
          // A sign of life: the watch measures from here again, so a long read is not given up
          // while it moves.
          sharedPtr->activeSince = Clock::now();
          self->written = written;
          if (self->progress && !self->progressPosted.exchange(true)) {
            // The captured share keeps the job alive until the GUI thread gets to the call.
            sharedPtr->PostLocked([self_ = self, keep = sharedPtr->running] {
              // Cleared before `written` is read, so a later report can post again. If 1, 2 and 3
              // MiB are reported before the GUI thread gets here, one call shows 3 MiB. After the
              // answer, the `finished` test drops the call.
              self_->progressPosted = false;
              if (self_->progress && !self_->finished) self_->progress(self_->written);
            });
          }
        }
        // False asks the backend to stop the transfer.
        return !self->cancelled.load();
      });
      // A cancel that came too late to stop the backend still counts, so the caller sees
      // kCancelled and not a finished file.
      if (job.result.ok() && job.cancelled) job.result = {CameraStatus::kCancelled, {}};
      job.fd.Reset();
      break;
    }
    case Job::kDelete:
      job.result = backend.Delete(job.folder, job.name);
      break;
  }
}

CameraConnection::CameraConnection(CameraPort port, std::shared_ptr<CameraDriver> driver, Done opened,
                                   CameraBounds bounds, QObject* parent)
    : QObject(parent), port_(std::move(port)), model_(port_.model), bounds_(bounds),
      shared_(std::make_shared<Shared>()), receiver_(new QObject(this)) {
  // The shared block must be filled in before the thread starts, which reads port and driver at
  // once without the lock.
  shared_->receiver = receiver_;
  shared_->port = port_;
  shared_->driver = std::move(driver);

  ThreadStarted();
  // The thread captures the shared block and not `this`, since it may outlive the connection by as
  // long as a device call takes.
  std::thread([shared = shared_] {
    std::unique_ptr<CameraBackend> backend = shared->driver->Connect(shared->port);
    {
      // Published under the lock so that the watch, MarkGone and the destructor can interrupt a
      // call in progress.
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->backend = backend.get();
    }
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
        // Stopping goes before queued work, which the destructor has answered already.
        if (shared->stop) break;
        job = shared->queue.front();
        shared->queue.pop_front();
        shared->running = job;
        // The clock starts when the job is taken up, so time spent in the queue does not count
        // against its bound.
        shared->activeSince = Clock::now();
        if (shared->gone) job->result = {CameraStatus::kGone, {}};
      }
      // A result that is no longer ok was decided before and is delivered without touching the
      // device. Cancelled jobs are turned away here too, except reads, which RunJob ends through
      // their progress callback.
      if (job->result.ok()) {
        if (!backend)
          job->result = {CameraStatus::kFailed, QStringLiteral("no driver for the device")};
        else if (job->kind != Job::kRead && job->cancelled)
          job->result = {CameraStatus::kCancelled, {}};
        else
          RunJob(*backend, *job, *shared);
      }
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->running.reset();
      // Delivering it again would call the requester twice. The thread goes back to waiting and
      // ends when the connection is destroyed.
      if (job->abandoned) continue;  // the watch answered it already
      job->finished = true;
      shared->answered.notify_all();
      // The device itself reported the loss. What is still queued gets its answer here; the gone()
      // signal follows from the watch timer, which runs as long as there is work.
      if (job->result.status == CameraStatus::kGone && !shared->gone) {
        shared->gone = true;
        for (auto& queued : shared->TakeQueueLocked())
          if (!queued->waiter && queued->deliver) shared->PostLocked([queued] { queued->deliver(*queued); });
      }
      if (!job->waiter && job->deliver) shared->PostLocked([job] { job->deliver(*job); });
    }
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      // Withdrawn before the backend is destroyed, or an Interrupt from the GUI thread could reach
      // a dead object.
      shared->backend = nullptr;
    }
    backend.reset();  // closes the device on this thread, however long that takes
    // Comes after the device is closed, so WaitForCameraThreads covers the closing as well.
    ThreadEnded();
  }).detach();

  // Opening is simply the first job. Requests made right after construction queue up behind it and
  // need not wait for the `opened` callback.
  auto job = std::make_shared<Job>();
  job->kind = Job::kOpen;
  job->bound = bounds_.open;
  job->deliver = [this, opened = std::move(opened)](Job& j) {
    if (j.result.ok()) {
      opened_ = true;
      // A blank name from the device leaves the one the port was found with.
      if (!j.model.trimmed().isEmpty()) model_ = j.model.trimmed();
    }
    if (opened) opened(j.result);
  };
  Enqueue(job);
}

// Does not wait for the thread. It answers the queued jobs, which wakes blocked workers,
// interrupts the running call and tells the thread to end; its share of the state lives on until
// then.
CameraConnection::~CameraConnection() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->receiver = nullptr;
  shared_->stop = true;
  shared_->gone = true;
  shared_->TakeQueueLocked();
  if (shared_->running) shared_->running->cancelled = true;
  if (shared_->backend) shared_->backend->Interrupt();
  shared_->wake.notify_all();
}

bool CameraConnection::isGone() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->gone;
}

// For the GUI thread only, because it may start a timer of this object. A request made after the
// loss is still answered through the event loop, never from inside the call.
void CameraConnection::Enqueue(std::shared_ptr<Job> job) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->gone) {
      // Answered as if the device had said so, through the event loop.
      job->result = {CameraStatus::kGone, {}};
      job->finished = true;
      if (!job->waiter && job->deliver) shared_->PostLocked([job] { job->deliver(*job); });
      return;
    }
    shared_->queue.push_back(std::move(job));
    shared_->wake.notify_all();
  }
  // The timer runs only while there is something to watch; Watch stops it when idle.
  if (!watchTimer_) watchTimer_ = startTimer(int(bounds_.watch.count()));
}

void CameraConnection::timerEvent(QTimerEvent* e) {
  if (e->timerId() == watchTimer_) {
    Watch();
    return;
  }
  QObject::timerEvent(e);
}

void CameraConnection::Watch() {
  bool nowGone = false;
  bool idle = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    const auto& running = shared_->running;
    // With a bound of 10 s, say, a job that last moved 12 s ago is given up. One unanswered call
    // costs the whole connection, because the thread is stuck in it and could serve nothing else.
    if (running && !shared_->gone && Clock::now() - shared_->activeSince > running->bound) {
      // From now on the answer given here stands, and the thread discards whatever the device
      // still returns.
      running->abandoned = true;
      running->cancelled = true;
      running->result = {CameraStatus::kGone, QStringLiteral("the device did not answer")};
      running->finished = true;
      if (!running->waiter && running->deliver) shared_->PostLocked([job = running] { job->deliver(*job); });
      shared_->gone = true;
      // This also notifies `answered`, which wakes a worker blocked on the running job, so that
      // job must be marked finished before.
      for (auto& queued : shared_->TakeQueueLocked())
        if (!queued->waiter && queued->deliver) shared_->PostLocked([queued] { queued->deliver(*queued); });
      if (shared_->backend) shared_->backend->Interrupt();
      nowGone = true;
    }
    idle = shared_->gone || (!shared_->running && shared_->queue.empty());
  }
  if (idle && watchTimer_) {
    killTimer(watchTimer_);
    watchTimer_ = 0;
  }
  // Covers a loss found here as well as one noted by the device's thread or MarkGone, and signals
  // it once per connection.
  if ((nowGone || isGone()) && !goneSignalled_) {
    goneSignalled_ = true;
    // After the answers posted above, so receivers hear of every request before the loss.
    QMetaObject::invokeMethod(receiver_, [this] { Q_EMIT gone(); }, Qt::QueuedConnection);
  }
}

// Used when the port is no longer among those found: the same end as a passed bound, without
// waiting for it. Calling it again changes nothing.
void CameraConnection::MarkGone() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->gone) {
      shared_->gone = true;
      if (shared_->running) {
        shared_->running->cancelled = true;
        if (!shared_->running->finished) {
          auto running = shared_->running;
          running->abandoned = true;
          running->result = {CameraStatus::kGone, {}};
          running->finished = true;
          if (!running->waiter && running->deliver) shared_->PostLocked([running] { running->deliver(*running); });
        }
      }
      for (auto& queued : shared_->TakeQueueLocked())
        if (!queued->waiter && queued->deliver) shared_->PostLocked([queued] { queued->deliver(*queued); });
      if (shared_->backend) shared_->backend->Interrupt();
      shared_->answered.notify_all();
    }
  }
  // Called after the lock is released, because Watch locks the same mutex. It stops the timer and
  // raises the signal without waiting for the next tick.
  Watch();
}

void CameraConnection::Storages(std::function<void(const CameraResult&, const QList<CameraStorage>&)> done) {
  auto job = std::make_shared<Job>();
  job->kind = Job::kStorages;
  job->bound = bounds_.list;
  job->deliver = [done = std::move(done)](Job& j) {
    if (done) done(j.result, j.storages);
  };
  Enqueue(job);
}

void CameraConnection::List(const QStringList& folder,
                            std::function<void(const CameraResult&, const QList<CameraEntry>&)> done) {
  auto job = std::make_shared<Job>();
  job->kind = Job::kList;
  job->folder = folder;
  job->bound = bounds_.list;
  job->deliver = [done = std::move(done)](Job& j) {
    if (done) done(j.result, j.entries);
  };
  Enqueue(job);
}

uint64_t CameraConnection::Read(const QStringList& folder, const QString& name, int fd, qint64 maxBytes,
                                std::function<void(qint64)> progress, Done done) {
  // Shared by all connections, so an id names one read in the whole process.
  static std::atomic<uint64_t> nextId{1};
  auto job = std::make_shared<Job>();
  job->kind = Job::kRead;
  job->folder = folder;
  job->name = name;
  job->maxBytes = maxBytes;
  // A descriptor of its own lets the caller close its one as soon as Read returns. Both refer to
  // the same open file and share its write position.
  job->fd = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  job->bound = bounds_.readIdle;
  job->id = nextId++;
  job->progress = std::move(progress);
  job->deliver = [done = std::move(done)](Job& j) {
    // A read answered without having run, for instance because the device was lost, still holds
    // its copy here.
    j.fd.Reset();
    if (done) done(j.result);
  };
  if (!job->fd) job->result = {CameraStatus::kFailed, QStringLiteral("no file to write into")};
  const uint64_t id = job->id;
  // Never queued, yet answered through the event loop like the others, and the id returned is
  // valid.
  if (!job->result.ok()) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    job->finished = true;
    shared_->PostLocked([job] { job->deliver(*job); });
    return id;
  }
  Enqueue(job);
  return id;
}

// Sets a flag and nothing more: the read stops at its next progress report and is still answered
// once. An id that is unknown or already answered has no effect.
void CameraConnection::CancelRead(uint64_t request) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->running && shared_->running->id == request) shared_->running->cancelled = true;
  for (auto& job : shared_->queue)
    if (job->id == request) job->cancelled = true;
}

void CameraConnection::Delete(const QStringList& folder, const QString& name, Done done) {
  auto job = std::make_shared<Job>();
  job->kind = Job::kDelete;
  job->folder = folder;
  job->name = name;
  job->bound = bounds_.remove;
  job->deliver = [done = std::move(done)](Job& j) {
    if (done) done(j.result);
  };
  Enqueue(job);
}

CameraResult CameraConnection::PreviewNow(const QStringList& folder, const QString& name, const CameraAsk& ask,
                                          QByteArray& out) {
  // Blocks the calling thread. The watch that would give up a stuck device runs on the GUI thread,
  // so a call from there would hold up its own rescue.
  return WaitForPreview(shared_, this, bounds_.preview, folder, name, ask, out);
}

CameraConnection::Previewer CameraConnection::PreviewerForWorkers() {
  // Holds the shared block, so it may be called after the connection is gone and then returns
  // kGone. `self` is merely carried along and not touched on the worker thread.
  return [shared = shared_, self = this, bound = bounds_.preview](const QStringList& folder, const QString& name,
                                                                  const CameraAsk& ask, QByteArray& out) {
    return WaitForPreview(shared, self, bound, folder, name, ask, out);
  };
}

CameraResult CameraConnection::WaitForPreview(const std::shared_ptr<Shared>& shared, CameraConnection* self,
                                              std::chrono::milliseconds bound, const QStringList& folder,
                                              const QString& name, const CameraAsk& ask, QByteArray& out) {
  auto job = std::make_shared<Job>();
  job->kind = ask.what == CameraAsk::kPart ? Job::kPart : Job::kPreview;
  job->folder = folder;
  job->name = name;
  job->maxBytes = ask.maxBytes;
  // A negative offset is read as the start of the file.
  job->offset = std::max<qint64>(0, ask.offset);
  job->bound = bound;
  job->waiter = true;
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (shared->gone) return {CameraStatus::kGone, {}};
  // Does not use Enqueue, which may start the timer and so belongs to the GUI thread; this runs on
  // a worker.
  shared->queue.push_back(job);
  shared->wake.notify_all();
  // The GUI thread's watch must look at it: started from there. `self` is used only while its
  // receiver (a child of it) lives, which PostLocked sees to.
  shared->PostLocked([self] {
    if (!self->watchTimer_ && !self->isGone()) self->watchTimer_ = self->startTimer(int(self->bounds_.watch.count()));
  });
  // The watch answers a job that passes its bound; this cap only guards against a GUI thread that
  // no longer runs its loop.
  const auto cap = Clock::now() + std::chrono::minutes(5);
  // Ends on an answer, on CancelWaiting, on the loss of the device or at the cap. The mutex is
  // released while waiting, which lets the device's thread take the job.
  shared->answered.wait_until(lock, cap, [&] { return job->finished || job->cancelled || shared->gone; });
  // Looked at first, so a result that is ready is not lost when the device goes at the same
  // moment.
  if (job->finished) {
    out = job->bytes;
    return job->result;
  }
  if (shared->gone) return {CameraStatus::kGone, {}};
  // Reached after CancelWaiting, and also when the cap ran out without an answer.
  return {CameraStatus::kCancelled, {}};
}

void CameraConnection::CancelWaiting() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Only queued previews and parts are taken out. The waiter holds its own share of the job, so
  // erasing it here is fine, and a job that is already running goes on to its end.
  for (auto it = shared_->queue.begin(); it != shared_->queue.end();) {
    if ((*it)->waiter) {
      (*it)->cancelled = true;
      it = shared_->queue.erase(it);
    } else {
      ++it;
    }
  }
  shared_->answered.notify_all();
}

// ---- finding devices ----------------------------------------------------------------------------

struct CameraMonitor::Detection {
  std::mutex mutex;
  std::condition_variable wake;
  // A flag and not a count: several Rescan calls before the thread wakes lead to a single look.
  bool pending = false;
  bool running = false;
  bool stop = false;
  QObject* receiver = nullptr;
  std::shared_ptr<CameraDriver> driver;
};

CameraMonitor::CameraMonitor(std::shared_ptr<CameraDriver> driver, CameraBounds bounds, QObject* parent)
    : QObject(parent), driver_(std::move(driver)), bounds_(bounds), detection_(std::make_shared<Detection>()),
      receiver_(new QObject(this)) {
  detection_->receiver = receiver_;
  detection_->driver = driver_;
  ThreadStarted();
  std::thread([d = detection_, this] {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(d->mutex);
        d->wake.wait(lock, [&] { return d->stop || d->pending; });
        if (d->stop) break;
        // Cleared before the look and not after it, so a device plugged in meanwhile, with its
        // Rescan, brings another look.
        d->pending = false;
        d->running = true;
      }
      // Runs without the lock, so Rescan, idle and the destructor do not wait for a slow search.
      QList<CameraPort> ports = d->driver->Detect();
      std::lock_guard<std::mutex> lock(d->mutex);
      d->running = false;
      // `this` is used only on the GUI thread, and only while the receiver (its child) lives.
      if (d->receiver)
        QMetaObject::invokeMethod(d->receiver, [this, ports] { Detected(ports); }, Qt::QueuedConnection);
    }
    ThreadEnded();
  }).detach();
  Rescan();
}

// Leaves the thread to finish a running search by itself; with no receiver its result is dropped.
CameraMonitor::~CameraMonitor() {
  std::lock_guard<std::mutex> lock(detection_->mutex);
  detection_->receiver = nullptr;
  detection_->stop = true;
  detection_->wake.notify_all();
}

void CameraMonitor::Rescan() {
  std::lock_guard<std::mutex> lock(detection_->mutex);
  detection_->pending = true;
  detection_->wake.notify_all();
}

bool CameraMonitor::idle() const {
  std::lock_guard<std::mutex> lock(detection_->mutex);
  // A device still being opened counts as work, so this turns true only after its open has been
  // answered.
  return !detection_->pending && !detection_->running && opening_.isEmpty();
}

QList<CameraConnection*> CameraMonitor::devices() const { return devices_; }

// Brings the connections in line with the ports just found: those whose port is missing are marked
// gone, and ports without a live connection get one.
void CameraMonitor::Detected(const QList<CameraPort>& ports) {
  present_ = ports;
  // A plug that went is forgotten: the same device plugged again is a new plug.
  for (qsizetype i = reported_.size() - 1; i >= 0; --i)
    if (!ports.contains(reported_[i])) reported_.removeAt(i);
  const QList<CameraConnection*> known = opening_ + devices_;
  for (CameraConnection* c : known)
    if (!ports.contains(c->port())) c->MarkGone();
  for (const CameraPort& port : ports) {
    bool have = false;
    // A connection already gone does not count, so a device that returns gets a new one even while
    // the old one waits to be dropped.
    for (CameraConnection* c : known) have |= c->port() == port && !c->isGone();
    if (!have) Connect(port);
  }
  Q_EMIT looked(int(ports.size()));
}

void CameraMonitor::Connect(const CameraPort& port) {
  // The answer to the open comes through the event loop, after the connection exists.
  auto self = std::make_shared<QPointer<CameraConnection>>();
  auto opened = [this, self, port](const CameraResult& r) {
    CameraConnection* conn = self->data();
    // The connection may have been dropped between the device's answer and this call; the answer
    // is then void.
    if (!conn || !opening_.contains(conn)) return;
    opening_.removeAll(conn);
    if (r.ok()) {
      devices_ << conn;
      Q_EMIT arrived(conn);
      return;
    }
    // Each plug is reported once. Without this a busy device would bring up a message at every
    // retry.
    const bool first = !reported_.contains(port);
    if (first) reported_ << port;
    conn->deleteLater();
    if (r.status == CameraStatus::kBusy) {
      if (first) Q_EMIT busy(port.model, r.detail);
      // One timer serves all busy devices, since the rescan it triggers tries every port without a
      // connection.
      if (!retryTimer_) retryTimer_ = startTimer(kBusyRetryMs);
    } else if (first) {
      Q_EMIT failed(port.model, r.detail);
    }
  };
  // Made a child of the monitor, so connections still open are destroyed with it.
  auto* c = new CameraConnection(port, driver_, std::move(opened), bounds_, this);
  *self = c;
  opening_ << c;
  connect(c, &CameraConnection::gone, this, [this, c] { Drop(c); });
}

void CameraMonitor::Drop(CameraConnection* c) {
  const bool wasOpen = devices_.removeAll(c) > 0;
  opening_.removeAll(c);
  // Only a device announced by arrived() is announced as left. The signal comes before the
  // deletion, so its receivers can still use the pointer.
  if (wasOpen) Q_EMIT left(c);
  // Deleted later because this runs inside a signal of the connection itself.
  c->deleteLater();
}

void CameraMonitor::timerEvent(QTimerEvent* e) {
  if (e->timerId() != retryTimer_) {
    QObject::timerEvent(e);
    return;
  }
  // Fires once; a device still busy after the rescan starts it again.
  killTimer(retryTimer_);
  retryTimer_ = 0;
  Rescan();
}

// ---- names --------------------------------------------------------------------------------------

QString LocalFileName(const QString& deviceName) {
  QString name = deviceName;
  // A slash would make the name a path and a NUL would cut it short: `a/b.jpg` becomes `a_b.jpg`.
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  name.replace(QChar(0), QLatin1Char('_'));
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return QStringLiteral("_");
  // The usual limit of a file name, counted in encoded bytes and not in characters, so accented or
  // Asian names reach it sooner.
  constexpr qsizetype kMaxNameBytes = 255;
  if (EncodeFileName(name).size() <= kMaxNameBytes) return name;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // An ending of up to 16 characters with its dot survives the shortening, so the file's kind
  // stays recognizable. A longer one, or a dot in first place, is treated as part of the stem.
  QString ext = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
  QString stem = name.left(name.size() - ext.size());
  // 300 ASCII letters and `.jpg` make 304 bytes; 49 letters go, and 251 + 4 = 255 fits.
  while (!stem.isEmpty() && EncodeFileName(stem + ext).size() > kMaxNameBytes) {
    stem.chop(1);
    // Never end between the two halves of a surrogate pair.
    if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
  }
  return stem.isEmpty() ? QStringLiteral("_") + ext : stem + ext;
}

}  // namespace tarsel
