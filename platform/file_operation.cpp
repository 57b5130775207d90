#include "platform/file_operation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QProgressDialog>
#include <QSaveFile>
#include <memory>

#include "platform/message_box.h"

namespace tarsel {
namespace {

bool RemovePath(const QString& path, bool toTrash) {
  QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return false;
  if (toTrash) return QFile::moveToTrash(path);
  if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
  return QFile::remove(path);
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
      question = question.arg(QFileInfo(paths.front()).fileName());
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

QString Canonical(const QString& path) {
  const QString c = QFileInfo(path).canonicalFilePath();
  return c.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : c;
}

bool IsSameOrInside(const QString& inner, const QString& outer) {
  return inner == outer || inner.startsWith(outer.endsWith('/') ? outer : outer + '/');
}

// Lists a folder's content as jobs, folders first so they exist before their files. Links to
// folders are not followed.
void AddFolderJobs(const QString& source, const QString& from, const QString& to, QList<CopyJob>& jobs) {
  jobs.append(CopyJob{source, from, to, true, 0});
  const QFileInfoList entries =
      QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& e : entries) {
    const QString target = to + '/' + e.fileName();
    if (e.isDir() && !e.isSymLink())
      AddFolderJobs(source, e.filePath(), target, jobs);
    else if (e.isFile())
      jobs.append(CopyJob{source, e.filePath(), target, false, e.size()});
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

// Writes `from` to `to` through a temporary file beside `to`; `to` is replaced only on success.
FileCopy CopyOneFile(const QString& from, const QString& to, CopyProgress& progress, QString& error) {
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly)) {
    error = in.errorString();
    return FileCopy::Failed;
  }
  QSaveFile out(to);
  out.setDirectWriteFallback(false);
  if (!out.open(QIODevice::WriteOnly)) {
    error = out.errorString();
    return FileCopy::Failed;
  }
  const qint64 expected = in.size();
  qint64 copied = 0;
  QByteArray block;
  while (true) {
    block = in.read(kCopyBlock);
    if (block.isEmpty()) {
      if (in.error() != QFileDevice::NoError || !in.atEnd()) {
        error = in.errorString();
        out.cancelWriting();
        return FileCopy::Failed;
      }
      break;
    }
    if (out.write(block) != block.size()) {
      error = out.errorString();
      out.cancelWriting();
      return FileCopy::Failed;
    }
    copied += block.size();
    if (!progress.Advance(block.size(), QFileInfo(from).fileName())) {
      out.cancelWriting();
      return FileCopy::Cancelled;
    }
  }
  // The source may have shrunk under us (a card pulled out): a short read is not a copy.
  if (copied != expected) {
    error = QStringLiteral("The file could not be read to its end.");
    out.cancelWriting();
    return FileCopy::Failed;
  }
  const QDateTime modified = in.fileTime(QFileDevice::FileModificationTime);
  if (!out.commit()) {
    error = out.errorString();
    return FileCopy::Failed;
  }
  QFile stamped(to);
  if (stamped.open(QIODevice::ReadWrite)) stamped.setFileTime(modified, QFileDevice::FileModificationTime);
  return FileCopy::Done;
}

}  // namespace

void SetCopyProgressObserverForTesting(CopyProgressObserver observer) { ProgressObserver() = std::move(observer); }

FileOperationResult CopyFiles(QWidget* parent, const QStringList& sources, const QString& destFolder, unsigned flags,
                              const QString& progressTitle) {
  FileOperationResult result;
  if (sources.isEmpty()) return result;
  const bool ask = !(flags & kFofNoConfirmation);
  QStringList errors;
  auto fail = [&](const QString& source, const QString& why) {
    if (!result.failed.contains(source)) result.failed << source;
    errors << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(source), why);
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
      const QFileInfo info(s);
      const QString target = dest + '/' + info.fileName();
      if (!info.exists()) {
        fail(s, QStringLiteral("The file does not exist."));
      } else if (info.isDir()) {
        if (IsSameOrInside(destCanonical, Canonical(s)))
          fail(s, QStringLiteral("A folder cannot be copied into itself."));
        else
          AddFolderJobs(s, s, target, jobs);
      } else if (Canonical(s) == Canonical(target)) {
        fail(s, QStringLiteral("The source and the destination are the same file."));
      } else {
        jobs.append(CopyJob{s, s, target, false, info.size()});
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
      const QFileInfo existing(job.to);
      if (existing.exists() || existing.isSymLink()) {
        if (existing.isDir()) {
          fail(job.source, QStringLiteral("A folder of that name is in the way."));
          continue;
        }
        if (ask) {
          const MsgResult answer = ShowMessageBox(
              parent,
              QStringLiteral("The destination already contains a file named '%1'.\n\nDo you want to replace it?")
                  .arg(existing.fileName()),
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
      if (outcome == FileCopy::Failed) fail(job.source, error);
      else if (job.from == job.source) result.written << job.to;
    }
    // A source counts as done when nothing of it failed, was skipped or was left out by a cancel.
    for (const QString& s : sources) {
      if (result.failed.contains(s)) continue;
      if (skippedSources.contains(s)) {
        result.skipped << s;
        continue;
      }
      const QString target = dest + '/' + QFileInfo(s).fileName();
      const bool isFile = QFileInfo(s).isFile();
      if (isFile ? result.written.contains(target) : !result.aborted) result.done << s;
    }
    // Folders copied whole count as written too.
    for (const QString& s : result.done)
      if (QFileInfo(s).isDir()) result.written << dest + '/' + QFileInfo(s).fileName();
  }

  if (!errors.isEmpty() && !(flags & (kFofNoErrorUi | kFofSilent)))
    ShowMessageBox(parent, QStringLiteral("Some files could not be copied:\n%1").arg(errors.join('\n')),
                   progressTitle, MsgButtons::Ok, MsgIcon::Error);
  return result;
}

}  // namespace tarsel
