#pragma once
// Deleting and copying the user's files, with the confirmations, progress and error reports a
// desktop file manager gives. Flags keep the shell's values so callers read like the original calls.

#include <QString>
#include <QStringList>

class QWidget;

namespace tarsel {

inline constexpr unsigned kFofMultiDestFiles = 0x0001;
inline constexpr unsigned kFofSilent = 0x0004;          // no progress display
inline constexpr unsigned kFofNoConfirmation = 0x0010;  // answer "yes" to every question
inline constexpr unsigned kFofAllowUndo = 0x0040;       // delete into the desktop trash
inline constexpr unsigned kFofNoConfirmMkdir = 0x0200;
inline constexpr unsigned kFofNoErrorUi = 0x0400;

struct FileOperationResult {
  bool aborted = false;      // the user said no / cancelled
  QStringList done;          // sources handled completely
  QStringList failed;        // sources that could not be handled
};

// Deletes files and folders (folders with their contents). Without kFofNoConfirmation the user is
// asked first; without kFofAllowUndo the deletion is permanent. Failures are reported in a message
// box unless kFofNoErrorUi or kFofSilent is given.
FileOperationResult DeleteFiles(QWidget* parent, const QStringList& paths, unsigned flags,
                                const QString& progressTitle = QStringLiteral("Remove"));

// The single-path shell delete used for the thumbnail cache; reports nothing.
void ShellDelete(const QString& path, unsigned flags);

}  // namespace tarsel
