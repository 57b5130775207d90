#pragma once
// Cameras and phones that speak PTP or MTP over USB, as stores of files beside the file system: the
// devices attached, their storages, folders and files (with sizes and times), a file's preview (the
// device's own thumbnail), the whole file, and deleting a file.
//
// Threads. Every call to a device is made on a thread of that device's own, one call at a time in
// the order asked; looking for devices runs on one more thread. The GUI thread only queues requests
// and hears the answers through its event loop, never inside the call that asked. Every request has
// a bound: a device that has not answered within it is taken for pulled (every request still
// waiting is answered kGone at once and the connection says gone()), whatever it does afterwards.
//
// Names. A device's names are its own: they may hold '/' or bytes that are not UTF-8 (kept as
// DecodeFileName keeps them). Folders are given as the list of their names from the device's root,
// never as one joined text, so such a name stays one name. LocalFileName makes a name safe to use
// inside a folder of the file system.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tarsel {

enum class CameraStatus {
  kOk,
  kGone,         // pulled, or stopped answering
  kBusy,         // another program holds the device
  kMissing,      // no such file, folder or storage (any more)
  kUnsupported,  // the device cannot do this
  kTooLarge,     // more than the caller allowed
  kCancelled,    // the caller stopped it
  kFailed,       // the device refused or the data was bad
};

struct CameraResult {
  CameraStatus status = CameraStatus::kOk;
  QString detail;  // what the device or the system said, for the message the user sees
  bool ok() const { return status == CameraStatus::kOk; }
};

// One storage of a device (a phone's internal memory, a camera's card): its folder below the root.
struct CameraStorage {
  QString folder;       // "store_00010001"
  QString label;        // the device's description of it ("Internal shared storage"); may be empty
  qint64 capacity = -1;  // bytes; -1 when the device does not say
  qint64 free = -1;
};

struct CameraEntry {
  QString name;
  bool folder = false;
  qint64 size = -1;      // bytes; -1 when the device does not say
  qint64 modified = 0;   // seconds since 1970 (UTC); 0 when the device does not say
};

// A device as the detection found it: where it is plugged in and what its driver calls it.
struct CameraPort {
  QString port;   // "usb:001,005": one plug of one device
  QString model;  // the driver's name for it before it is opened ("USB PTP Class Camera")
  bool operator==(const CameraPort&) const = default;
};

// One device, called only on its own thread. The product's is libgphoto2's; tests put a fake here.
class CameraBackend {
 public:
  virtual ~CameraBackend() = default;
  // Connects. On success `model` is the name the device gives itself ("Pixel 7").
  virtual CameraResult Open(QString& model) = 0;
  virtual CameraResult Storages(QList<CameraStorage>& out) = 0;
  // The folders and files of `folder` (names from the root; empty: the root, which holds the storages).
  virtual CameraResult List(const QStringList& folder, QList<CameraEntry>& out) = 0;
  // The device's own small picture of the file, at most `maxBytes`.
  virtual CameraResult Preview(const QStringList& folder, const QString& name, qint64 maxBytes, QByteArray& out) = 0;
  // At most `maxBytes` of the file from `offset` (fewer at its end, none past it; kUnsupported when
  // the device cannot read part of a file).
  virtual CameraResult ReadPart(const QStringList& folder, const QString& name, qint64 offset, qint64 maxBytes,
                                QByteArray& out) = 0;
  // Writes the whole file into `fd` from its current position. `progress` is called with the bytes
  // written so far; false from it cancels. More than `maxBytes` is kTooLarge.
  virtual CameraResult Read(const QStringList& folder, const QString& name, int fd, qint64 maxBytes,
                            const std::function<bool(qint64 written)>& progress) = 0;
  virtual CameraResult Delete(const QStringList& folder, const QString& name) = 0;
  // From any thread: the call running now should end as soon as it can.
  virtual void Interrupt() {}
};

// Finds devices and connects to them.
class CameraDriver {
 public:
  virtual ~CameraDriver() = default;
  // The PTP and MTP devices attached now, as the driver's own list of devices recognises them.
  // Called on the detection thread.
  virtual QList<CameraPort> Detect() = 0;
  // A backend for the device (not yet opened). Called on the device's thread.
  virtual std::unique_ptr<CameraBackend> Connect(const CameraPort& port) = 0;
  // The program that holds the device open, as the user knows it ("gvfsd-mtp"); empty when unknown.
  virtual QString Holder(const CameraPort& port) { return {}; }
};

// The product's driver: libgphoto2.
std::shared_ptr<CameraDriver> GphotoCameraDriver();
// The driver new monitors use: libgphoto2 unless a test set another (nullptr restores it).
std::shared_ptr<CameraDriver> CurrentCameraDriver();
void SetCameraDriverForTesting(std::shared_ptr<CameraDriver> driver);

// What a worker thread asks of a file: the device's own small picture of it, or some of its bytes.
struct CameraAsk {
  enum What { kPreview, kPart };
  What what = kPreview;
  qint64 offset = 0;    // kPart: from where in the file
  qint64 maxBytes = 0;  // at most this many bytes (a preview larger than that is kTooLarge)
};

// How long each kind of request may take before the device is taken for pulled. A read is bounded by
// the time without a byte arriving, not by its length.
struct CameraBounds {
  std::chrono::milliseconds open{20000};
  std::chrono::milliseconds list{60000};
  std::chrono::milliseconds preview{10000};
  std::chrono::milliseconds readIdle{15000};
  std::chrono::milliseconds remove{15000};
  // How often the GUI thread looks at the running request.
  std::chrono::milliseconds watch{250};
};

// One opened device. Lives on the GUI thread; its requests are answered there.
class CameraConnection : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(const CameraResult&)>;

  // Starts the device's thread, which connects and opens the device; `opened` hears how that went.
  CameraConnection(CameraPort port, std::shared_ptr<CameraDriver> driver, Done opened, CameraBounds bounds = {},
                   QObject* parent = nullptr);
  // Never waits: a call still running on the device's thread ends there alone, and nobody hears of it.
  ~CameraConnection() override;

  const CameraPort& port() const { return port_; }
  // The name the device gives itself once opened; the driver's name before.
  QString model() const { return model_; }
  bool isOpen() const { return opened_; }
  bool isGone() const;

  void Storages(std::function<void(const CameraResult&, const QList<CameraStorage>&)> done);
  void List(const QStringList& folder, std::function<void(const CameraResult&, const QList<CameraEntry>&)> done);
  // Reads the whole file into `fd` (the connection keeps a duplicate of it until the read ends).
  // `progress` hears the bytes written so far, on the GUI thread. Returns the request's number for
  // CancelRead.
  uint64_t Read(const QStringList& folder, const QString& name, int fd, qint64 maxBytes,
                std::function<void(qint64 written)> progress, Done done);
  void CancelRead(uint64_t request);
  void Delete(const QStringList& folder, const QString& name, Done done);

  // For worker threads, never the GUI thread: the device's preview of the file or a part of it, as
  // `ask` says, waiting at most for the queue ahead and the preview's bound. kCancelled when
  // CancelWaiting() was called meanwhile.
  CameraResult PreviewNow(const QStringList& folder, const QString& name, const CameraAsk& ask, QByteArray& out);
  // PreviewNow for a worker thread that may still call it after the connection is gone (it then
  // answers kGone).
  using Previewer =
      std::function<CameraResult(const QStringList& folder, const QString& name, const CameraAsk& ask, QByteArray& out)>;
  Previewer PreviewerForWorkers();
  // Answers every PreviewNow still queued with kCancelled (the grid left the folder).
  void CancelWaiting();

  // Takes the device for pulled now (its plug was seen to go): as when a request passes its bound.
  void MarkGone();

 Q_SIGNALS:
  // Once: the device was pulled or stopped answering. Every request from now on is answered kGone.
  void gone();

 private:
  struct Shared;
  struct Job;
  static void RunJob(CameraBackend& backend, Job& job, Shared& shared);
  static CameraResult WaitForPreview(const std::shared_ptr<Shared>& shared, CameraConnection* self,
                                     std::chrono::milliseconds bound, const QStringList& folder, const QString& name,
                                     const CameraAsk& ask, QByteArray& out);
  void Enqueue(std::shared_ptr<Job> job);
  void Watch();

  CameraPort port_;
  QString model_;
  bool opened_ = false;
  bool goneSignalled_ = false;
  CameraBounds bounds_;
  std::shared_ptr<Shared> shared_;
  QObject* receiver_ = nullptr;  // answers are delivered to it, so none arrives once it is gone
  int watchTimer_ = 0;

 protected:
  void timerEvent(QTimerEvent* e) override;
};

// The devices attached: looked for at start and whenever Rescan() is called (the DSC view calls it
// on every USB device event), each one opened on its own connection. A device another program holds
// is tried again every kBusyRetryMs until it opens or goes, and reported once per plug.
class CameraMonitor : public QObject {
  Q_OBJECT
 public:
  static constexpr int kBusyRetryMs = 3000;

  explicit CameraMonitor(std::shared_ptr<CameraDriver> driver = CurrentCameraDriver(), CameraBounds bounds = {},
                         QObject* parent = nullptr);
  ~CameraMonitor() override;

  // Looks for devices again, off the GUI thread. Calls made while a look runs make one more look.
  void Rescan();
  // The opened devices, in the order they opened.
  QList<CameraConnection*> devices() const;
  // True when no look is running or asked for.
  bool idle() const;

 Q_SIGNALS:
  void arrived(tarsel::CameraConnection* device);
  // The device was pulled or stopped answering; it is deleted later, after this returns.
  void left(tarsel::CameraConnection* device);
  // Once per plug: the device cannot be opened because `holder` (a program's name, empty when not
  // known) holds it. `model` is the driver's name for it.
  void busy(const QString& model, const QString& holder);
  // Once per plug: the device could not be opened for another reason.
  void failed(const QString& model, const QString& detail);
  // A look has ended and found `present` phones and cameras plugged in (opened, still opening, or
  // not to be opened); those that open are announced by arrived() later.
  void looked(int present);

 private:
  struct Detection;
  void Detected(const QList<CameraPort>& ports);
  void Connect(const CameraPort& port);
  void Drop(CameraConnection* c);

  std::shared_ptr<CameraDriver> driver_;
  CameraBounds bounds_;
  std::shared_ptr<Detection> detection_;
  QObject* receiver_ = nullptr;
  QList<CameraConnection*> opening_;
  QList<CameraConnection*> devices_;
  QList<CameraPort> reported_;  // ports whose failure to open was reported during this plug
  QList<CameraPort> present_;   // what the last look found
  int retryTimer_ = 0;

 protected:
  void timerEvent(QTimerEvent* e) override;
};

// A name the device gave, made safe as the name of a file in a folder of the file system: '/' and
// NUL become '_', the names "." and ".." and an empty name become "_", and a name longer than the
// file system allows (255 bytes) is shortened before its extension. Bytes that are not UTF-8 stay.
QString LocalFileName(const QString& deviceName);

// Waits at most `bound` for the threads of connections and monitors that are gone to end (at exit,
// so that no call to a device outlives the program's own clean-up). False when some still run.
bool WaitForCameraThreads(std::chrono::milliseconds bound);

}  // namespace tarsel
