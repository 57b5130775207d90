#pragma once
// The grid of thumbnails: the entries of one folder as fixed-size cells (frame, label, picture,
// type overlay) flowing top to bottom, then left to right, with a horizontal scroll bar. All of its
// look comes from one profile section. Thumbnails are made only for cells that are drawn (and the
// next screen), by worker threads, and kept in the thumbnail cache; a cell shows its frame, label and
// overlay at once and its picture as soon as it is ready. The selected entries can be deleted, copied
// (optionally enhanced) and mailed.

#include <QImage>
#include <QList>
#include <QListWidget>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "imaging/coxdib.h"
#include "imaging/hires_library.h"
#include "imaging/thumbnail_maker.h"
#include "imaging/thumbnail_pool.h"
#include "imaging/thumbnail_size.h"
#include "skin/command_ids.h"
#include "skin/skin_bitmap.h"

class QMenu;
class QAction;

namespace tarsel {

inline constexpr int kThumbnailGridId = 1004;
inline constexpr int kMenuSelectAll = 3000;
inline constexpr int kMenuSlideShow = 3001;
inline constexpr int kMenuCopyTo = 3002;
inline constexpr int kMenuMailTo = 3003;
inline constexpr int kMenuDelete = 3004;

// A clip's length as the grid shows it: minutes and seconds ("0:07", "12:30"), hours when it has any
// ("1:02:03"); empty for a negative length.
QString ClipLengthText(double seconds);

// The cell label of an entry: the name without its extension when that is one of the six known types.
// The kinds of today keep theirs: no overlay tells them apart (IMG_0001.CR2 beside IMG_0001.JPG).
QString CellLabel(const QString& itemText);

// Labels are drawn in a font of this cell height (ascent plus descent, in pixels).
inline constexpr int kLabelCellHeight = 12;
// The normal-weight font of `family` whose cell height is at most `cellHeight` pixels, as large as
// that allows.
QFont LabelFontOfCellHeight(const QString& family, int cellHeight);

class CThumbnailGrid : public QListWidget {
  Q_OBJECT
 public:
  explicit CThumbnailGrid(QWidget* parent = nullptr);
  ~CThumbnailGrid() override;

  // Reads the section's keys and loads its bitmaps; false at the first missing location or rectangle
  // or unloadable bitmap, keeping what was read so far.
  bool SetupFromProfile(const QString& section);
  // Becomes a visible child of `parent` of columns x cells wide and rows x cells (plus a scroll bar)
  // high; `parent` receives the commands the grid posts.
  bool CreateGrid(QWidget* parent, int id);
  void EnableContextMenu(bool on) { m_contextMenu = on; }
  void SetEnhanceOnCopy(bool on) { m_enhanceOnCopy = on; }
  bool EnhanceOnCopy() const { return m_enhanceOnCopy; }

  // Makes `path` the grid's folder (creating it when missing) and empties the grid; true when the
  // path is the grid's folder afterwards. The same path again changes nothing.
  bool SetFolder(const QString& path);
  // Adds the folder's entries that are not listed yet; false when the folder cannot be read.
  bool ListFolder();
  // Removes every entry and every image the grid made.
  void ResetContent();

  void DeleteSelected();
  void CopySelectedTo();
  void MailSelected();
  void SelectAllItems();

  QString folder() const { return m_folder; }
  int Count() const { return count(); }
  int SelCount() const;
  QList<int> SelectedIndices() const;  // ascending
  QString ItemText(int index) const;
  QString ItemFullPath(int index) const;  // folder + separator + item text
  // The index of the entry with exactly this text; failing that, the first whose text differs only in
  // case; -1 when none.
  int FindExact(const QString& text) const;
  void DeleteItem(int index);
  // The image drawn in the entry's cell (a thumbnail or a placeholder); null while none is made.
  const COXDIB* ItemImage(int index) const;
  // The length drawn over a clip's thumbnail ("0:12", "1:02:03"); empty while it has none.
  QString ItemClipLength(int index) const;
  // The placeholders and the thumbnails held in memory.
  int OwnedImageCount() const;
  // How often making the entry's thumbnail has ended without a picture in this showing.
  int ThumbnailAttempts(int index) const;
  // True when no thumbnail is queued, being made or waiting to be shown.
  bool ThumbnailsIdle() const;
  // The pixel ratio thumbnails are made for now (ThumbnailPixelRatio of the screen the cells were
  // last drawn on), and the one the entry's thumbnail in memory was made for (1 while there is none).
  qreal ThumbnailPixelRatioInUse() const { return m_pixelRatio; }
  qreal ItemPixelRatio(int index) const;
  // Thumbnails kept in memory beyond those on screen; the cache file serves the rest.
  void SetKeptThumbnails(int count) { m_keptThumbnails = count; }
  ThumbnailPool& PoolForTesting() { return *m_pool; }

  QSize CellSize() const { return m_cellSize; }
  QFont LabelFont() const { return m_labelFont; }
  QRect ThumbnailRect() const { return m_thumbRect; }
  QRect LabelRect() const { return m_labelRect; }
  QPoint Location() const { return m_location; }
  int Rows() const { return m_rows; }
  int Columns() const { return m_columns; }
  QColor BackColor() const { return m_backColor; }
  QWidget* ParentWindow() const { return m_parent; }
  CHiresLibrary& Hires() { return m_hires; }

  // Draws cell `index` into `painter` at `rect`, composed off screen.
  void DrawCell(QPainter& painter, const QRect& rect, int index, bool selected);

  // Fills `menu` with the five entries, enabled as the selection allows.
  void BuildContextMenu(QMenu& menu);
  // Runs a context-menu command (3000 to 3004); false for any other id.
  bool OnMenuCommand(int id);

  // Shows the context menu and returns the chosen action; tests replace it.
  using MenuRunner = std::function<QAction*(QMenu& menu, const QPoint& globalPos)>;
  static void SetMenuRunnerForTesting(MenuRunner runner);

 Q_SIGNALS:
  // A copy skipped files the destination held already: what it did, for the status line.
  void copyReported(const QString& text);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  enum Placeholder { kWave = 0, kFolder = 1, kUnknown = 2, kMp3 = 3 };
  // A picture entry's thumbnail state, by the entry's key.
  struct Thumb {
    QListWidgetItem* item = nullptr;  // null once the entry was deleted
    std::unique_ptr<COXDIB> image;
    qreal pixelRatio = 1.0;  // the screen ratio `image` was made for
    double clipSeconds = -1.0;  // a clip's length, drawn over its picture
    int attempts = 0;      // ends without a picture in this showing
    bool givenUp = false;  // not asked for again until the folder is shown anew
    std::list<int64_t>::iterator recent;
  };
  COXDIB* Adopt(std::unique_ptr<COXDIB> image);
  void AddEntry(const QString& name, COXDIB* data);
  void DrawClipLength(QPainter& p, double seconds) const;
  int LowerBound(const QString& text) const;
  void RequestThumbnail(int64_t key);
  void PostSchedule();
  void ScheduleThumbnails();
  void TakeThumbnails();
  void Touch(Thumb& thumb, int64_t key);
  void EvictThumbnails();
  bool Wanted(int64_t key) const;
  int CellsPerScreen() const;

  QString m_folder;
  std::vector<std::unique_ptr<COXDIB>> m_owned;
  int m_rows = 2;
  int m_columns = 3;
  QPoint m_location;
  QSize m_cellSize{100, 100};
  QRect m_thumbRect;
  QRect m_labelRect;
  QColor m_labelColor = Qt::black;
  QColor m_backColor = Qt::white;
  QFont m_labelFont;
  SkinPicture m_frameNormal, m_frameSelect;
  QImage m_placeholders[4];  // wave, folder, unknown, MP3
  SkinPicture m_overlays[6]; // bmp, jpg, avi, wav, asf, mp3
  QWidget* m_parent = nullptr;
  std::unique_ptr<ThumbnailPool> m_pool;
  qreal m_pixelRatio = 1.0;  // what thumbnails are made for: the ratio of the screen last drawn on
  std::unordered_map<int64_t, Thumb> m_thumbs;
  std::list<int64_t> m_recent;  // keys of thumbnails in memory, most recently drawn first
  std::vector<int64_t> m_drawnWanted;
  bool m_schedulePosted = false;
  int64_t m_nextKey = 1;
  int m_keptThumbnails = 256;
  bool m_contextMenu = false;
  bool m_enhanceOnCopy = false;
  CHiresLibrary m_hires;
};

}  // namespace tarsel
