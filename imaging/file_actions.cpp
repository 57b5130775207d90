/*
 * Turns the grid's selection into lists of paths and hands them to the shared delete, copy and
 * mail services. Each action takes its paths from the grid before it starts and does nothing when
 * the selection is empty. Copying is the longest path: ask for a destination, refuse the thumbnail
 * cache, copy, report the files already there, then optionally rewrite the copies enlarged. That
 * last pass relies on the copy's result to know which files it may touch. Two process-wide hooks
 * let tests replace the save dialog and follow or cancel the pass.
 */
#include "imaging/file_actions.h"

#include <QFileInfo>
#include <memory>
#include <vector>

#include "imaging/hires_library.h"
#include "imaging/mailer.h"
#include "imaging/raster_image.h"
#include "imaging/thumbnail_grid.h"
#include "platform/file_operation.h"
#include "platform/message_box.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "platform/save_dialog.h"
#include "skin/progress_dlg.h"
#include "skin/translate.h"

namespace tarsel {
namespace {

constexpr int kEnhancedQuality = 90;

// One observer for the whole process, built on first use and handed out by reference, so that the
// setter below replaces it in place.
EnhanceProgressObserver& ProgressObserver() {
  static EnhanceProgressObserver observer;
  return observer;
}

QString AskSavePath(QWidget* parent, const QString& title, const QString& initialName, const QString& filter) {
  SaveFileRequest request;
  request.title = title;
  request.initialName = initialName;
  request.filter = filter;
  request.overwritePrompt = true;
  return AskSaveFileName(parent, request);
}

// The progress dialog of the enhancement pass, reporting to the test observer as well.
class EnhanceProgress {
 public:
  EnhanceProgress() : dialog_(&continue_, TranslateText(QStringLiteral("Picture Enhancement"))) {}
  ~EnhanceProgress() { dialog_.Close(); }
  void SetPos(int pos) {
    dialog_.SetPos(pos);
    if (ProgressObserver().onPosition) ProgressObserver().onPosition(pos);
  }
  void SetMessage(const QString& text) {
    dialog_.SetMessage(text);
    if (ProgressObserver().onMessage) ProgressObserver().onMessage(text);
  }
  void PumpMessages() { dialog_.PumpMessages(); }
  // A cancel from the observer clears the same flag the dialog was given, and the flag is never
  // set again, so a cancelled pass stays cancelled.
  bool Continue() {
    if (ProgressObserver().cancelNow && ProgressObserver().cancelNow()) continue_ = 0;
    return continue_ != 0;
  }

 private:
  // Declared before dialog_, which receives its address: members are built in this order and
  // destroyed in reverse, so the flag outlives the dialog.
  int continue_ = 1;
  CProgressDlg dialog_;
};

}  // namespace

void SetSaveDialogHandlerForTesting(SaveDialogHandler handler) {
  if (!handler) {
    SetSaveFileHandler({});
    return;
  }
  SetSaveFileHandler([handler = std::move(handler)](QWidget* parent, const SaveFileRequest& request) {
    return handler(parent, request.title, request.initialName, request.filter);
  });
}
void SetEnhanceProgressObserverForTesting(EnhanceProgressObserver observer) { ProgressObserver() = std::move(observer); }

void DeleteSelected(CThumbnailGrid& grid) {
  const QList<int> selected = grid.SelectedIndices();
  if (selected.isEmpty()) return;
  QStringList paths;
  for (int i : selected) paths << grid.ItemFullPath(i);
  DeleteFiles(grid.ParentWindow(), paths, kFofWantNukeWarning);
  // Each entry is looked up again by name, because removing one can shift the indices collected
  // above. A file that still exists keeps its entry.
  for (const QString& path : paths) {
    if (EntryExists(path)) continue;
    const int index = grid.FindExact(FileNameOf(path));
    if (index >= 0) grid.DeleteItem(index);
  }
}

// Only exact sizes match: 640 x 480 gives 1280 x 1024, while 480 x 640 or 800 x 600 gives the
// invalid QSize().
QSize EnhancedSize(const QSize& source) {
  static const struct {
    QSize from, to;
  } table[] = {{{640, 480}, {1280, 1024}},
               {{1280, 1024}, {1600, 1200}},
               {{1600, 1200}, {2048, 1536}},
               {{2048, 1536}, {2272, 1704}}};
  for (const auto& row : table)
    if (row.from == source) return row.to;
  return QSize();
}

bool EnhancePicture(CHiresLibrary& library, const QString& sourcePath, const QString& destPath) {
  CRasterImage image;
  if (!image.LoadJpeg(sourcePath)) return false;
  const QSize target = EnhancedSize(QSize(image.Width(), image.Height()));
  if (!target.isValid()) return false;
  // Bytes per row of 24-bit pixels, rounded up to a multiple of four: a width of 2272 gives 6816,
  // which is already one.
  const int targetStride = (target.width() * 3 + 3) & ~3;
  std::vector<uint8_t> pixels(static_cast<size_t>(targetStride) * static_cast<size_t>(target.height()));
  // Loaded only after the picture and its size have passed, so an unsuitable picture does not
  // bring the library in.
  if (!library.Load()) return false;
  if (library.Entry()(image.Pixels(), image.Width(), image.Height(), 3, image.Stride(), 1, pixels.data(),
                      target.width(), target.height(), targetStride, 40, 1, 0) == 0)
    return false;
  image.SetPixels(pixels.data(), target.width(), target.height(), targetStride);
  return image.SaveJpeg(destPath, false, kEnhancedQuality);
}

void CopySelectedTo(CThumbnailGrid& grid) {
  const QList<int> selected = grid.SelectedIndices();
  if (selected.isEmpty()) return;
  QStringList sources, texts;
  QString names;
  for (int i : selected) {
    sources << grid.ItemFullPath(i);
    texts << grid.ItemText(i);
    names += grid.ItemText(i) + ';';
  }
  QWidget* parent = grid.ParentWindow();
  const QString chosen = AskSavePath(parent, TranslateText(QStringLiteral("Copy All Files To")), names,
                                     QStringLiteral("All Files (*)"));
  if (chosen.isEmpty()) return;
  const QString destFolder = QFileInfo(chosen).absolutePath();
  // The thumbnail cache is emptied when the view goes: files copied there would be lost with it.
  if (IsInThumbCacheFolder(destFolder)) {
    ShowMessageBox(parent, TranslateText(QStringLiteral("Files cannot be copied into the thumbnail cache folder.")),
                   QString(), MsgButtons::Ok, MsgIcon::Warning);
    return;
  }
  // A picture the enhancement pass will rewrite is never the file the album holds already.
  std::function<bool(const QString&)> mayBeThere;
  // The same case-sensitive ".JPG" test picks the pictures in the pass below. The two must agree:
  // a picture skipped as already there would not be among the written files, and so would not be
  // enhanced.
  if (grid.EnhanceOnCopy())
    mayBeThere = [](const QString& from) { return !FileNameOf(from).contains(QLatin1String(".JPG")); };
  const FileOperationResult copied =
      CopyFiles(parent, sources, destFolder, kFofAllowUndo, QStringLiteral("Copying"), mayBeThere);
  if (!copied.alreadyThere.isEmpty())
    Q_EMIT grid.copyReported(CopySummaryText(copied.filesCopied, int(copied.alreadyThere.size())));
  if (!grid.EnhanceOnCopy()) return;

  // Only pictures this copy wrote are enhanced: a destination file the user chose to keep, or one the
  // copy could not write, stays as it is.
  EnhanceProgress progress;
  const int total = static_cast<int>(selected.size());
  // Cancelling takes effect between pictures. With three files the positions are 0, 33 and 66.
  for (int i = 0; i < total && progress.Continue(); ++i) {
    progress.SetPos(i * 100 / total);
    progress.PumpMessages();
    const QString& text = texts[i];
    if (!text.contains(QLatin1String(".JPG"))) continue;
    progress.SetMessage(text);
    progress.PumpMessages();
    const QString dest = JoinPath(destFolder, text);
    if (!copied.written.contains(dest)) continue;
    // Reads the source again and replaces the plain copy, which stays when this fails.
    EnhancePicture(grid.Hires(), sources[i], dest);
  }
}

QString CopySummaryText(int copied, int alreadyThere) {
  return FillMarks(TranslateText(QStringLiteral("%s copied, %s already in the album")),
                   {QString::number(copied), QString::number(alreadyThere)});
}

void MailSelected(CThumbnailGrid& grid) {
  const QList<int> selected = grid.SelectedIndices();
  if (selected.isEmpty()) return;
  QStringList paths;
  for (int i : selected) paths << grid.ItemFullPath(i);
  CMapiMailer mailer;
  mailer.SendFiles(&grid, paths);
}

}  // namespace tarsel
