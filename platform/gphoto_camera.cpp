// The camera store's driver over libgphoto2: detection by libgphoto2's own list of devices (its
// camera libraries' USB ids and the PTP class), and one opened Camera per device.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <QDateTime>
#include <atomic>
#include <mutex>

#include "platform/camera_store.h"
#include "platform/gphoto_ptr.h"
#include "platform/native_file.h"
#include "platform/unique_fd.h"
#include "platform/usb_holder.h"

namespace tarsel {
namespace {

// Loading the camera libraries and their lists is not safe from two threads at once, and costs
// about a tenth of a second: done once, under this lock, which also guards every camera's opening.
std::mutex& LibraryMutex() {
  // Built on first use and kept for the whole process; Open and Detect both take it, so each waits
  // while the other runs.
  static std::mutex m;
  return m;
}

// libgphoto2's own log, written to the file TARSEL_GPHOTO_LOG names (for finding out what a device
// answered); nothing without it.
void StartLibraryLog() {
  // A plain bool is enough because Abilities() calls this with the lock held.
  static bool started = false;
  if (started) return;
  started = true;
  const QByteArray path = qgetenv("TARSEL_GPHOTO_LOG");
  if (path.isEmpty()) return;
  // Appends, so the output of earlier runs stays, and closes on exec, so child processes do not
  // inherit it. It stays open because the log function below is not removed again.
  static std::FILE* log = std::fopen(path.constData(), "ae");
  if (!log) return;
  gp_log_add_func(
      GP_LOG_DEBUG,
      [](GPLogLevel, const char* domain, const char* text, void*) {
        // Null is replaced because printing it through %s is undefined; flushing each line keeps
        // the last ones if the process dies.
        std::fprintf(log, "%s: %s\n", domain ? domain : "", text ? text : "");
        std::fflush(log);
      },
      nullptr);
}

// Under LibraryMutex(): the abilities of every camera library, loaded on first use.
CameraAbilitiesList* Abilities(GPContext* context) {
  static GpAbilitiesListPtr list;
  // Remembers the attempt, not its success: after a failed load every later call returns null
  // without trying again.
  static bool tried = false;
  if (!tried) {
    tried = true;
    StartLibraryLog();
    CameraAbilitiesList* l = nullptr;
    if (gp_abilities_list_new(&l) == GP_OK) {
      list.reset(l);
      // A list that failed to load is dropped, so callers see null instead of a partly filled
      // list.
      if (gp_abilities_list_load(l, context) < GP_OK) list.reset();
    }
  }
  return list.get();
}

// Under LibraryMutex(): the ports as they are now (each plugged USB device is a port of its own).
GpPortInfoListPtr LoadPorts() {
  // Loaded afresh for each caller, so a device plugged in or out since the last call is seen. Null
  // when the list cannot be made or loaded.
  GPPortInfoList* l = nullptr;
  if (gp_port_info_list_new(&l) != GP_OK) return {};
  GpPortInfoListPtr list(l);
  if (gp_port_info_list_load(l) < GP_OK) return {};
  return list;
}

// Anything from GP_OK up is success, since some calls return a count or an index. The text is the
// library's own wording, kept for every failure but a busy device.
CameraResult ResultOf(int code) {
  if (code >= GP_OK) return {};
  const QString text = QString::fromUtf8(gp_result_as_string(code));
  switch (code) {
    case GP_ERROR_IO_USB_CLAIM:
      return {CameraStatus::kBusy, {}};
    // A failed transfer or a timeout counts as the device being gone, which makes List() give up
    // the whole listing instead of moving on to the next file.
    case GP_ERROR_IO:
    case GP_ERROR_IO_INIT:
    case GP_ERROR_IO_READ:
    case GP_ERROR_IO_WRITE:
    case GP_ERROR_IO_UPDATE:
    case GP_ERROR_IO_USB_CLEAR_HALT:
    case GP_ERROR_IO_USB_FIND:
    case GP_ERROR_TIMEOUT:
    case GP_ERROR_UNKNOWN_PORT:
      return {CameraStatus::kGone, text};
    case GP_ERROR_FILE_NOT_FOUND:
    case GP_ERROR_DIRECTORY_NOT_FOUND:
      return {CameraStatus::kMissing, text};
    case GP_ERROR_NOT_SUPPORTED:
      return {CameraStatus::kUnsupported, text};
    case GP_ERROR_CANCEL:
      return {CameraStatus::kCancelled, text};
    default:
      return {CameraStatus::kFailed, text};
  }
}

// The device's path of a folder; empty (and false) when a name in it holds the separator, which no
// path of the driver can carry.
bool FolderPath(const QStringList& folder, QByteArray& path) {
  // An empty list gives "/", and {"store", "DCIM"} gives "/store/DCIM": the slash is added only
  // when the path does not already end in one, as the root does.
  path = "/";
  for (const QString& name : folder) {
    const QByteArray bytes = EncodeFileName(name);
    // A NUL would cut the path short, because the driver receives it as a C string, and the call
    // would then act on another folder.
    if (bytes.isEmpty() || bytes.contains('/') || bytes.contains('\0')) return false;
    if (!path.endsWith('/')) path += '/';
    path += bytes;
  }
  return true;
}

// For the last part of a path, passed to the driver apart from its folder. An empty name or one
// with a NUL is refused, for it would reach the driver as another name.
bool NameBytes(const QString& name, QByteArray& bytes) {
  bytes = EncodeFileName(name);
  return !bytes.isEmpty() && !bytes.contains('\0');
}

// Returned before the device is asked anything, when FolderPath() or NameBytes() refuses a name.
const CameraResult kBadPath{CameraStatus::kUnsupported, QStringLiteral("the device's name cannot be used in a path")};

// One device's connection. Open() must succeed first: until then camera_ is null and the other
// operations answer kGone. Calls to the driver share one context, through which a running call
// learns that it should stop.
class GphotoBackend final : public CameraBackend {
 public:
  explicit GphotoBackend(CameraPort port) : port_(std::move(port)) {
    context_.reset(gp_context_new());
    if (context_) {
      // The library calls this during long operations to ask whether to go on. It holds a bare
      // pointer to this object, which therefore must stay at one address while the context lives.
      gp_context_set_cancel_func(
          context_.get(),
          [](GPContext*, void* data) {
            auto* self = static_cast<GphotoBackend*>(data);
            return self->interrupted_ || self->cancelRead_ ? GP_CONTEXT_FEEDBACK_CANCEL : GP_CONTEXT_FEEDBACK_OK;
          },
          this);
    }
  }
  // Done in the body, so the camera closes while the context and the flags its cancel function
  // reads are still alive.
  ~GphotoBackend() override {
    // Closed here, on the device's own thread.
    camera_.reset();
  }

  // Sets the driver's abilities, then the port, then initialises, all under the library lock. The
  // camera stays in a local owner until every step has worked, so an early return releases it and
  // leaves camera_ as it was.
  CameraResult Open(QString& model) override {
    if (!context_) return {CameraStatus::kFailed, QStringLiteral("no context")};
    std::lock_guard<std::mutex> lock(LibraryMutex());
    Camera* c = nullptr;
    if (int r = gp_camera_new(&c); r < GP_OK) return ResultOf(r);
    GpCameraPtr camera(c);
    CameraAbilitiesList* abilities = Abilities(context_.get());
    if (!abilities) return {CameraStatus::kFailed, QStringLiteral("libgphoto2 found no camera libraries")};
    const QByteArray modelName = port_.model.toUtf8();
    const int index = gp_abilities_list_lookup_model(abilities, modelName.constData());
    if (index < GP_OK) return ResultOf(index);
    CameraAbilities a;
    if (int r = gp_abilities_list_get_abilities(abilities, index, &a); r < GP_OK) return ResultOf(r);
    if (int r = gp_camera_set_abilities(camera.get(), a); r < GP_OK) return ResultOf(r);
    GpPortInfoListPtr ports = LoadPorts();
    if (!ports) return {CameraStatus::kFailed, QStringLiteral("libgphoto2 found no ports")};
    const QByteArray path = port_.port.toUtf8();
    // Looked up among the ports as they are now, not as they were at detection, so a device
    // unplugged in between is reported as gone.
    const int p = gp_port_info_list_lookup_path(ports.get(), path.constData());
    if (p < GP_OK) return {CameraStatus::kGone, QStringLiteral("the device is no longer plugged in")};
    GPPortInfo info;
    if (int r = gp_port_info_list_get_info(ports.get(), p, &info); r < GP_OK) return ResultOf(r);
    if (int r = gp_camera_set_port_info(camera.get(), info); r < GP_OK) return ResultOf(r);
    if (int r = gp_camera_init(camera.get(), context_.get()); r < GP_OK) return ResultOf(r);
    camera_ = std::move(camera);
    // Asks the opened device, so it has to come after camera_ is set.
    model = DeviceModel();
    return {};
  }

  CameraResult Storages(QList<CameraStorage>& out) override {
    if (!camera_) return {CameraStatus::kGone, {}};
    CameraStorageInformation* raw = nullptr;
    int n = 0;
    const int r = gp_camera_get_storageinfo(camera_.get(), &raw, &n, context_.get());
    // Takes ownership before the result is checked, so an array handed over along with an error is
    // freed too.
    GpStorageInfoPtr infos(raw);
    if (r < GP_OK) return ResultOf(r);
    for (int i = 0; i < n; ++i) {
      const CameraStorageInformation& s = infos.get()[i];
      CameraStorage storage;
      // The fields bits say which members the device filled in. A base of "/store" becomes
      // "store"; a missing base counts as the root and becomes an empty folder.
      QByteArray base = (s.fields & GP_STORAGEINFO_BASE) ? QByteArray(s.basedir) : QByteArray("/");
      while (base.startsWith('/')) base.remove(0, 1);
      storage.folder = DecodeFileName(base);
      // The description is preferred; the label is used when the description is absent or blank.
      if (s.fields & GP_STORAGEINFO_DESCRIPTION) storage.label = QString::fromUtf8(s.description).trimmed();
      if (storage.label.isEmpty() && (s.fields & GP_STORAGEINFO_LABEL))
        storage.label = QString::fromUtf8(s.label).trimmed();
      // Kilobytes to bytes, widened first so the product does not overflow 32 bits: 8000000
      // becomes 8192000000. Without its bit the member keeps its default.
      if (s.fields & GP_STORAGEINFO_MAXCAPACITY) storage.capacity = qint64(s.capacitykbytes) * 1024;
      if (s.fields & GP_STORAGEINFO_FREESPACEKBYTES) storage.free = qint64(s.freekbytes) * 1024;
      out << storage;
    }
    return {};
  }

  // Appends the folders first, then the files. On a failure or a cancel part way, the entries
  // found so far remain in `out`, so the status has to be looked at before using them.
  CameraResult List(const QStringList& folder, QList<CameraEntry>& out) override {
    if (!camera_) return {CameraStatus::kGone, {}};
    QByteArray path;
    if (!FolderPath(folder, path)) return kBadPath;
    GpListPtr folders = NewGpList(), files = NewGpList();
    if (!folders || !files) return {CameraStatus::kFailed, QStringLiteral("out of memory")};
    if (int r = gp_camera_folder_list_folders(camera_.get(), path.constData(), folders.get(), context_.get()); r < GP_OK)
      return ResultOf(r);
    if (int r = gp_camera_folder_list_files(camera_.get(), path.constData(), files.get(), context_.get()); r < GP_OK)
      return ResultOf(r);
    for (int i = 0, n = gp_list_count(folders.get()); i < n; ++i) {
      const char* name = nullptr;
      if (gp_list_get_name(folders.get(), i, &name) < GP_OK || !name) continue;
      CameraEntry e;
      e.name = DecodeFileName(QByteArray(name));
      e.folder = true;
      out << e;
    }
    for (int i = 0, n = gp_list_count(files.get()); i < n; ++i) {
      // Each file costs its own information request, so a large folder can take long; checking
      // here ends it between two files.
      if (interrupted_) return {CameraStatus::kCancelled, {}};
      const char* name = nullptr;
      if (gp_list_get_name(files.get(), i, &name) < GP_OK || !name) continue;
      CameraEntry e;
      e.name = DecodeFileName(QByteArray(name));
      CameraFileInfo info{};
      const int r = gp_camera_file_get_info(camera_.get(), path.constData(), name, &info, context_.get());
      // Only a lost device or a cancel ends the listing. After any other error the file is still
      // listed, without size and time.
      if (r < GP_OK) {
        const CameraResult failure = ResultOf(r);
        if (failure.status == CameraStatus::kGone || failure.status == CameraStatus::kCancelled) return failure;
      } else {
        if (info.file.fields & GP_FILE_INFO_SIZE) e.size = qint64(info.file.size);
        if (info.file.fields & GP_FILE_INFO_MTIME) e.modified = qint64(info.file.mtime);
      }
      out << e;
    }
    return {};
  }

  CameraResult Preview(const QStringList& folder, const QString& name, qint64 maxBytes, QByteArray& out) override {
    return Fetch(folder, name, GP_FILE_TYPE_PREVIEW, maxBytes, out);
  }

  // Reads at most maxBytes from `offset`, negative values counting as 0. A device that cannot read
  // parts gives kUnsupported here; there is no fall back to the whole file as in Read().
  CameraResult ReadPart(const QStringList& folder, const QString& name, qint64 offset, qint64 maxBytes,
                        QByteArray& out) override {
    if (!camera_) return {CameraStatus::kGone, {}};
    QByteArray path, file;
    if (!FolderPath(folder, path) || !NameBytes(name, file)) return kBadPath;
    out.resize(qsizetype(std::max<qint64>(0, maxBytes)));
    // Goes in as the room in the buffer and comes back as the bytes read: with room for 4096 and
    // 1000 returned, `out` is cut to 1000.
    uint64_t size = uint64_t(out.size());
    const int r = gp_camera_file_read(camera_.get(), path.constData(), file.constData(), GP_FILE_TYPE_NORMAL,
                                      uint64_t(std::max<qint64>(0, offset)), out.data(), &size, context_.get());
    if (r < GP_OK) {
      out.clear();
      return ResultOf(r);
    }
    // The smaller of the two, so a count above the buffer's size cannot matter.
    out.truncate(qsizetype(std::min<uint64_t>(size, uint64_t(out.size()))));
    return {};
  }

  // Writes from the descriptor's current position and leaves what was written there when it fails,
  // is cancelled or meets the limit; discarding that is up to the caller.
  CameraResult Read(const QStringList& folder, const QString& name, int fd, qint64 maxBytes,
                    const std::function<bool(qint64)>& progress) override {
    if (!camera_) return {CameraStatus::kGone, {}};
    QByteArray path, file;
    if (!FolderPath(folder, path) || !NameBytes(name, file)) return kBadPath;
    // Clears the mark of an earlier cancelled read, which would otherwise cancel this one at once.
    // An Interrupt() is not cleared.
    cancelRead_ = false;
    // In pieces where the device reads part of a file (MTP, most PTP cameras): every piece is
    // progress, and a cancel stops between two pieces.
    constexpr qint64 kPiece = 1 << 20;
    // Left uninitialised because only the `size` bytes the driver filled are written out.
    QByteArray piece(kPiece, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
      uint64_t size = uint64_t(kPiece);
      const int r = gp_camera_file_read(camera_.get(), path.constData(), file.constData(), GP_FILE_TYPE_NORMAL,
                                        uint64_t(written), piece.data(), &size, context_.get());
      // Only before anything is written: the whole-file way starts from the first byte, and would
      // put it after the pieces already there.
      if (r == GP_ERROR_NOT_SUPPORTED && written == 0) return ReadWhole(path, file, fd, maxBytes, progress);
      if (r < GP_OK) return ResultOf(r);
      if (size == 0) break;
      // Checked before writing, so the pieces written never add up to more than maxBytes. A file
      // of exactly maxBytes passes.
      if (written + qint64(size) > maxBytes) return {CameraStatus::kTooLarge, {}};
      if (!WriteAll(fd, piece.constData(), qint64(size))) return {CameraStatus::kFailed, QString::fromLocal8Bit(strerror(errno))};
      written += qint64(size);
      // Receives the total so far, not the piece's size; false cancels, even after the last piece.
      if (!progress(written)) return {CameraStatus::kCancelled, {}};
      // A short piece is the end. 2.5 MiB takes three requests, the last giving 524288 bytes;
      // exactly 2 MiB also takes three, the last giving 0.
      if (qint64(size) < kPiece) break;
    }
    return {};
  }

  CameraResult Delete(const QStringList& folder, const QString& name) override {
    if (!camera_) return {CameraStatus::kGone, {}};
    QByteArray path, file;
    if (!FolderPath(folder, path) || !NameBytes(name, file)) return kBadPath;
    return ResultOf(gp_camera_file_delete(camera_.get(), path.constData(), file.constData(), context_.get()));
  }

  // Only sets an atomic flag, so another thread may call it while an operation runs. It lasts for
  // the life of this object.
  void Interrupt() override { interrupted_ = true; }

 private:
  // Repeats because write() may take fewer bytes than offered, and retries when a signal
  // interrupts it. On an error errno is left for the caller's message.
  static bool WriteAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size_t(size));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= n;
    }
    return true;
  }

  // Gets the file into memory and then copies it out, so maxBytes limits what is returned and not
  // what is transferred.
  CameraResult Fetch(const QStringList& folder, const QString& name, CameraFileType type, qint64 maxBytes,
                     QByteArray& out) {
    if (!camera_) return {CameraStatus::kGone, {}};
    QByteArray path, file;
    if (!FolderPath(folder, path) || !NameBytes(name, file)) return kBadPath;
    CameraFile* f = nullptr;
    if (int r = gp_file_new(&f); r < GP_OK) return ResultOf(r);
    GpFilePtr holder(f);
    if (int r = gp_camera_file_get(camera_.get(), path.constData(), file.constData(), type, f, context_.get()); r < GP_OK)
      return ResultOf(r);
    const char* data = nullptr;
    unsigned long size = 0;
    if (int r = gp_file_get_data_and_size(f, &data, &size); r < GP_OK) return ResultOf(r);
    if (qint64(size) > maxBytes) return {CameraStatus::kTooLarge, {}};
    // A copy, because `data` points into the CameraFile, which `holder` releases on return.
    out = QByteArray(data, qsizetype(size));
    return {};
  }

  // For a device that cannot read part of a file: the driver writes the whole file into a
  // duplicate of `fd` (which it closes), reporting its progress through the context.
  CameraResult ReadWhole(const QByteArray& path, const QByteArray& file, int fd, qint64 maxBytes,
                         const std::function<bool(qint64)>& progress) {
    // Refuses a file known to be too large before transferring it. When the device does not tell
    // the size, the check after the transfer decides.
    CameraFileInfo info{};
    if (gp_camera_file_get_info(camera_.get(), path.constData(), file.constData(), &info, context_.get()) >= GP_OK &&
        (info.file.fields & GP_FILE_INFO_SIZE) && qint64(info.file.size) > maxBytes)
      return {CameraStatus::kTooLarge, {}};
    // Releasing the CameraFile closes its descriptor, so it gets a duplicate and the caller's `fd`
    // stays open. Both share one open file, so the data arrives in the caller's.
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy) return {CameraStatus::kFailed, QString::fromLocal8Bit(strerror(errno))};
    CameraFile* f = nullptr;
    if (int r = gp_file_new_from_fd(&f, copy.get()); r < GP_OK) return ResultOf(r);
    copy.Release();  // the file owns it now
    GpFilePtr holder(f);
    // Borrowed from the caller for this one transfer. It and the context's functions are taken
    // away right after, as the context lives on and would call into a function that is gone.
    progress_ = &progress;
    gp_context_set_progress_funcs(
        context_.get(), [](GPContext*, float, const char*, void*) -> unsigned int { return 1; },
        [](GPContext*, unsigned int, float current, void* data) {
          auto* self = static_cast<GphotoBackend*>(data);
          // A progress function has no way to stop the driver, so the refusal is stored and the
          // context's cancel function passes it on when the library next asks.
          if (self->progress_ && !(*self->progress_)(qint64(current))) self->cancelRead_ = true;
        },
        [](GPContext*, unsigned int, void*) {}, this);
    const int r = gp_camera_file_get(camera_.get(), path.constData(), file.constData(), GP_FILE_TYPE_NORMAL, f,
                                     context_.get());
    gp_context_set_progress_funcs(context_.get(), nullptr, nullptr, nullptr, nullptr);
    progress_ = nullptr;
    // Comes before the driver's code, so a refused progress counts as cancelled whatever the
    // driver returned, even success.
    if (cancelRead_) return {CameraStatus::kCancelled, {}};
    if (r < GP_OK) return ResultOf(r);
    // The size really written, seen through `fd` because the duplicate refers to the same file.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > maxBytes) return {CameraStatus::kTooLarge, {}};
    return {};
  }

  // The name the device gives itself: its model as it reports it, else the driver's name.
  QString DeviceModel() {
    // Tries two settings in turn and takes the first that is a non-empty text. A device without
    // them falls through to its summary, and then to the name from detection.
    for (const char* key : {"cameramodel", "model"}) {
      CameraWidget* w = nullptr;
      if (gp_camera_get_single_config(camera_.get(), key, &w, context_.get()) < GP_OK || !w) continue;
      GpWidgetPtr widget(w);
      CameraWidgetType type;
      const char* value = nullptr;
      if (gp_widget_get_type(w, &type) >= GP_OK && (type == GP_WIDGET_TEXT) &&
          gp_widget_get_value(w, &value) >= GP_OK && value && *value)
        return QString::fromUtf8(value).trimmed();
    }
    CameraText summary{};
    if (gp_camera_get_summary(camera_.get(), &summary, context_.get()) >= GP_OK) {
      const QStringList lines = QString::fromUtf8(summary.text).split(QLatin1Char('\n'));
      for (const QString& line : lines) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("Model:"))) {
          // Skips the 6 characters of "Model:", so "Model: ABC" gives "ABC".
          const QString m = t.mid(6).trimmed();
          if (!m.isEmpty()) return m;
        }
      }
    }
    return port_.model;
  }

  CameraPort port_;
  // Declared before camera_, so it is destroyed after it.
  GpContextPtr context_;
  GpCameraPtr camera_;
  std::atomic<bool> interrupted_{false};
  // Set when the progress function refuses during ReadWhole(), cleared at the start of each
  // Read().
  std::atomic<bool> cancelRead_{false};
  // Null except while ReadWhole() has a transfer running.
  const std::function<bool(qint64)>* progress_ = nullptr;
};

// Keeps no state of its own: what lasts between calls is the shared abilities list, and each
// detection makes its own context.
class GphotoDriver final : public CameraDriver {
 public:
  // An empty list means either no devices or a failure; the two are not told apart.
  QList<CameraPort> Detect() override {
    QList<CameraPort> found;
    GpContextPtr context(gp_context_new());
    if (!context) return found;
    std::lock_guard<std::mutex> lock(LibraryMutex());
    CameraAbilitiesList* abilities = Abilities(context.get());
    GpPortInfoListPtr ports = LoadPorts();
    GpListPtr list = NewGpList();
    if (!abilities || !ports || !list) return found;
    if (gp_abilities_list_detect(abilities, ports.get(), list.get(), context.get()) < GP_OK) return found;
    for (int i = 0, n = gp_list_count(list.get()); i < n; ++i) {
      const char* model = nullptr;
      const char* port = nullptr;
      // In a detection list the name is the model and the value is the port's path.
      if (gp_list_get_name(list.get(), i, &model) < GP_OK || gp_list_get_value(list.get(), i, &port) < GP_OK) continue;
      if (!model || !port) continue;
      const QString path = QString::fromUtf8(port);
      // Only devices of their own: the bare "usb:" entry is the driver's way of saying "some USB
      // camera", which names no plug.
      if (!path.startsWith(QLatin1String("usb:")) || path == QLatin1String("usb:")) continue;
      found << CameraPort{path, QString::fromUtf8(model)};
    }
    return found;
  }

  // Does not touch the device: the backend has to be opened with Open() before use.
  std::unique_ptr<CameraBackend> Connect(const CameraPort& port) override {
    return std::make_unique<GphotoBackend>(port);
  }

  QString Holder(const CameraPort& port) override { return ProcessHoldingNode(UsbNodeOfPort(port.port)); }
};

}  // namespace

// One driver for the whole process, made on the first call and shared by all callers.
std::shared_ptr<CameraDriver> GphotoCameraDriver() {
  static const std::shared_ptr<CameraDriver> driver = std::make_shared<GphotoDriver>();
  return driver;
}

}  // namespace tarsel
