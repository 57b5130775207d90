/*
 * Turns requests on a device folder into jobs of a CameraConnection, and the answers back into
 * listings, thumbnails, temporary files, copies and deletes. List and Fetch return at once and
 * answer through a callback, while CopyTo and Delete run a nested event loop until their answers
 * are in. Thumbnails take another way: worker threads call a previewer that blocks and holds the
 * connection's shared state instead of relying on the connection object. The connection is held
 * through a QPointer, since it may go while events run, and a request left without an answer
 * counts as an unplugged device. CopyTo writes beside the target and renames only a complete file
 * into place.
 */
#include "platform/camera_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <cerrno>
#include <cstring>

#include "platform/camera_store.h"
#include "platform/import_rule.h"
#include "platform/message_box.h"
#include "platform/modal.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace tarsel {
namespace {

// A file viewed or opened from a device may be this large at most.
constexpr qint64 kMaxFetchBytes = qint64(4) << 30;
constexpr int kProgressDelayMs = 800;

// The device's own detail is shown only for kFailed; the other states have a fixed text, and kOk
// gives an empty one. The return after the switch covers a value outside the enumerators.
QString ErrorText(const CameraResult& r) {
  switch (r.status) {
    case CameraStatus::kOk: return {};
    case CameraStatus::kGone: return QStringLiteral("The device was unplugged or stopped answering.");
    case CameraStatus::kBusy: return QStringLiteral("Another program is using the device.");
    case CameraStatus::kMissing: return QStringLiteral("The file is no longer on the device.");
    case CameraStatus::kUnsupported: return QStringLiteral("The device cannot do this.");
    case CameraStatus::kTooLarge: return QStringLiteral("The device sent more than the file's size.");
    case CameraStatus::kCancelled: return QStringLiteral("Cancelled.");
    case CameraStatus::kFailed:
      return r.detail.isEmpty() ? QStringLiteral("The device refused.")
                                : QStringLiteral("The device refused: %1").arg(r.detail);
  }
  return {};
}

// Must be called straight after the call that failed, because a later system call may set errno
// anew. The failure paths here therefore take this text first and only then remove their temporary
// file or folder.
QString Errno() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Bytes an unprivileged user may still write on the file system holding `folder`: available blocks
// times the fragment size, so 1000 blocks of 4096 give 4096000. -1 means unknown, and CopyTo then
// skips its space check.
qint64 FreeBytes(const QString& folder) {
  struct statvfs st {};
  if (::statvfs(EncodeFileName(folder).constData(), &st) != 0) return -1;
  return qint64(st.f_bavail) * qint64(st.f_frsize);
}

// Runs the event loop until `done` holds or the connection goes; true unless it went.
bool RunUntil(const QPointer<CameraConnection>& connection, const std::function<bool()>& done) {
  ModalScope scope;
  QEventLoop loop;
  QMetaObject::Connection c;
  // A handler running inside this loop may destroy the connection; the QPointer then turns null
  // and ends the wait. With a null connection from the start the loop is not entered.
  if (connection) c = QObject::connect(connection.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
  while (!done() && connection) loop.processEvents(QEventLoop::WaitForMoreEvents);
  QObject::disconnect(c);
  // Asked once more, since the answer may have come in the same round of events in which the
  // connection went. `done` is called repeatedly and must bear that, as the cancel request in
  // CopyTo does by only setting a flag.
  return done();
}

// Requests from the GUI thread go through `connection_`, which is checked for null because the
// source may outlive it. Worker threads never touch that pointer: Reader hands them copies of
// `previewer_` and `folder_`.
class CameraSource final : public FileSource {
 public:
  CameraSource(CameraConnection* connection, QStringList folder, QString title)
      : connection_(connection), folder_(std::move(folder)), title_(std::move(title)) {
    // Taken once, here, while the connection is known to exist. Without a connection it stays
    // empty, and Reader then yields no thumbnail data.
    if (connection) previewer_ = connection->PreviewerForWorkers();
  }

  QString LocalFolder() const override { return {}; }
  QString Title() const override { return title_; }
  bool CanWrite() const override { return false; }
  bool Available() const override { return connection_ && !connection_->isGone(); }

  void List(QObject* context, ListDone done) override {
    // The receiver may be destroyed before the device answers; the guard then drops the answer
    // instead of calling into a dead object.
    QPointer<QObject> guard(context);
    if (!connection_) {
      // Even this immediate failure goes through the event loop, so `done` never runs before List
      // has returned, just as with a real answer.
      QMetaObject::invokeMethod(context, [done] { done(false, {}); }, Qt::QueuedConnection);
      return;
    }
    connection_->List(folder_, [guard, done](const CameraResult& r, const QList<CameraEntry>& entries) {
      if (!guard) return;
      QList<SourceEntry> out;
      out.reserve(entries.size());
      for (const CameraEntry& e : entries) out << SourceEntry{e.name, e.folder, e.size, e.modified};
      done(r.ok(), out);
    });
  }

  // The returned function owns what it needs, so it may be used after this source is gone. It
  // blocks its worker thread: first for the device's own thumbnail, then, if there is none, for
  // the head of the file.
  ThumbnailReader Reader() const override {
    return [previewer = previewer_, folder = folder_](const SourceEntry& e) {
      ThumbnailData d;
      if (!previewer) return d;
      QByteArray bytes;
      // A preview above kDevicePreviewBytes (2 << 20, or 2097152 bytes) comes back as kTooLarge,
      // which is not final: the code goes on to the file's head.
      CameraResult r = previewer(folder, e.name, {CameraAsk::kPreview, 0, kDevicePreviewBytes}, bytes);
      if (r.ok() && !bytes.isEmpty()) {
        d.kind = ThumbnailData::kPicture;
        d.bytes = std::move(bytes);
        return d;
      }
      // No thumbnail of the device's own: a camera's picture carries one in its EXIF block, and the
      // readers of the other kinds ask for the parts they need.
      if (r.status == CameraStatus::kGone || r.status == CameraStatus::kCancelled) return d;
      // Whatever the failed preview left in the buffer must not be taken for the head of the file.
      bytes.clear();
      r = previewer(folder, e.name, {CameraAsk::kPart, 0, kDeviceHeadBytes}, bytes);
      if (r.ok() && !bytes.isEmpty()) {
        d.kind = ThumbnailData::kDeviceFile;
        d.bytes = std::move(bytes);
        d.size = e.size;
        // Lets the reader of a file kind fetch further ranges on demand instead of the whole file.
        // Each call is another blocking request to the device, and false covers a lost device and
        // a cancelled wait alike.
        d.readPart = [previewer, folder, name = e.name](qint64 offset, qint64 n, QByteArray& out) {
          return previewer(folder, name, {CameraAsk::kPart, offset, n}, out).ok();
        };
      }
      return d;
    };
  }

  // Releases the worker threads whose preview requests are still queued. The request the device is
  // working on, and queued listings, reads and deletes, are not touched.
  void CancelWaiting() override {
    if (connection_) connection_->CancelWaiting();
  }

  void Fetch(QObject* context, const SourceEntry& entry, LocalDone done) override {
    QPointer<QObject> guard(context);
    // `done` is copied into the posted call, because the references this lambda captures end with
    // Fetch.
    auto fail = [&](const QString& why) {
      QMetaObject::invokeMethod(context, [done, why] { done(nullptr, why); }, Qt::QueuedConnection);
    };
    if (!connection_) return fail(ErrorText({CameraStatus::kGone, {}}));
    const QString folder = FetchFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) return fail(QStringLiteral("The album's temporary folder cannot be made."));
    // A folder of its own for each fetch, so that the file keeps the device's name (which the viewer
    // and the program opening it show).
    QByteArray own = EncodeFileName(folder) + "/XXXXXX";
    // mkdtemp writes the real name over the six X in place, so `own` is the folder's path only
    // from here on.
    if (!::mkdtemp(own.data())) return fail(Errno());
    const QByteArray path = own + "/" + EncodeFileName(LocalFileName(entry.name));
    UniqueFd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      // Only the still empty folder has to be removed here; once LocalFile exists, it takes care
      // of both file and folder.
      const QString why = Errno();
      ::rmdir(own.constData());
      return fail(why);
    }
    auto file = std::make_shared<LocalFile>(DecodeFileName(path), true, DecodeFileName(own));
    // The listed size is the limit, capped at kMaxFetchBytes: a 3 MiB entry may send 3 MiB, one
    // listed with 6 GiB only 4 GiB. A negative size means unknown and gives the cap itself.
    const qint64 max = entry.size >= 0 ? std::min(entry.size, kMaxFetchBytes) : kMaxFetchBytes;
    // Read duplicates the descriptor, so `fd` may close when Fetch returns although the transfer
    // has hardly begun. The lambda's share of `file` keeps the temporary file alive until the
    // answer.
    connection_->Read(folder_, entry.name, fd.get(), max, {}, [guard, done, file](const CameraResult& r) {
      if (!guard) return;  // `file` goes with the lambda, and its temporary file with it
      if (!r.ok()) return done(nullptr, ErrorText(r));
      done(file, {});
    });
  }

  FileOperationResult CopyTo(QWidget* parent, const QList<SourceEntry>& entries, const QString& destFolder,
                             unsigned flags, const NameFilter& mayBeAlreadyThere) override;
  FileOperationResult Delete(QWidget* parent, const QList<SourceEntry>& entries, unsigned flags) override;

 private:
  QPointer<CameraConnection> connection_;
  QStringList folder_;
  QString title_;
  CameraConnection::Previewer previewer_;
};

enum class ReplaceAnswer { kReplace, kKeep, kCancel };

// The question before a file of the album is replaced (none when the flags say yes to all).
ReplaceAnswer AskReplace(QWidget* parent, const QString& target, bool ask) {
  if (!ask) return ReplaceAnswer::kReplace;
  const MsgResult answer = ShowMessageBox(
      parent,
      QStringLiteral("The destination already contains a file named '%1'.\n\nDo you want to replace it?")
          .arg(DisplayFileName(FileNameOf(target))),
      QStringLiteral("Copying"), MsgButtons::YesNoCancel, MsgIcon::Question);
  // Cancel ends the whole copy, while an answer other than Yes and Cancel keeps the existing file
  // and goes on with the next.
  if (answer == MsgResult::Cancel) return ReplaceAnswer::kCancel;
  return answer == MsgResult::Yes ? ReplaceAnswer::kReplace : ReplaceAnswer::kKeep;
}

// The copy's progress over all its files, shown once it takes more than a moment.
class Progress {
 public:
  // At least 1, because Show divides by it: entries that are empty or of unknown size can add up
  // to 0. When silent, no dialog is made, Show does nothing and cancelled() stays false.
  Progress(QWidget* parent, qint64 total, bool silent) : total_(std::max<qint64>(total, 1)) {
    if (silent) return;
    dialog_ = std::make_unique<QProgressDialog>(QStringLiteral("Copying"), QStringLiteral("Cancel"), 0, kSteps, parent);
    dialog_->setWindowTitle(QStringLiteral("Copying"));
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setMinimumDuration(kProgressDelayMs);
    // By default the dialog resets and hides itself on reaching its maximum. That can happen with
    // files still to come, for sizes that were unknown count for nothing in the total.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
  }
  void Show(qint64 done, const QString& name) {
    if (!dialog_) return;
    dialog_->setLabelText(name);
    // Scaled to thousandths, so byte counts beyond the range of int still fit: 500 of 2000 bytes
    // give step 250. The minimum holds the bar at its end when more arrives than the total
    // foresaw.
    dialog_->setValue(int(std::min<qint64>(kSteps, done * kSteps / total_)));
  }
  bool cancelled() const { return dialog_ && dialog_->wasCanceled(); }
  // The copy is over: the dialog goes before anything is said about it.
  void Close() { dialog_.reset(); }

 private:
  static constexpr int kSteps = 1000;
  qint64 total_;
  std::unique_ptr<QProgressDialog> dialog_;
};

// Handles the entries one after another. Each ends as done, skipped or failed, unless the user
// cancels, which sets `aborted` and leaves the rest unmentioned; files already renamed into place
// stay.
FileOperationResult CameraSource::CopyTo(QWidget* parent, const QList<SourceEntry>& entries, const QString& destFolder,
                                         unsigned flags, const NameFilter& mayBeAlreadyThere) {
  FileOperationResult result;
  if (entries.isEmpty()) return result;
  const bool ask = !(flags & kFofNoConfirmation);
  QStringList errors;
  QString dest = destFolder;
  while (dest.size() > 1 && dest.endsWith('/')) dest.chop(1);
  qint64 total = 0;
  for (const SourceEntry& e : entries) total += std::max<qint64>(e.size, 0);
  Progress progress(parent, total, flags & kFofSilent);
  qint64 before = 0;
  bool gone = false;
  // Keeps the list of failed names and the texts for the closing message in step.
  auto fail = [&](const SourceEntry& e, const QString& why) {
    result.failed << e.name;
    errors << QStringLiteral("%1: %2").arg(DisplayFileName(e.name), why);
  };
  if (!QDir().mkpath(dest)) {
    for (const SourceEntry& e : entries) fail(e, QStringLiteral("The destination folder cannot be created."));
  }
  for (const SourceEntry& e : entries) {
    // Holds only if the destination folder could not be made, when every entry has been recorded
    // already. Without it each of them would be reported twice.
    if (!result.failed.isEmpty() && result.failed.size() == entries.size()) break;
    if (e.folder) {
      fail(e, QStringLiteral("Folders of a device are not copied; open it and copy its files."));
      continue;
    }
    // Once the device is lost, the remaining entries fail with the same reason and no further
    // request is made.
    if (gone || !Available()) {
      gone = true;
      fail(e, ErrorText({CameraStatus::kGone, {}}));
      continue;
    }
    // LocalFileName replaces slashes and the names `.` and `..`, so the target is a direct child
    // of `dest` whatever the device calls its file.
    const QString target = JoinPath(dest, LocalFileName(e.name));
    // A file of that name the album holds already: the same file (by the listed size and time) is
    // left alone; one of the same size but another time is compared by its bytes once they are read;
    // any other is replaced only when the user says so.
    bool compareAfterRead = false;
    if (EntryExists(target)) {
      if (KindOf(target) == PathKind::Folder) {
        fail(e, QStringLiteral("A folder of that name is in the way."));
        continue;
      }
      FileFacts there;
      // Without a listed size there is nothing to compare, so the user is asked. An empty filter
      // means that each name may be there already; one that says no spares the look at the
      // target's size and time.
      if (e.size >= 0 && (!mayBeAlreadyThere || mayBeAlreadyThere(e.name)) &&
          RegularFileStamp(target, there.modified, there.size)) {
        // The rule asks for the bytes only when the sizes agree and the times do not: the device's
        // are read as for a copy, into the temporary file, and compared there.
        const ExistingTarget verdict = JudgeExistingTarget(FileFacts{e.size, e.modified}, there, [&] {
          compareAfterRead = true;
          return false;
        });
        if (verdict == ExistingTarget::kSameFile) {
          // Counts as done but not as written. Its size still moves the progress on, since the
          // total includes it.
          result.alreadyThere << target;
          result.done << e.name;
          before += e.size;
          continue;
        }
      }
      if (!compareAfterRead) {
        const ReplaceAnswer answer = AskReplace(parent, target, ask);
        if (answer == ReplaceAnswer::kCancel) {
          result.aborted = true;
          break;
        }
        if (answer == ReplaceAnswer::kKeep) {
          result.skipped << e.name;
          continue;
        }
      }
    }
    // A size the device claims that the album cannot hold is refused before a byte is written.
    const qint64 free = FreeBytes(dest);
    // If either number is unknown, the copy is tried and the limit passed to Read has to hold.
    if (e.size >= 0 && free >= 0 && e.size > free) {
      fail(e, QStringLiteral("It needs %1 bytes; the destination has %2 free.").arg(e.size).arg(free));
      continue;
    }
    const QByteArray targetBytes = EncodeFileName(target);
    // The temporary file lies in the target's own folder, so the final rename stays within one
    // file system.
    QByteArray temp = targetBytes + ".XXXXXX";
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out) {
      fail(e, Errno());
      continue;
    }
    std::optional<CameraResult> answer;
    qint64 written = 0;
    // A known size is the exact limit. Otherwise it is the free space, or 4 GiB when that is
    // unknown too.
    const qint64 max = e.size >= 0 ? e.size : (free >= 0 ? free : kMaxFetchBytes);
    const uint64_t request = connection_->Read(
        folder_, e.name, out.get(), max,
        [&](qint64 n) {
          // These callbacks write to locals of this round. That holds because RunUntil leaves only
          // after the answer or the connection's end, and a progress call arriving after the
          // answer is dropped by the connection.
          written = n;
          progress.Show(before + n, DisplayFileName(e.name));
        },
        [&](const CameraResult& r) { answer = r; });
    // Setting the value of a window-modal progress dialog handles events, so the answer may arrive
    // during this very call. RunUntil tests for it before waiting and would not hang.
    progress.Show(before, DisplayFileName(e.name));
    QPointer<CameraConnection> connection = connection_;
    RunUntil(connection, [&] {
      // Cancelling only marks the request; the loop goes on until the device's thread has
      // answered, normally with kCancelled.
      if (progress.cancelled() && connection_) connection_->CancelRead(request);
      return answer.has_value();
    });
    // No answer means that the connection was destroyed during the wait.
    if (!answer) answer = CameraResult{CameraStatus::kGone, {}};
    // With an unknown size of -1 the bytes really received are counted instead.
    before += std::max<qint64>(e.size, written);
    auto discard = [&] {
      out.Reset();
      ::unlink(temp.constData());
    };
    if (answer->status == CameraStatus::kCancelled) {
      discard();
      result.aborted = true;
      break;
    }
    if (!answer->ok()) {
      discard();
      if (answer->status == CameraStatus::kGone) gone = true;
      fail(e, ErrorText(*answer));
      continue;
    }
    struct stat st {};
    // An ok answer is not taken as proof of completeness: the file must have exactly the listed
    // length, or it never gets the target's name.
    if (::fstat(out.get(), &st) != 0 || (e.size >= 0 && st.st_size != e.size)) {
      discard();
      fail(e, QStringLiteral("The device sent %1 of its %2 bytes.").arg(qint64(st.st_size)).arg(e.size));
      continue;
    }
    // The new file gets the usual permissions, not mkstemp's 0600, and the device's time.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(out.get(), 0666 & ~mask);
    // The access time is left as it is; the device's time is in whole seconds. Without a listed
    // time the file keeps the time of writing.
    if (e.modified > 0) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(e.modified), 0}};
      ::futimens(out.get(), times);
    }
    // Data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file. The result of close counts as well, since some file systems report a write
    // error only there.
    if (::fsync(out.get()) != 0 || ::close(out.Release()) != 0) {
      fail(e, Errno());
      ::unlink(temp.constData());
      continue;
    }
    // Sizes agreed but times did not. Equal bytes leave the album's file untouched and drop the
    // new one; only a real difference brings up the question that was put off before the read.
    if (compareAfterRead) {
      if (SameFileBytes(DecodeFileName(temp), target)) {
        ::unlink(temp.constData());
        result.alreadyThere << target;
        result.done << e.name;
        continue;
      }
      const ReplaceAnswer replace = AskReplace(parent, target, ask);
      if (replace != ReplaceAnswer::kReplace) ::unlink(temp.constData());
      if (replace == ReplaceAnswer::kCancel) {
        result.aborted = true;
        break;
      }
      if (replace == ReplaceAnswer::kKeep) {
        result.skipped << e.name;
        continue;
      }
    }
    // Replaces an existing target in one step, so the name refers to either the old file or the
    // whole new one.
    if (::rename(temp.constData(), targetBytes.constData()) != 0) {
      fail(e, Errno());
      ::unlink(temp.constData());
      continue;
    }
    result.written << target;
    result.done << e.name;
    ++result.filesCopied;
  }
  progress.Close();
  if (!errors.isEmpty() && !(flags & (kFofNoErrorUi | kFofSilent))) {
    const QString text = gone ? QStringLiteral("%1 was unplugged or stopped answering during the copy. Not copied:\n%2")
                                    .arg(title_, errors.join('\n'))
                              : QStringLiteral("Some files could not be copied:\n%1").arg(errors.join('\n'));
    ShowMessageBox(parent, text, QStringLiteral("Copying"), MsgButtons::Ok, MsgIcon::Error);
  }
  return result;
}

FileOperationResult CameraSource::Delete(QWidget* parent, const QList<SourceEntry>& entries, unsigned flags) {
  FileOperationResult result;
  if (entries.isEmpty()) return result;
  QStringList names;
  for (const SourceEntry& e : entries) names << e.name;
  // The undo flag is taken out before asking, since the files are deleted on the device and
  // nothing here keeps a copy of them.
  if (!ConfirmDelete(parent, names, flags & ~kFofAllowUndo)) {
    result.aborted = true;
    return result;
  }
  // Every delete is queued at once; the device answers them in turn.
  QList<std::optional<CameraResult>> answers(entries.size());
  QPointer<CameraConnection> connection = connection_;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    // Entries not asked for any more keep an empty answer, which is read as kGone below.
    if (!connection_) break;
    // Each callback fills its own slot of a list whose size is fixed beforehand, so the reference
    // and index stay valid in whatever order the answers come.
    connection_->Delete(folder_, entries[i].name, [&answers, i](const CameraResult& r) { answers[i] = r; });
  }
  RunUntil(connection, [&] {
    for (const auto& a : answers)
      if (!a) return false;
    return true;
  });
  QStringList errors;
  bool gone = false;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const CameraResult r = answers[i].value_or(CameraResult{CameraStatus::kGone, {}});
    // A file the device no longer has is gone, which is what was asked.
    if (r.ok() || r.status == CameraStatus::kMissing) {
      result.done << entries[i].name;
      continue;
    }
    // A single lost answer is enough to word the closing message as an unplugged device, while
    // `done` still lists what was deleted before.
    gone |= r.status == CameraStatus::kGone;
    result.failed << entries[i].name;
    errors << QStringLiteral("%1: %2").arg(DisplayFileName(entries[i].name), ErrorText(r));
  }
  if (!errors.isEmpty() && !(flags & (kFofNoErrorUi | kFofSilent)))
    ShowMessageBox(parent,
                   gone ? QStringLiteral("%1 was unplugged or stopped answering. Not deleted:\n%2").arg(title_, errors.join('\n'))
                        : QStringLiteral("Cannot delete:\n%1").arg(errors.join('\n')),
                   QStringLiteral("Remove"), MsgButtons::Ok, MsgIcon::Error);
  return result;
}

}  // namespace

std::shared_ptr<FileSource> CameraFolderSource(CameraConnection* connection, const QStringList& folder,
                                               const QString& title) {
  // A null connection is allowed: the source then reports itself unavailable and its requests
  // fail.
  return std::make_shared<CameraSource>(connection, folder, title);
}

QString FetchFolder() {
  const QString cache = ThumbCacheFolder();
  // Empty when there is no cache folder; Fetch takes that as a failure instead of writing to a
  // path at the root.
  return cache.isEmpty() ? QString() : cache + QStringLiteral("/fetched");
}

}  // namespace tarsel
