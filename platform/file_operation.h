#pragma once
// Deleting and copying the user's files, with the confirmations, progress and error reports a
// desktop file manager gives. Flags keep the shell's values so callers read like the original calls.

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace tarsel {

inline constexpr unsigned kFofMultiDestFiles = 0x0001;
inline constexpr unsigned kFofSilent = 0x0004;          // no progress display
inline constexpr unsigned kFofNoConfirmation = 0x0010;  // answer "yes" to every question
inline constexpr unsigned kFofAllowUndo = 0x0040;       // delete into the desktop trash
inline constexpr unsigned kFofNoConfirmMkdir = 0x0200;
inline constexpr unsigned kFofNoErrorUi = 0x0400;
inline constexpr unsigned kFofWantNukeWarning = 0x4000;  // permanent deletion is asked for anyway

struct FileOperationResult {
  bool aborted = false;      // the user said no / cancelled
  QStringList done;          // sources handled completely
  QStringList failed;        // sources that could not be handled
  QStringList skipped;       // copy: sources the user chose not to replace at the destination
  QStringList written;       // copy: destination paths this operation wrote (one per done source)
  QStringList alreadyThere;  // copy: destination files that already held the source (import_rule.h), left alone
  int filesCopied = 0;       // copy: files written, those inside copied folders included
};

// Deletes files and folders (folders with their contents). Without kFofNoConfirmation the user is
// asked first; without kFofAllowUndo the deletion is permanent. Failures are reported in a message
// box unless kFofNoErrorUi or kFofSilent is given.
FileOperationResult DeleteFiles(QWidget* parent, const QStringList& paths, unsigned flags,
                                const QString& progressTitle = QStringLiteral("Remove"));

// Copies files and folders (folders with their contents) into `destFolder`, creating it when missing.
// A destination file that already is the source (same name, size and time, or same bytes: see
// platform/import_rule.h) is left alone without asking and listed in alreadyThere. Without
// kFofNoConfirmation the user is asked before any other existing file is replaced (yes, no, or
// cancel the rest). Every file is written under a temporary name beside its destination and renamed
// over it only when complete, so a failed, cancelled or interrupted copy never leaves a half-written
// file and never damages the file it would have replaced. A copy that takes more than a moment shows
// a progress dialog (not with kFofSilent) whose Cancel stops it. A folder is never copied into
// itself, nor a file onto itself. Failures are reported in one message box at the end unless
// kFofNoErrorUi or kFofSilent is given. Last-write times are kept.
// `mayBeAlreadyThere` (when given) says for which source files that rule may apply at all: a copy that
// will change what it wrote (the enhancement pass) asks about the others as before.
FileOperationResult CopyFiles(QWidget* parent, const QStringList& sources, const QString& destFolder, unsigned flags,
                              const QString& progressTitle = QStringLiteral("Copying"),
                              const std::function<bool(const QString& from)>& mayBeAlreadyThere = {});

// Tests follow the copy's progress: called after every block written with the bytes done so far and
// the total; returning false cancels as the progress dialog's Cancel would. Empty restores.
using CopyProgressObserver = std::function<bool(qint64 done, qint64 total)>;
void SetCopyProgressObserverForTesting(CopyProgressObserver observer);

// The single-path shell delete used for the thumbnail cache; reports nothing.
void ShellDelete(const QString& path, unsigned flags);

}  // namespace tarsel
