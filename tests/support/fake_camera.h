#pragma once
// A simulated PTP/MTP device behind the camera store's driver seam: storages, folders and files laid
// out by the test, and faults to order (a call that fails, is slow, hangs until interrupted, or a
// device pulled after so many bytes of a file). Thread-safe: the store calls it from its threads.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/camera_store.h"

namespace tarsel::test {

struct FakeCameraFile {
  QString name{};
  QByteArray content{};
  qint64 listedSize = -2;   // what the listing says; -2: the content's size
  qint64 modified = 1700000000;
  QByteArray preview{};     // the device's thumbnail; empty: it has none (kUnsupported)
};

class FakeCameraDevice {
 public:
  enum Op { kOpen, kStorages, kList, kPreview, kPart, kRead, kDelete, kOps };
  struct Fault {
    CameraStatus status = CameraStatus::kOk;  // answered instead of doing the call (kOk: do it)
    std::chrono::milliseconds delay{0};       // before answering
    bool hang = false;                        // until interrupted (or 10 s)
  };

  FakeCameraDevice(QString port, QString driverModel, QString model)
      : port_{std::move(port), std::move(driverModel)}, model_(std::move(model)) {}

  CameraPort port() const { return port_; }

  void AddStorage(const QString& folder, const QString& label, qint64 capacity = -1, qint64 free = -1);
  void AddFolder(const QStringList& path);  // and its parents
  void AddFile(const QStringList& folder, FakeCameraFile file);
  void RemoveStorage(const QString& folder);  // its folders and files go too
  bool HasFile(const QStringList& folder, const QString& name) const;

  void SetFault(Op op, Fault fault);
  // The next reads write this many bytes, then answer kGone (the plug pulled mid-copy).
  void PullAfterBytes(qint64 bytes);
  // Each piece of a read waits this long first.
  void SetReadPieceDelay(std::chrono::milliseconds delay, qint64 pieceBytes);
  void SetHolder(const QString& holder);
  void SetModel(const QString& model);

  int calls(Op op) const { return calls_[op].load(); }
  // The bytes all part reads have returned so far.
  qint64 partBytes() const { return partBytes_.load(); }
  bool interrupted() const { return interrupted_.load(); }
  // A hung call ends when this is called (or the store interrupts it).
  void Release();

  // Used by the fake backend.
  CameraResult Run(Op op, const std::function<CameraResult()>& body);
  CameraResult Open(QString& model);
  CameraResult Storages(QList<CameraStorage>& out);
  CameraResult List(const QStringList& folder, QList<CameraEntry>& out);
  CameraResult Preview(const QStringList& folder, const QString& name, qint64 maxBytes, QByteArray& out);
  CameraResult ReadPart(const QStringList& folder, const QString& name, qint64 offset, qint64 maxBytes, QByteArray& out);
  CameraResult Read(const QStringList& folder, const QString& name, int fd, qint64 maxBytes,
                    const std::function<bool(qint64)>& progress);
  CameraResult Delete(const QStringList& folder, const QString& name);
  void Interrupt();
  QString holder() const;

 private:
  static QString Key(const QStringList& folder) { return folder.join(QChar(0x1F)); }
  const FakeCameraFile* FindLocked(const QStringList& folder, const QString& name) const;

  CameraPort port_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  QString model_;
  QString holder_;
  QList<CameraStorage> storages_;
  std::map<QString, QStringList> folders_;                  // folder -> subfolder names, in order added
  std::map<QString, QList<FakeCameraFile>> files_;          // folder -> files
  Fault faults_[kOps];
  qint64 pullAfter_ = -1;
  std::chrono::milliseconds pieceDelay_{0};
  qint64 pieceBytes_ = 1 << 20;
  std::atomic<int> calls_[kOps] = {};
  std::atomic<bool> interrupted_{false};
  std::atomic<qint64> partBytes_{0};
  bool release_ = false;
};

class FakeCameraDriver final : public CameraDriver {
 public:
  void Plug(std::shared_ptr<FakeCameraDevice> device);
  void Pull(const std::shared_ptr<FakeCameraDevice>& device);
  int detections() const { return detections_.load(); }
  // Each look for devices takes this long (a bus that is slow to answer).
  void SetDetectDelay(std::chrono::milliseconds delay) { detectDelayMs_ = int(delay.count()); }

  QList<CameraPort> Detect() override;
  std::unique_ptr<CameraBackend> Connect(const CameraPort& port) override;
  QString Holder(const CameraPort& port) override;

 private:
  std::shared_ptr<FakeCameraDevice> Find(const CameraPort& port) const;
  mutable std::mutex mutex_;
  QList<std::shared_ptr<FakeCameraDevice>> plugged_;
  std::atomic<int> detections_{0};
  std::atomic<int> detectDelayMs_{0};
};

// Installs `driver` as the one new camera monitors use, for the object's lifetime; then an empty bus
// again, as every test starts with.
class ScopedCameraDriver {
 public:
  explicit ScopedCameraDriver(std::shared_ptr<CameraDriver> driver) { SetCameraDriverForTesting(std::move(driver)); }
  ~ScopedCameraDriver() { SetCameraDriverForTesting(std::make_shared<FakeCameraDriver>()); }
};

}  // namespace tarsel::test
