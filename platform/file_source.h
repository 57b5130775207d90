#pragma once
// One folder's files, wherever they are: a folder of the file system or a folder of a camera store
// (a PTP/MTP device). The grid, the viewer, the slide show and the file actions reach files only
// through this seam. The file system's side keeps the paths the program builds (folder + separator +
// name) and its shell operations; a device's side has no paths: its files are fetched, copied and
// deleted by name, through the device's connection.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/file_operation.h"

class QObject;
class QWidget;

namespace tarsel {

struct SourceEntry {
  QString name;
  bool folder = false;
  qint64 size = -1;     // bytes, -1 when not known
  qint64 modified = 0;  // seconds since 1970, 0 when not known
};

// What stands for a file when its thumbnail is made.
struct ThumbnailData {
  enum Kind {
    kNone,        // nothing to make it from
    kLocalFile,   // a file of the file system: `path`
    kPicture,     // a small picture of its own (a device's thumbnail): `bytes`
    kDeviceFile,  // a device's file: its first bytes in `bytes` (an EXIF thumbnail may be in them),
                  // its listed `size`, and `readPart` for the bytes the readers need beyond them
  };
  Kind kind = kNone;
  QString path;
  QByteArray bytes;
  qint64 size = -1;
  // On the worker thread, bounded as the device's previews are: up to `n` bytes of the file from
  // `offset` into `out` (fewer at its end); false when the device could not read them.
  using PartReader = std::function<bool(qint64 offset, qint64 n, QByteArray& out)>;
  PartReader readPart;
};

// A file of the file system that holds an entry's bytes. A temporary one (fetched from a device) is
// removed when the last holder lets it go, and so is the folder made for it alone (`ownFolder`), which
// lets it keep the device's name.
class LocalFile {
 public:
  LocalFile(QString path, bool temporary, QString ownFolder = {})
      : path_(std::move(path)), ownFolder_(std::move(ownFolder)), temporary_(temporary) {}
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  const QString& path() const { return path_; }
  bool temporary() const { return temporary_; }

 private:
  QString path_;
  QString ownFolder_;
  bool temporary_;
};
using LocalFilePtr = std::shared_ptr<LocalFile>;

class FileSource {
 public:
  virtual ~FileSource() = default;

  // The folder of the file system; empty for a device's folder.
  virtual QString LocalFolder() const = 0;
  // What the user knows the folder by, for messages ("Pixel 7").
  virtual QString Title() const = 0;
  // Whether files can be written into it or renamed there (a device's folders: no).
  virtual bool CanWrite() const = 0;
  // Whether it is still there to be read (a device that was pulled: no).
  virtual bool Available() const = 0;

  // Lists the folder once. `done` is called on the GUI thread with false when the folder cannot be
  // read: before List returns for the file system, later for a device (never once `context` is gone).
  using ListDone = std::function<void(bool ok, const QList<SourceEntry>& entries)>;
  virtual void List(QObject* context, ListDone done) = 0;

  // For worker threads: what the entry's thumbnail is made from. Safe to call after the source is gone.
  using ThumbnailReader = std::function<ThumbnailData(const SourceEntry& entry)>;
  virtual ThumbnailReader Reader() const = 0;
  // Lets go of worker threads still waiting for the device (the grid left the folder).
  virtual void CancelWaiting() {}

  // A local file with the entry's bytes, on the GUI thread: the file system's own file at once, a
  // device's fetched into the work folder's temporary space (null when that failed; `error` says why).
  using LocalDone = std::function<void(LocalFilePtr file, const QString& error)>;
  virtual void Fetch(QObject* context, const SourceEntry& entry, LocalDone done) = 0;

  // Copies the entries into `destFolder` with the disk copy's guarantees (a temporary file renamed
  // when complete, nothing half-written left, replacing only what the user allows, progress). A
  // destination file that already is the entry (platform/import_rule.h) is left alone without asking
  // and listed in `alreadyThere`; `mayBeAlreadyThere` (when given) says, by a file's name, for which
  // files that rule may apply at all. `written` of the result holds the destination paths written,
  // `filesCopied` how many files were written.
  using NameFilter = std::function<bool(const QString& name)>;
  virtual FileOperationResult CopyTo(QWidget* parent, const QList<SourceEntry>& entries, const QString& destFolder,
                                     unsigned flags, const NameFilter& mayBeAlreadyThere = {}) = 0;
  // Deletes the entries after asking. `done` of the result holds the names of the entries that are
  // gone afterwards (whoever removed them), `failed` the names of the others.
  virtual FileOperationResult Delete(QWidget* parent, const QList<SourceEntry>& entries, unsigned flags) = 0;
};

// The file system's folder `folder`.
std::shared_ptr<FileSource> DiskFolderSource(const QString& folder);

}  // namespace tarsel
