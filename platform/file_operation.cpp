#include "platform/file_operation.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QProgressDialog>
#include <cstring>
#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/import_rule.h"
#include "platform/message_box.h"
#include "platform/modal.h"
#include "platform/native_file.h"

namespace tarsel {
namespace {

// EntryExists looks at the entry itself, so a link whose target is gone can still be removed,
// while a missing path counts as a failure.
bool RemovePath(const QString& path, bool toTrash) {
  if (!EntryExists(path)) return false;
  if (toTrash) return QFile::moveToTrash(path);
  const QByteArray native = EncodeFileName(path);
  struct stat st {};
  // lstat does not follow links: a link to a folder goes to unlink below and only the link
  // disappears, not the contents of the folder it points to.
  if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return QDir(path).removeRecursively();
  return ::unlink(native.constData()) == 0;
}

}  // namespace

FileOperationResult DeleteFiles(QWidget* parent, const QStringList& paths, unsigned flags,
                                const QString& progressTitle) {
  FileOperationResult result;
  if (paths.isEmpty()) return result;
  const bool toTrash = flags & kFofAllowUndo;
  QStringList names;
  for (const QString& p : paths) names << FileNameOf(p);
  if (!ConfirmDelete(parent, names, flags, progressTitle)) {
    result.aborted = true;
    return result;
  }
  for (const QString& p : paths) {
    if (RemovePath(p, toTrash))
      result.done << p;
    else
      result.failed << p;
  }
  if (!result.failed.isEmpty() && !(flags & (kFofNoErrorUi | kFofSilent))) {
    ShowMessageBox(parent,
                   QStringLiteral("Cannot delete:\n%1").arg(result.failed.join('\n')), progressTitle,
                   MsgButtons::Ok, MsgIcon::Error);
  }
  return result;
}

bool ConfirmDelete(QWidget* parent, const QStringList& names, unsigned flags, const QString& title) {
  if (flags & kFofNoConfirmation || names.isEmpty()) return true;
  const bool toTrash = flags & kFofAllowUndo;
  QString question;
  if (names.size() == 1) {
    question = toTrash ? QStringLiteral("Are you sure you want to move '%1' to the trash?")
                       : QStringLiteral("Are you sure you want to permanently delete '%1'?");
    question = question.arg(DisplayFileName(names.front()));
  } else {
    question = toTrash ? QStringLiteral("Are you sure you want to move these %1 items to the trash?")
                       : QStringLiteral("Are you sure you want to permanently delete these %1 items?");
    question = question.arg(names.size());
  }
  return ShowMessageBox(parent, question, title, MsgButtons::YesNo, MsgIcon::Question) == MsgResult::Yes;
}

// Only the error box is forced off. Whether a confirmation appears and whether the trash is used
// still depend on the flags passed in.
void ShellDelete(const QString& path, unsigned flags) {
  QWidget* parent = QApplication::activeWindow();
  DeleteFiles(parent, QStringList{path}, flags | kFofNoErrorUi);
}

}  // namespace tarsel

// ---- copying ---------------------------------------------------------------------------------

namespace tarsel {
namespace {

constexpr int kProgressDelayMs = 800;
// Each copy call moves a chunk whose size follows the disk's speed, so that progress and Cancel
// come a few times a second on a slow card and the calls stay few on a fast disk.
constexpr int64_t kFirstChunk = 1 << 20;
constexpr int64_t kSmallestChunk = 256 << 10;
constexpr int64_t kLargestChunk = 64 << 20;
constexpr auto kChunkTime = std::chrono::milliseconds(40);
// Written files wait for their data to reach the disk together: a flush per file would wait for the
// disk once per file. A batch holds an open descriptor per file and at most this much data.
constexpr int kBatchFiles = 128;
constexpr int64_t kBatchBytes = int64_t(2) << 30;

// Returns a reference to the one stored observer, so the setter below can assign to it and
// CopyProgress sees the change at its next block.
CopyProgressObserver& ProgressObserver() {
  static CopyProgressObserver observer;
  return observer;
}

// One step of a copy. For a source that is itself a file, from equals source; CopyFiles uses that
// to tell it from a file found inside a source folder.
struct CopyJob {
  QString source;       // the top-level source this file belongs to
  QString from;
  QString to;
  bool isDir = false;   // a folder to create
  qint64 size = 0;
};

QString Canonical(const QString& path) { return CanonicalPath(path); }

// Compares whole path components by adding the slash: "/a/bc" is not inside "/a/b", though it
// starts with the same characters. The root already ends in a slash and gets no second one. Both
// paths should be canonical, since this is plain text comparison.
bool IsSameOrInside(const QString& inner, const QString& outer) {
  return inner == outer || inner.startsWith(outer.endsWith('/') ? outer : outer + '/');
}

// Lists a folder's content as jobs, folders first so they exist before their files. Links to
// folders are not followed.
void AddFolderJobs(const QString& source, const QString& from, const QString& to, QList<CopyJob>& jobs) {
  jobs.append(CopyJob{source, from, to, true, 0});
  auto entries = ListNativeFolder(from);
  if (!entries) return;
  // Directory order is unspecified, so sorting by the encoded bytes gives the same job order on
  // each run.
  std::sort(entries->begin(), entries->end(),
            [](const NativeDirEntry& a, const NativeDirEntry& b) { return EncodeFileName(a.name) < EncodeFileName(b.name); });
  for (const NativeDirEntry& e : *entries) {
    const QString path = from + '/' + e.name;
    const QString target = to + '/' + e.name;
    // RegularFileStamp follows links, so a link to a regular file becomes a job with the size of
    // its target and is copied as file content.
    qint64 modified = 0, size = 0;
    if (e.kind == PathKind::Folder && !e.symlink)
      AddFolderJobs(source, path, target, jobs);
    else if (e.kind == PathKind::Regular && RegularFileStamp(path, modified, size))
      jobs.append(CopyJob{source, path, target, false, size});
  }
}

// Counts the copied bytes and passes them to the dialog and the observer. With silent set, dialog_
// stays null but the counting and the observer go on.
class CopyProgress {
 public:
  CopyProgress(QWidget* parent, const QString& title, qint64 total, bool silent) : total_(total) {
    if (silent) return;
    dialog_ = std::make_unique<QProgressDialog>(title, QStringLiteral("Cancel"), 0, kSteps, parent);
    dialog_->setWindowTitle(title);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setMinimumDuration(kProgressDelayMs);
    // By default the dialog resets and hides itself on reaching its maximum; here it stays until
    // this object is destroyed.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
  }
  // False when the user cancelled.
  bool Advance(qint64 bytes, const QString& name) {
    done_ += bytes;
    if (dialog_) {
      dialog_->setLabelText(name);
      // The dialog counts in int, which byte totals can exceed, so progress is scaled to 0..1000:
      // 3 MiB of 8 MiB gives 3 * 1000 / 8 = 375. Because the dialog is modal, setValue also
      // processes events, which is how a click on Cancel gets in before wasCanceled is read.
      dialog_->setValue(total_ > 0 ? static_cast<int>(std::min<qint64>(kSteps, done_ * kSteps / total_)) : 0);
      if (dialog_->wasCanceled()) return false;
    }
    if (ProgressObserver() && !ProgressObserver()(done_, total_)) return false;
    return true;
  }

 private:
  static constexpr int kSteps = 1000;
  std::unique_ptr<QProgressDialog> dialog_;
  qint64 total_ = 0;
  qint64 done_ = 0;
};

// Failed ends the work on one source, while Cancelled ends the whole copy.
enum class FileCopy { Done, Failed, Cancelled };

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool WriteAll(int fd, const char* data, int64_t size, int64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(size), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
    offset += n;
  }
  return true;
}

// How one chunk of a file goes from source to destination: inside the kernel where it can
// (copy_file_range, then sendfile), through a buffer of our own where it cannot.
class ChunkCopier {
 public:
  // Copies up to `count` bytes at `offset` of both files; the bytes copied, 0 at the source's end,
  // -1 with errno set on an error.
  int64_t Copy(int in, int out, int64_t offset, int64_t count) {
    for (;;) {
      if (way_ == Way::Range) {
        loff_t inOff = offset, outOff = offset;
        const ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, size_t(count), 0);
        if (n < 0 && errno == EINTR) continue;
        // Kernels and file systems that cannot copy between these two files say so at once; a
        // first call that copies nothing from a file that is not empty is treated the same way, the
        // plain read then tells whether the file really ended.
        if ((n < 0 && Unsupported(errno)) || (n == 0 && offset == 0)) {
          way_ = Way::Sendfile;
          continue;
        }
        return n;
      }
      if (way_ == Way::Sendfile) {
        if (::lseek(out, off_t(offset), SEEK_SET) < 0) return -1;
        off_t inOff = off_t(offset);
        const ssize_t n = ::sendfile(out, in, &inOff, size_t(count));
        if (n < 0 && errno == EINTR) continue;
        if ((n < 0 && Unsupported(errno)) || (n == 0 && offset == 0)) {
          way_ = Way::Buffer;
          continue;
        }
        return n;
      }
      if (buffer_.size() < size_t(count)) buffer_.resize(size_t(count));
      const ssize_t got = ::pread(in, buffer_.data(), size_t(count), off_t(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got;
      return WriteAll(out, buffer_.data(), got, offset) ? int64_t(got) : -1;
    }
  }

 private:
  enum class Way { Range, Sendfile, Buffer };
  static bool Unsupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
           error == EBADF || error == ETXTBSY;
  }
  Way way_ = Way::Range;
  std::vector<char> buffer_;
};

// A file written in full under its temporary name, its data not yet known to be on the disk.
struct WrittenFile {
  QByteArray temp;    // the temporary name beside the destination
  QByteArray target;  // the destination's name
  UniqueFd fd;        // kept open: its flush reports every write error since the open
  int64_t size = 0;
  int index = 0;      // the job it belongs to
};

// Writes `from` to a temporary file beside `to`; nothing under `to` changes. Only a regular file is
// read (a pipe or a device never is), and never more than its size at the start: a link to an
// endless device or a file that keeps growing cannot fill the destination.
FileCopy WriteTemporary(const QString& from, const QString& to, CopyProgress& progress, int64_t& chunk,
                        WrittenFile& written, QString& error) {
  auto in = OpenRegularFile(from);
  if (!in) {
    error = QStringLiteral("It is not a file that can be read.");
    return FileCopy::Failed;
  }
  const QByteArray target = EncodeFileName(to);
  QByteArray temp = target + ".XXXXXX";
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out) {
    error = ErrnoText(errno);
    return FileCopy::Failed;
  }
  auto discard = [&] {
    out.Reset();
    ::unlink(temp.constData());
  };
  const int64_t expected = in->size;
  // The room is taken before the data comes: a full disk says so at once, and the file lies in one
  // piece. A file system that cannot reserve goes on without.
  if (expected > 0 && ::fallocate(out.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(expected)) != 0 && errno == ENOSPC) {
    error = ErrnoText(ENOSPC);
    discard();
    return FileCopy::Failed;
  }
  ChunkCopier copier;
  int64_t copied = 0;
  while (copied < expected) {
    const auto started = std::chrono::steady_clock::now();
    const int64_t got = copier.Copy(in->fd.get(), out.get(), copied, std::min(chunk, expected - copied));
    if (got < 0) {
      error = ErrnoText(errno);
      discard();
      return FileCopy::Failed;
    }
    if (got == 0) break;
    copied += got;
    const auto took = std::chrono::steady_clock::now() - started;
    if (took < kChunkTime / 2 && got == chunk) chunk = std::min(chunk * 2, kLargestChunk);
    else if (took > kChunkTime * 2) chunk = std::max(chunk / 2, kSmallestChunk);
    if (!progress.Advance(got, DisplayFileName(FileNameOf(from)))) {
      discard();
      return FileCopy::Cancelled;
    }
  }
  // The source may have shrunk under us (a card pulled out): a short read is not a copy.
  if (copied != expected) {
    error = QStringLiteral("The file could not be read to its end.");
    discard();
    return FileCopy::Failed;
  }
  // Keep the source's last-write time; the new file gets the usual permissions, not mkstemp's 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(out.get(), 0666 & ~mask);
  struct stat st {};
  if (::fstat(in->fd.get(), &st) == 0) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::futimens(out.get(), times);
  }
  // The disk starts writing now, while the next file is copied; the batch's flush waits for it.
  ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  written.temp = temp;
  written.target = target;
  written.fd = std::move(out);
  written.size = expected;
  return FileCopy::Done;
}

// Runs `work` on a thread of its own and the event loop until it is done: the window goes on
// answering while the disk takes its time.
template <class F>
void RunAside(F&& work) {
  if (!QCoreApplication::instance()) {
    work();
    return;
  }
  QEventLoop loop;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  {
    ModalScope scope;
    while (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  worker.join();
}

// Files written in full whose data goes to the disk together before each takes its final name.
class WrittenBatch {
 public:
  bool Full() const { return int(files_.size()) >= kBatchFiles || bytes_ >= kBatchBytes; }
  bool Empty() const { return files_.empty(); }
  void Add(WrittenFile file) {
    bytes_ += file.size;
    files_.push_back(std::move(file));
  }

  // Flushes the batch and renames every file whose data is on the disk over its destination;
  // `renamed(index)` or `failed(index, why)` for each. A temporary file that fails is removed.
  template <class Renamed, class Failed>
  void Finish(Renamed renamed, Failed failed) {
    if (files_.empty()) return;
    // One flush of the file system for the whole batch; it reports any error of writing back since
    // the first file was opened. Should it fail, each file's own flush says which.
    std::vector<int> errors(files_.size(), 0);
    RunAside([this, &errors] {
      if (::syncfs(files_.front().fd.get()) == 0 && SameFileSystem()) return;
      for (size_t i = 0; i < files_.size(); ++i)
        if (::fdatasync(files_[i].fd.get()) != 0) errors[i] = errno;
    });
    for (size_t i = 0; i < files_.size(); ++i) {
      WrittenFile& f = files_[i];
      if (!errors[i] && ::close(f.fd.Release()) != 0) errors[i] = errno;
      if (!errors[i] && ::rename(f.temp.constData(), f.target.constData()) != 0) errors[i] = errno;
      if (errors[i]) {
        f.fd.Reset();
        ::unlink(f.temp.constData());
        failed(f.index, ErrnoText(errors[i]));
      } else {
        renamed(f.index);
        NameWritten(f.target);
      }
    }
    files_.clear();
    bytes_ = 0;
  }

  // A name made in the folder that holds `path` (a renamed file, a folder created).
  void NameWritten(const QByteArray& path) {
    const QByteArray folder = path.left(std::max<qsizetype>(1, path.lastIndexOf('/')));
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(folder);
  }

  // The new names themselves reach the disk too: a destination pulled out right after the copy keeps
  // every file under its name. Each folder that got one is flushed, which waits for nothing that
  // other programs write meanwhile.
  void FlushNames() {
    if (folders_.empty()) return;
    RunAside([this] {
      for (const QByteArray& folder : folders_) {
        UniqueFd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) ::fsync(dir.get());
      }
    });
    folders_.clear();
  }

 private:
  bool SameFileSystem() const {
    struct stat first {};
    if (::fstat(files_.front().fd.get(), &first) != 0) return false;
    for (const WrittenFile& f : files_) {
      struct stat st {};
      if (::fstat(f.fd.get(), &st) != 0 || st.st_dev != first.st_dev) return false;
    }
    return true;
  }
  std::vector<WrittenFile> files_;
  int64_t bytes_ = 0;
  std::vector<QByteArray> folders_;
};

// What to do about a file whose destination already exists.
enum class Replace { Copy, Skip, AlreadyThere, Fail, CancelAll };

// The one place that decides whether a file is copied over what its destination holds: a folder
// in the way fails it; a file that already holds the source (import_rule.h) is left alone; another
// file is replaced when the caller asked for no confirmation or the user says yes.
Replace DecideReplace(QWidget* parent, const CopyJob& job, bool ask, const QString& title,
                      const std::function<bool(const QString& from)>& mayBeAlreadyThere, QString& why) {
  if (!EntryExists(job.to)) return Replace::Copy;
  if (KindOf(job.to) == PathKind::Folder) {
    why = QStringLiteral("A folder of that name is in the way.");
    return Replace::Fail;
  }
  FileFacts from, to;
  if ((!mayBeAlreadyThere || mayBeAlreadyThere(job.from)) && RegularFileStamp(job.from, from.modified, from.size) &&
      RegularFileStamp(job.to, to.modified, to.size) &&
      JudgeExistingTarget(from, to, [&] { return SameFileBytes(job.from, job.to); }) == ExistingTarget::kSameFile)
    return Replace::AlreadyThere;
  if (!ask) return Replace::Copy;
  const MsgResult answer = ShowMessageBox(
      parent,
      QStringLiteral("The destination already contains a file named '%1'.\n\nDo you want to replace it?")
          .arg(DisplayFileName(FileNameOf(job.to))),
      title, MsgButtons::YesNoCancel, MsgIcon::Question);
  if (answer == MsgResult::Cancel) return Replace::CancelAll;
  return answer == MsgResult::Yes ? Replace::Copy : Replace::Skip;
}

}  // namespace

void SetCopyProgressObserverForTesting(CopyProgressObserver observer) { ProgressObserver() = std::move(observer); }

FileOperationResult CopyFiles(QWidget* parent, const QStringList& sources, const QString& destFolder, unsigned flags,
                              const QString& progressTitle,
                              const std::function<bool(const QString& from)>& mayBeAlreadyThere) {
  FileOperationResult result;
  if (sources.isEmpty()) return result;
  const bool ask = !(flags & kFofNoConfirmation);
  QStringList errors;
  auto fail = [&](const QString& source, const QString& why) {
    if (!result.failed.contains(source)) result.failed << source;
    errors << QStringLiteral("%1: %2").arg(DisplayFileName(source), why);
  };

  QString dest = destFolder;
  while (dest.size() > 1 && dest.endsWith('/')) dest.chop(1);
  const bool destExisted = KindOf(dest) == PathKind::Folder;
  if (!QDir().mkpath(dest)) {
    for (const QString& s : sources) fail(s, QStringLiteral("The destination folder cannot be created."));
  } else {
    const QString destCanonical = Canonical(dest);
    QList<CopyJob> jobs;
    qint64 total = 0;
    for (const QString& s : sources) {
      const QString target = dest + '/' + FileNameOf(s);
      const PathKind kind = KindOf(s);
      qint64 modified = 0, size = 0;
      if (kind == PathKind::Missing) {
        fail(s, QStringLiteral("The file does not exist."));
      } else if (kind == PathKind::Other) {
        fail(s, QStringLiteral("It is not a file that can be read."));
      } else if (kind == PathKind::Folder) {
        if (IsSameOrInside(destCanonical, Canonical(s)))
          fail(s, QStringLiteral("A folder cannot be copied into itself."));
        else
          AddFolderJobs(s, s, target, jobs);
      } else if (Canonical(s) == Canonical(target)) {
        fail(s, QStringLiteral("The source and the destination are the same file."));
      } else if (RegularFileStamp(s, modified, size)) {
        jobs.append(CopyJob{s, s, target, false, size});
      } else {
        fail(s, QStringLiteral("The file does not exist."));
      }
    }
    for (const CopyJob& j : jobs) total += j.size;

    CopyProgress progress(parent, progressTitle, total, flags & kFofSilent);
    QStringList skippedSources;
    WrittenBatch batch;
    if (!destExisted) batch.NameWritten(EncodeFileName(dest));
    auto finishBatch = [&] {
      batch.Finish(
          [&](int index) {
            const CopyJob& job = jobs[index];
            ++result.filesCopied;
            if (job.from == job.source) result.written << job.to;
          },
          [&](int index, const QString& why) { fail(jobs[index].source, why); });
    };
    int64_t chunk = kFirstChunk;
    for (int index = 0; index < jobs.size(); ++index) {
      const CopyJob& job = jobs[index];
      if (result.failed.contains(job.source) || skippedSources.contains(job.source)) continue;
      if (job.isDir) {
        const bool existed = KindOf(job.to) == PathKind::Folder;
        if (!QDir().mkpath(job.to)) fail(job.source, QStringLiteral("The folder %1 cannot be created.").arg(job.to));
        else if (!existed) batch.NameWritten(EncodeFileName(job.to));
        continue;
      }
      QString why;
      const Replace replace = DecideReplace(parent, job, ask, progressTitle, mayBeAlreadyThere, why);
      if (replace == Replace::CancelAll) {
        result.aborted = true;
        break;
      }
      if (replace == Replace::AlreadyThere) {
        result.alreadyThere << job.to;
        if (!progress.Advance(job.size, DisplayFileName(FileNameOf(job.from)))) {
          result.aborted = true;
          break;
        }
        continue;
      }
      if (replace == Replace::Fail) {
        fail(job.source, why);
        continue;
      }
      if (replace == Replace::Skip) {
        if (job.from == job.source) skippedSources << job.source;
        continue;
      }
      WrittenFile written;
      written.index = index;
      QString error;
      const FileCopy outcome = WriteTemporary(job.from, job.to, progress, chunk, written, error);
      if (outcome == FileCopy::Cancelled) {
        result.aborted = true;
        break;
      }
      if (outcome == FileCopy::Failed) {
        fail(job.source, error);
        continue;
      }
      batch.Add(std::move(written));
      if (batch.Full()) finishBatch();
    }
    // What was written in full before a cancel or a failure still arrives.
    finishBatch();
    batch.FlushNames();
    // A source counts as done when nothing of it failed, was skipped or was left out by a cancel.
    for (const QString& s : sources) {
      if (result.failed.contains(s)) continue;
      if (skippedSources.contains(s)) {
        result.skipped << s;
        continue;
      }
      const QString target = dest + '/' + FileNameOf(s);
      const bool isFile = KindOf(s) != PathKind::Folder;
      const bool handled = result.written.contains(target) || result.alreadyThere.contains(target);
      if (isFile ? handled : !result.aborted) result.done << s;
    }
    // Folders copied whole count as written too.
    for (const QString& s : result.done)
      if (KindOf(s) == PathKind::Folder) result.written << dest + '/' + FileNameOf(s);
  }

  if (!errors.isEmpty() && !(flags & (kFofNoErrorUi | kFofSilent)))
    ShowMessageBox(parent, QStringLiteral("Some files could not be copied:\n%1").arg(errors.join('\n')),
                   progressTitle, MsgButtons::Ok, MsgIcon::Error);
  return result;
}

}  // namespace tarsel
