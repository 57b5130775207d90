#pragma once
// The actions on the grid's selected entries: delete, copy to a folder the user picks (optionally
// raising the resolution of the copied JPEG pictures), and mail. Entries are taken in index order;
// an entry's file is the grid's folder joined with its text.

#include <QSize>
#include <QString>
#include <functional>

class QWidget;

namespace tarsel {

class CThumbnailGrid;
class CHiresLibrary;

// Asks, then deletes the selected files permanently; removes exactly the entries whose files are
// gone afterwards.
void DeleteSelected(CThumbnailGrid& grid);

// Asks for a destination (a save-form file dialog titled "Copy All Files To"; only the folder of the
// chosen path counts), copies the selected files there, asking before replacing, and with the grid's
// enhance-on-copy switch on runs the enhancement pass over the copies this copy wrote. Files the
// destination already holds (platform/import_rule.h) are skipped without asking; when there were
// any, the grid reports how many were copied and how many were there already (CopySummaryText).
void CopySelectedTo(CThumbnailGrid& grid);

// "12 copied, 30 already in the album", translated.
QString CopySummaryText(int copied, int alreadyThere);

// Hands the selected files to the mail composer.
void MailSelected(CThumbnailGrid& grid);

// The enhanced size of a picture, or an invalid size for a size outside the table.
QSize EnhancedSize(const QSize& source);

// Loads the JPEG `sourcePath`, rescales it to its enhanced size through the library (loaded on first
// use) and writes it as a baseline JPEG of quality 90 over `destPath`, through a temporary file that
// replaces `destPath` only when complete. False (nothing written) when the picture cannot be loaded,
// its size is not in the table, the library is missing or refuses it, or the file cannot be written.
bool EnhancePicture(CHiresLibrary& library, const QString& sourcePath, const QString& destPath);

// The save dialog of CopySelectedTo: returns the chosen path, or an empty string when cancelled.
using SaveDialogHandler =
    std::function<QString(QWidget* parent, const QString& title, const QString& initialName, const QString& filter)>;
void SetSaveDialogHandlerForTesting(SaveDialogHandler handler);  // empty restores the real dialog

// Follows the enhancement pass's progress dialog: called on every position (0..100) and message the
// dialog is given, and asked afterwards whether the user pressed Cancel (return true to cancel).
struct EnhanceProgressObserver {
  std::function<void(int position)> onPosition;
  std::function<void(const QString& message)> onMessage;
  std::function<bool()> cancelNow;
};
void SetEnhanceProgressObserverForTesting(EnhanceProgressObserver observer);

}  // namespace tarsel
