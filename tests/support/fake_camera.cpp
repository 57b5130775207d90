/*
 * Plays a camera in memory, with storages, folders and files that a test sets up and faults it can
 * switch on. Camera operations pass through Run, which counts the call, applies the fault set for
 * that operation and only then does the work. FakeBackend forwards the backend interface to a
 * shared device, and FakeCameraDriver hands out such backends for the devices plugged in at the
 * moment. The device's contents and settings are guarded by its mutex, which is let go during
 * delays and while file data is written, so a test can step in from another thread.
 */
#include "tests/support/fake_camera.h"

#include <unistd.h>

#include <thread>

namespace tarsel::test {

void FakeCameraDevice::AddStorage(const QString& folder, const QString& label, qint64 capacity, qint64 free) {
  std::lock_guard<std::mutex> lock(mutex_);
  storages_ << CameraStorage{folder, label, capacity, free};
  QStringList& root = folders_[Key({})];
  if (!root.contains(folder)) root << folder;
  // Creates an empty folder list, without which List would report the storage's folder as missing.
  folders_[Key({folder})];
}

// Creates each level on the way: for A/B it lists A in the root, then B in A, and gives both an
// entry of their own. Levels that exist are kept and not listed twice.
void FakeCameraDevice::AddFolder(const QStringList& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (qsizetype i = 0; i < path.size(); ++i) {
    QStringList& parent = folders_[Key(path.mid(0, i))];
    if (!parent.contains(path[i])) parent << path[i];
    folders_[Key(path.mid(0, i + 1))];
  }
}

void FakeCameraDevice::AddFile(const QStringList& folder, FakeCameraFile file) {
  // Must come before the lock, because AddFolder takes the same mutex and std::mutex cannot be
  // locked twice by one thread.
  AddFolder(folder);
  std::lock_guard<std::mutex> lock(mutex_);
  files_[Key(folder)] << std::move(file);
}

void FakeCameraDevice::RemoveStorage(const QString& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs backwards so that removing an item does not shift those still to be checked.
  for (qsizetype i = storages_.size() - 1; i >= 0; --i)
    if (storages_[i].folder == folder) storages_.removeAt(i);
  folders_[Key({})].removeAll(folder);
  const QString prefix = Key({folder});
  // Drops the storage's folder and everything below it. The 0x1F after the prefix keeps keys that
  // merely begin with the same letters.
  for (auto it = folders_.begin(); it != folders_.end();)
    it = it->first == prefix || it->first.startsWith(prefix + QChar(0x1F)) ? folders_.erase(it) : std::next(it);
  for (auto it = files_.begin(); it != files_.end();)
    it = it->first == prefix || it->first.startsWith(prefix + QChar(0x1F)) ? files_.erase(it) : std::next(it);
}

bool FakeCameraDevice::HasFile(const QStringList& folder, const QString& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindLocked(folder, name) != nullptr;
}

// The caller must hold the mutex, and the pointer is good only while it does, since it points into
// the stored list. Of several files with one name the first is found.
const FakeCameraFile* FakeCameraDevice::FindLocked(const QStringList& folder, const QString& name) const {
  const auto it = files_.find(Key(folder));
  if (it == files_.end()) return nullptr;
  for (const FakeCameraFile& f : it->second)
    if (f.name == name) return &f;
  return nullptr;
}

// The fault applies to every later call of this operation until another one is set; Run does not
// clear it.
void FakeCameraDevice::SetFault(Op op, Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[op] = fault;
}

// Read compares this with the bytes it has written; a negative value turns the pull off.
void FakeCameraDevice::PullAfterBytes(qint64 bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  pullAfter_ = bytes;
}

// The piece size must be above zero, as Read advances by no more than this each turn.
void FakeCameraDevice::SetReadPieceDelay(std::chrono::milliseconds delay, qint64 pieceBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  pieceDelay_ = delay;
  pieceBytes_ = pieceBytes;
}

void FakeCameraDevice::SetHolder(const QString& holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  holder_ = holder;
}

void FakeCameraDevice::SetModel(const QString& model) {
  std::lock_guard<std::mutex> lock(mutex_);
  model_ = model;
}

QString FakeCameraDevice::holder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holder_;
}

// The flag stays set until the next Open, so a hang that begins after the release ends at once.
void FakeCameraDevice::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  release_ = true;
  released_.notify_all();
}

// The flag stops a Read between two pieces, and Release wakes a call that hangs.
void FakeCameraDevice::Interrupt() {
  interrupted_ = true;
  Release();
}

// Faults act in a fixed order: delay, hang, error status, and the body only if none of them ended
// the call. Calls that fail are counted too. The body runs without the lock and takes it itself.
CameraResult FakeCameraDevice::Run(Op op, const std::function<CameraResult()>& body) {
  ++calls_[op];
  Fault fault;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fault = faults_[op];
  }
  if (fault.delay.count() > 0) std::this_thread::sleep_for(fault.delay);
  if (fault.hang) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting gives the mutex back, so Release can get in. After ten seconds the call ends even
    // without it, with the same result.
    released_.wait_for(lock, std::chrono::seconds(10), [&] { return release_; });
    return {CameraStatus::kGone, QStringLiteral("hung")};
  }
  if (fault.status != CameraStatus::kOk) return {fault.status, {}};
  return body();
}

CameraResult FakeCameraDevice::Open(QString& model) {
  {
    // A new connection: what interrupted the last one is over.
    std::lock_guard<std::mutex> lock(mutex_);
    // Done before Run, so that a hang set for Open itself waits for a release made after this
    // point.
    interrupted_ = false;
    release_ = false;
  }
  return Run(kOpen, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    model = model_;
    return CameraResult{};
  });
}

CameraResult FakeCameraDevice::Storages(QList<CameraStorage>& out) {
  return Run(kStorages, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    out = storages_;
    return CameraResult{};
  });
}

CameraResult FakeCameraDevice::List(const QStringList& folder, QList<CameraEntry>& out) {
  return Run(kList, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = folders_.find(Key(folder));
    if (it == folders_.end()) return CameraResult{CameraStatus::kMissing, QStringLiteral("no such folder")};
    // Adds to out without clearing it, folders first; a folder has size -1.
    for (const QString& name : it->second) out << CameraEntry{name, true, -1, 0};
    const auto files = files_.find(Key(folder));
    if (files != files_.end())
      for (const FakeCameraFile& f : files->second)
        out << CameraEntry{f.name, false, f.listedSize == -2 ? f.content.size() : f.listedSize, f.modified};
    return CameraResult{};
  });
}

CameraResult FakeCameraDevice::Preview(const QStringList& folder, const QString& name, qint64 maxBytes,
                                       QByteArray& out) {
  return Run(kPreview, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    const FakeCameraFile* f = FindLocked(folder, name);
    if (!f) return CameraResult{CameraStatus::kMissing, {}};
    if (f->preview.isEmpty()) return CameraResult{CameraStatus::kUnsupported, {}};
    if (f->preview.size() > maxBytes) return CameraResult{CameraStatus::kTooLarge, {}};
    out = f->preview;
    return CameraResult{};
  });
}

CameraResult FakeCameraDevice::ReadPart(const QStringList& folder, const QString& name, qint64 offset, qint64 maxBytes,
                                        QByteArray& out) {
  return Run(kPart, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    const FakeCameraFile* f = FindLocked(folder, name);
    if (!f) return CameraResult{CameraStatus::kMissing, {}};
    // An offset at or past the end gives no bytes but still succeeds. With 100 bytes of content,
    // offset 90 and maxBytes 50 return 10.
    out = offset < f->content.size() ? f->content.mid(offset, maxBytes) : QByteArray();
    partBytes_ += out.size();
    return CameraResult{};
  });
}

CameraResult FakeCameraDevice::Read(const QStringList& folder, const QString& name, int fd, qint64 maxBytes,
                                    const std::function<bool(qint64)>& progress) {
  return Run(kRead, [&] {
    QByteArray content;
    qint64 pullAfter;
    std::chrono::milliseconds delay;
    qint64 piece;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const FakeCameraFile* f = FindLocked(folder, name);
      if (!f) return CameraResult{CameraStatus::kMissing, {}};
      // Content and settings are copied under the lock, so the slow loop below runs without it and
      // later changes affect only the next Read.
      content = f->content;
      pullAfter = pullAfter_;
      delay = pieceDelay_;
      piece = pieceBytes_;
    }
    qint64 written = 0;
    while (written < content.size()) {
      if (interrupted_) return CameraResult{CameraStatus::kCancelled, {}};
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      qint64 n = std::min(piece, content.size() - written);
      // Cuts the last piece to end exactly at the pull. With pieces of 400 and a pull at 1000, the
      // writes are 400, 400 and 200, and then the camera is gone.
      if (pullAfter >= 0 && written + n > pullAfter) n = pullAfter - written;
      // Checked before writing, so the descriptor never gets more than maxBytes; earlier pieces
      // stay written.
      if (written + n > maxBytes) return CameraResult{CameraStatus::kTooLarge, {}};
      if (n > 0 && ::write(fd, content.constData() + written, size_t(n)) != n)
        return CameraResult{CameraStatus::kFailed, QStringLiteral("write")};
      written += n;
      if (pullAfter >= 0 && written >= pullAfter) return CameraResult{CameraStatus::kGone, QStringLiteral("pulled")};
      if (!progress(written)) return CameraResult{CameraStatus::kCancelled, {}};
    }
    return CameraResult{};
  });
}

CameraResult FakeCameraDevice::Delete(const QStringList& folder, const QString& name) {
  return Run(kDelete, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(Key(folder));
    if (it == files_.end()) return CameraResult{CameraStatus::kMissing, {}};
    for (qsizetype i = 0; i < it->second.size(); ++i) {
      if (it->second[i].name == name) {
        // Only the first file of that name goes, and the loop ends here because the removal shifts
        // the rest.
        it->second.removeAt(i);
        return CameraResult{};
      }
    }
    return CameraResult{CameraStatus::kMissing, {}};
  });
}

namespace {

// Shares ownership of the device, so an open connection keeps working on it after the driver has
// dropped it.
class FakeBackend final : public CameraBackend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeCameraDevice> device) : device_(std::move(device)) {}
  CameraResult Open(QString& model) override { return device_->Open(model); }
  CameraResult Storages(QList<CameraStorage>& out) override { return device_->Storages(out); }
  CameraResult List(const QStringList& folder, QList<CameraEntry>& out) override { return device_->List(folder, out); }
  CameraResult Preview(const QStringList& folder, const QString& name, qint64 maxBytes, QByteArray& out) override {
    return device_->Preview(folder, name, maxBytes, out);
  }
  CameraResult ReadPart(const QStringList& folder, const QString& name, qint64 offset, qint64 maxBytes,
                        QByteArray& out) override {
    return device_->ReadPart(folder, name, offset, maxBytes, out);
  }
  CameraResult Read(const QStringList& folder, const QString& name, int fd, qint64 maxBytes,
                    const std::function<bool(qint64)>& progress) override {
    return device_->Read(folder, name, fd, maxBytes, progress);
  }
  CameraResult Delete(const QStringList& folder, const QString& name) override { return device_->Delete(folder, name); }
  void Interrupt() override { device_->Interrupt(); }

 private:
  std::shared_ptr<FakeCameraDevice> device_;
};

}  // namespace

void FakeCameraDriver::Plug(std::shared_ptr<FakeCameraDevice> device) {
  std::lock_guard<std::mutex> lock(mutex_);
  plugged_ << std::move(device);
}

// Only stops the device from being detected and connected; backends already handed out are not
// interrupted.
void FakeCameraDriver::Pull(const std::shared_ptr<FakeCameraDevice>& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  plugged_.removeAll(device);
}

QList<CameraPort> FakeCameraDriver::Detect() {
  ++detections_;
  // Sleeps before taking the lock, so devices can be plugged or pulled during a slow detection.
  if (const int ms = detectDelayMs_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::lock_guard<std::mutex> lock(mutex_);
  QList<CameraPort> ports;
  for (const auto& d : plugged_) ports << d->port();
  return ports;
}

std::shared_ptr<FakeCameraDevice> FakeCameraDriver::Find(const CameraPort& port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& d : plugged_)
    if (d->port() == port) return d;
  return nullptr;
}

// Gives null when no plugged device has this port, for instance after a pull. The device is not
// opened here.
std::unique_ptr<CameraBackend> FakeCameraDriver::Connect(const CameraPort& port) {
  auto device = Find(port);
  if (!device) return nullptr;
  return std::make_unique<FakeBackend>(device);
}

QString FakeCameraDriver::Holder(const CameraPort& port) {
  auto device = Find(port);
  return device ? device->holder() : QString();
}

}  // namespace tarsel::test
