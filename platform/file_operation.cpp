#include "platform/file_operation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QProgressDialog>
#include <cstring>
#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/import_rule.h"
#include "platform/message_box.h"
#include "platform/native_file.h"

namespace tarsel {
namespace {

bool RemovePath(const QString& path, bool toTrash) {
  if (!EntryExists(path)) return false;
  if (toTrash) return QFile::moveToTrash(path);
  const QByteArray native = EncodeFileName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return QDir(path).removeRecursively();
  return ::unlink(native.constData()) == 0;
}

}  // namespace

FileOperationResult DeleteFiles(QWidget* parent, const QStringList& paths, unsigned flags,
                                const QString& progressTitle) {
  FileOperationResult result;
  if (paths.isEmpty()) return result;
  const bool toTrash = flags & kFofAllowUndo;
  if (!(flags & kFofNoConfirmation)) {
    QString question;
    if (paths.size() == 1) {
      question = toTrash ? QStringLiteral("Are you sure you want to move '%1' to the trash?")
                         : QStringLiteral("Are you sure you want to permanently delete '%1'?");
      question = question.arg(DisplayFileName(FileNameOf(paths.front())));
    } else {
      question = toTrash ? QStringLiteral("Are you sure you want to move these %1 items to the trash?")
                         : QStringLiteral("Are you sure you want to permanently delete these %1 items?");
      question = question.arg(paths.size());
    }
    if (ShowMessageBox(parent, question, progressTitle, MsgButtons::YesNo, MsgIcon::Question) != MsgResult::Yes) {
      result.aborted = true;
      return result;
    }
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

void ShellDelete(const QString& path, unsigned flags) {
  QWidget* parent = QApplication::activeWindow();
  DeleteFiles(parent, QStringList{path}, flags | kFofNoErrorUi);
}

}  // namespace tarsel

// ---- copying ---------------------------------------------------------------------------------

namespace tarsel {
namespace {

constexpr qint64 kCopyBlock = 1 << 20;
constexpr int kProgressDelayMs = 800;

CopyProgressObserver& ProgressObserver() {
  static CopyProgressObserver observer;
  return observer;
}

struct CopyJob {
  QString source;       // the top-level source this file belongs to
  QString from;
  QString to;
  bool isDir = false;   // a folder to create
  qint64 size = 0;
};

QString Canonical(const QString& path) { return CanonicalPath(path); }

bool IsSameOrInside(const QString& inner, const QString& outer) {
  return inner == outer || inner.startsWith(outer.endsWith('/') ? outer : outer + '/');
}

// Lists a folder's content as jobs, folders first so they exist before their files. Links to
// folders are not followed.
void AddFolderJobs(const QString& source, const QString& from, const QString& to, QList<CopyJob>& jobs) {
  jobs.append(CopyJob{source, from, to, true, 0});
  auto entries = ListNativeFolder(from);
  if (!entries) return;
  std::sort(entries->begin(), entries->end(),
            [](const NativeDirEntry& a, const NativeDirEntry& b) { return EncodeFileName(a.name) < EncodeFileName(b.name); });
  for (const NativeDirEntry& e : *entries) {
    const QString path = from + '/' + e.name;
    const QString target = to + '/' + e.name;
    qint64 modified = 0, size = 0;
    if (e.kind == PathKind::Folder && !e.symlink)
      AddFolderJobs(source, path, target, jobs);
    else if (e.kind == PathKind::Regular && RegularFileStamp(path, modified, size))
      jobs.append(CopyJob{source, path, target, false, size});
  }
}

class CopyProgress {
 public:
  CopyProgress(QWidget* parent, const QString& title, qint64 total, bool silent) : total_(total) {
    if (silent) return;
    dialog_ = std::make_unique<QProgressDialog>(title, QStringLiteral("Cancel"), 0, kSteps, parent);
    dialog_->setWindowTitle(title);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setMinimumDuration(kProgressDelayMs);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
  }
  // False when the user cancelled.
  bool Advance(qint64 bytes, const QString& name) {
    done_ += bytes;
    if (dialog_) {
      dialog_->setLabelText(name);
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

enum class FileCopy { Done, Failed, Cancelled };

bool WriteAll(int fd, const char* data, qint64 size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

// Writes `from` to `to` through a temporary file beside `to`; `to` is replaced only on success. Only a
// regular file is read (a pipe or a device never is), and never more than its size at the start: a
// link to an endless device or a file that keeps growing cannot fill the destination.
FileCopy CopyOneFile(const QString& from, const QString& to, CopyProgress& progress, QString& error) {
  auto in = OpenRegularFile(from);
  if (!in) {
    error = QStringLiteral("It is not a file that can be read.");
    return FileCopy::Failed;
  }
  const QByteArray target = EncodeFileName(to);
  QByteArray temp = target + ".XXXXXX";
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    return FileCopy::Failed;
  }
  auto discard = [&] {
    out.Reset();
    ::unlink(temp.constData());
  };
  const qint64 expected = in->size;
  qint64 copied = 0;
  QByteArray block(static_cast<qsizetype>(kCopyBlock), Qt::Uninitialized);
  while (copied < expected) {
    const ssize_t got = ::read(in->fd.get(), block.data(), static_cast<size_t>(std::min(kCopyBlock, expected - copied)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (!WriteAll(out.get(), block.constData(), got)) {
      error = QString::fromLocal8Bit(std::strerror(errno));
      discard();
      return FileCopy::Failed;
    }
    copied += got;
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
  if (::fsync(out.get()) != 0 || ::close(out.Release()) != 0) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(temp.constData());
    return FileCopy::Failed;
  }
  if (::rename(temp.constData(), target.constData()) != 0) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(temp.constData());
    return FileCopy::Failed;
  }
  return FileCopy::Done;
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
    for (const CopyJob& job : jobs) {
      if (result.failed.contains(job.source) || skippedSources.contains(job.source)) continue;
      if (job.isDir) {
        if (!QDir().mkpath(job.to)) fail(job.source, QStringLiteral("The folder %1 cannot be created.").arg(job.to));
        continue;
      }
      if (EntryExists(job.to)) {
        if (KindOf(job.to) == PathKind::Folder) {
          fail(job.source, QStringLiteral("A folder of that name is in the way."));
          continue;
        }
        FileFacts from, to;
        if ((!mayBeAlreadyThere || mayBeAlreadyThere(job.from)) && RegularFileStamp(job.from, from.modified, from.size) &&
            RegularFileStamp(job.to, to.modified, to.size) &&
            JudgeExistingTarget(from, to, [&] { return SameFileBytes(job.from, job.to); }) == ExistingTarget::kSameFile) {
          result.alreadyThere << job.to;
          if (!progress.Advance(job.size, DisplayFileName(FileNameOf(job.from)))) {
            result.aborted = true;
            break;
          }
          continue;
        }
        if (ask) {
          const MsgResult answer = ShowMessageBox(
              parent,
              QStringLiteral("The destination already contains a file named '%1'.\n\nDo you want to replace it?")
                  .arg(DisplayFileName(FileNameOf(job.to))),
              progressTitle, MsgButtons::YesNoCancel, MsgIcon::Question);
          if (answer == MsgResult::Cancel) {
            result.aborted = true;
            break;
          }
          if (answer != MsgResult::Yes) {
            if (job.from == job.source) skippedSources << job.source;
            continue;
          }
        }
      }
      QString error;
      const FileCopy outcome = CopyOneFile(job.from, job.to, progress, error);
      if (outcome == FileCopy::Cancelled) {
        result.aborted = true;
        break;
      }
      if (outcome == FileCopy::Failed) {
        fail(job.source, error);
        continue;
      }
      ++result.filesCopied;
      if (job.from == job.source) result.written << job.to;
    }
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
