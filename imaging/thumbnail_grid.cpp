#include "imaging/thumbnail_grid.h"

#include <QAbstractItemDelegate>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/file_actions.h"
#include "imaging/file_kinds.h"
#include "imaging/loaders.h"
#include "imaging/thumb_cache.h"
#include "imaging/thumbnail_maker.h"
#include "platform/modal.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "skin/drawing.h"
#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "skin/translate.h"
#include "skin/view.h"

namespace tarsel {
namespace {

constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kKeyRole = Qt::UserRole + 2;  // the key of a picture entry's thumbnail job
const char* const kOverlayExtensions[6] = {".bmp", ".jpg", ".avi", ".wav", ".asf", ".mp3"};
const char* const kOverlayKeys[6] = {"OverBmp", "OverJpg", "OverAvi", "OverWav", "OverAsf", "OverMP3"};

CThumbnailGrid::MenuRunner& MenuRunnerSlot() {
  static CThumbnailGrid::MenuRunner runner;
  return runner;
}

int OverlayIndex(const QString& itemText) {
  if (itemText.size() <= 4) return -1;
  const QString tail = itemText.right(4);
  for (int i = 0; i < 6; ++i)
    if (tail.compare(QLatin1String(kOverlayExtensions[i]), Qt::CaseInsensitive) == 0) return i;
  return -1;
}

class GridDelegate final : public QAbstractItemDelegate {
 public:
  explicit GridDelegate(CThumbnailGrid* grid) : QAbstractItemDelegate(grid), grid_(grid) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    grid_->DrawCell(*painter, option.rect, index.row(), option.state & QStyle::State_Selected);
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return grid_->CellSize(); }

 private:
  CThumbnailGrid* grid_;
};

// Reads a bitmap key: an empty value is no bitmap; a value that does not load fails the setup.
bool ReadBitmapKey(const QString& section, const char* key, QImage& out) {
  const QString value = GetProfileString(section, QLatin1String(key));
  if (value.isEmpty()) return true;
  QImage image = LoadSkinBitmap(value);
  if (image.isNull()) return false;
  out = image;
  return true;
}

// The same for the bitmaps the grid draws itself, with their double-resolution variants.
bool ReadBitmapKey(const QString& section, const char* key, SkinPicture& out) {
  const QString value = GetProfileString(section, QLatin1String(key));
  if (value.isEmpty()) return true;
  SkinPicture picture = LoadSkinPicture(value);
  if (picture.isNull()) return false;
  out = picture;
  return true;
}

}  // namespace

QString CellLabel(const QString& itemText) {
  static const char* const known[] = {".bmp", ".jpg", ".avi", ".mp3", ".wav", ".asf"};
  const QString ext = GetFileExtension(itemText);
  for (const char* k : known)
    if (ext == QLatin1String(k)) return itemText.left(itemText.size() - 4);
  return itemText;
}

QFont LabelFontOfCellHeight(const QString& family, int cellHeight) {
  QFont font(family);
  font.setWeight(QFont::Normal);
  // A positive logical height is the font's cell height (ascent plus descent), not its em size: take
  // the largest pixel size whose cell still fits.
  int size = std::max(cellHeight, 1);
  for (; size > 1; --size) {
    font.setPixelSize(size);
    const QFontMetrics metrics(font);
    if (metrics.ascent() + metrics.descent() <= cellHeight) break;
  }
  font.setPixelSize(size);
  return font;
}

CThumbnailGrid::CThumbnailGrid(QWidget* parent) : QListWidget(parent) {
  m_labelFont = LabelFontOfCellHeight(QStringLiteral("Arial"), kLabelCellHeight);
  setViewMode(QListView::ListMode);
  setFlow(QListView::TopToBottom);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  setUniformItemSizes(true);
  setSpacing(0);
  setGridSize(m_cellSize);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  // The list's flow layout wraps a column when its cells reach the last pixel row of the viewport, so
  // one more pixel lets exactly `rows` cells stand in a column.
  setViewportMargins(0, 0, 0, -1);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  setItemDelegate(new GridDelegate(this));
  m_pool = std::make_unique<ThumbnailPool>(
      ThumbnailPool::DefaultWorkers(),
      [](const ThumbJob& job) {
        return MakeThumbnailOutcome(job.path, job.box.width(), job.box.height(), true, kThumbnailDecodeBudget,
                                    job.pixelRatio);
      },
      [this] { QMetaObject::invokeMethod(this, [this] { TakeThumbnails(); }, Qt::QueuedConnection); });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { PostSchedule(); });
}

CThumbnailGrid::~CThumbnailGrid() {
  m_pool.reset();  // the workers end before anything they could report to goes
  clear();
}

bool CThumbnailGrid::SetupFromProfile(const QString& section) {
  if (!ParsePoint(GetProfileString(section, QStringLiteral("Location")), m_location)) return false;
  m_rows = GetProfileInt(section, QStringLiteral("Rows"), 2);
  m_columns = GetProfileInt(section, QStringLiteral("Columns"), 3);
  m_labelColor = ColorFromRef(GetProfileInt(section, QStringLiteral("LabelColor"), 0));
  if (!ParseRect(GetProfileString(section, QStringLiteral("Thumbnail")), m_thumbRect)) return false;
  if (!ParseRect(GetProfileString(section, QStringLiteral("Label")), m_labelRect)) return false;
  if (!ReadBitmapKey(section, "FrameNormal", m_frameNormal)) return false;
  if (!m_frameNormal.isNull()) {
    m_cellSize = m_frameNormal.size();
    setGridSize(m_cellSize);
  }
  if (!ReadBitmapKey(section, "FrameSelect", m_frameSelect)) return false;
  if (!ReadBitmapKey(section, "WaveThumb", m_placeholders[kWave])) return false;
  if (!ReadBitmapKey(section, "FoldThumb", m_placeholders[kFolder])) return false;
  if (!ReadBitmapKey(section, "MP3Thumb", m_placeholders[kMp3])) return false;
  if (!ReadBitmapKey(section, "UnknownThumb", m_placeholders[kUnknown])) return false;
  m_backColor = ColorFromRef(GetProfileInt(section, QStringLiteral("BackColor"), 0xFFFFFF));
  QPalette pal = palette();
  pal.setColor(QPalette::Base, m_backColor);
  pal.setColor(QPalette::Window, m_backColor);
  setPalette(pal);
  for (int i = 0; i < 6; ++i)
    if (!ReadBitmapKey(section, kOverlayKeys[i], m_overlays[i])) return false;
  return true;
}

bool CThumbnailGrid::CreateGrid(QWidget* parent, int id) {
  setParent(parent);
  setObjectName(QString::number(id));
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Rows and columns come from the profile: the product is taken in 64 bits and kept on screen.
  setGeometry(m_location.x(), m_location.y(), ClampToScreen(qint64{m_cellSize.width()} * m_columns),
              ClampToScreen(qint64{m_cellSize.height()} * m_rows + scrollBar));
  m_parent = parent;
  // Read out by screen readers; each cell is read by its file name.
  setAccessibleName(TranslateText(QStringLiteral("Pictures")));
  show();
  return true;
}

bool CThumbnailGrid::SetFolder(const QString& path) {
  if (path == m_folder) return true;
  if (path.isEmpty()) return false;
  if (!EntryExists(path) && !QDir().mkdir(path)) return false;
  ResetContent();
  m_folder = path;
  return true;
}

COXDIB* CThumbnailGrid::Adopt(std::unique_ptr<COXDIB> image) {
  m_owned.push_back(std::move(image));
  return m_owned.back().get();
}

int CThumbnailGrid::LowerBound(const QString& text) const {
  int lo = 0, hi = count();
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (item(mid)->text().compare(text, Qt::CaseInsensitive) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void CThumbnailGrid::AddEntry(const QString& name, COXDIB* data) {
  // Items sorted case-insensitively: those beginning with `name` stand together from its lower bound.
  // A name already listed, or the beginning of a longer listed name, is not added again; a name that
  // differs from a listed one only in letter case is a file of its own and is.
  const int pos = LowerBound(name);
  int insertAt = pos;
  for (int i = pos; i < count() && item(i)->text().startsWith(name, Qt::CaseInsensitive); ++i) {
    const QString listed = item(i)->text();
    if (listed == name || listed.size() > name.size()) return;
    insertAt = i + 1;
  }
  auto* entry = new QListWidgetItem(name);
  entry->setData(kImageRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(data)));
  if (!data) {
    const int64_t key = m_nextKey++;
    entry->setData(kKeyRole, QVariant::fromValue<qint64>(key));
    m_thumbs[key].item = entry;
  }
  insertItem(insertAt, entry);
}

bool CThumbnailGrid::ListFolder() {
  if (m_folder.isEmpty()) return false;
  // Listed by their bytes, so names that are not valid UTF-8 and names differing only in case stay.
  auto entries = ListNativeFolder(m_folder);
  if (!entries) return false;
  std::stable_sort(entries->begin(), entries->end(), [](const NativeDirEntry& a, const NativeDirEntry& b) {
    const int folded = a.name.compare(b.name, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a.name < b.name;
  });
  if (m_owned.empty()) {
    for (const QImage& bitmap : m_placeholders) {
      auto placeholder = std::make_unique<COXDIB>();
      if (!bitmap.isNull()) placeholder->CopyFromBitmap(bitmap);
      Adopt(std::move(placeholder));
    }
  }
  // Entries are taken in name order, so a name that is the beginning of another is listed too.
  for (const NativeDirEntry& e : *entries) {
    const QString& name = e.name;
    COXDIB* data = nullptr;
    if (e.kind == PathKind::Folder) {
      // The album holds the program's thumbnail cache: not a folder of the user's.
      if (IsThumbCacheFolderEntry(m_folder, name)) continue;
      data = m_owned[kFolder].get();
    } else {
      const QString ext = GetFileExtension(name);
      if (ext == QLatin1String(".wav"))
        data = m_owned[kWave].get();
      else if (ext == QLatin1String(".mp3"))
        data = m_owned[kMp3].get();
      else if (ext != QLatin1String(".bmp") && ext != QLatin1String(".jpg") && ext != QLatin1String(".avi") &&
               ext != QLatin1String(".asf") && !HasPictureThumbnail(FileKindOf(name)))
        data = m_owned[kUnknown].get();
    }
    AddEntry(name, data);
  }
  return true;
}

void CThumbnailGrid::ResetContent() {
  // Work for the folder being left is dropped, and so is any late result of it.
  m_pool->Cancel();
  m_drawnWanted.clear();
  m_recent.clear();
  m_thumbs.clear();
  clear();
  m_owned.clear();
}

int CThumbnailGrid::OwnedImageCount() const { return static_cast<int>(m_owned.size() + m_recent.size()); }

int CThumbnailGrid::ThumbnailAttempts(int index) const {
  const QListWidgetItem* it = item(index);
  if (!it) return 0;
  const auto found = m_thumbs.find(it->data(kKeyRole).value<qint64>());
  return found == m_thumbs.end() ? 0 : found->second.attempts;
}

qreal CThumbnailGrid::ItemPixelRatio(int index) const {
  const QListWidgetItem* it = item(index);
  if (!it) return 1.0;
  const auto found = m_thumbs.find(it->data(kKeyRole).value<qint64>());
  return found == m_thumbs.end() || !found->second.image ? 1.0 : found->second.pixelRatio;
}

bool CThumbnailGrid::ThumbnailsIdle() const { return !m_schedulePosted && m_drawnWanted.empty() && m_pool->Idle(); }

bool CThumbnailGrid::Wanted(int64_t key) const {
  const auto found = m_thumbs.find(key);
  if (found == m_thumbs.end() || !found->second.item || found->second.givenUp) return false;
  // A picture made for another screen is shown until the one for this screen is in.
  return !found->second.image || found->second.pixelRatio != m_pixelRatio;
}

void CThumbnailGrid::RequestThumbnail(int64_t key) {
  if (!Wanted(key)) return;
  m_drawnWanted.push_back(key);
  PostSchedule();
}

void CThumbnailGrid::PostSchedule() {
  if (m_schedulePosted) return;
  m_schedulePosted = true;
  QMetaObject::invokeMethod(this, [this] { ScheduleThumbnails(); }, Qt::QueuedConnection);
}

int CThumbnailGrid::CellsPerScreen() const {
  const int perColumn = std::max(1, viewport()->height() / std::max(1, m_cellSize.height()));
  const int columns = viewport()->width() / std::max(1, m_cellSize.width()) + 1;
  return perColumn * columns;
}

void CThumbnailGrid::ScheduleThumbnails() {
  m_schedulePosted = false;
  // The cells on screen first, then those drawn (also off screen), then the next screen.
  std::vector<ThumbJob> jobs;
  const QSize box = m_thumbRect.size();
  auto add = [&](int64_t key) {
    if (!Wanted(key)) return;
    jobs.push_back({key, JoinPath(m_folder, m_thumbs[key].item->text()), box, m_pixelRatio});
  };
  auto addRange = [&](int from, int to) {
    for (int i = std::max(0, from); i < std::min(to, count()); ++i) {
      const QVariant key = item(i)->data(kKeyRole);
      if (key.isValid()) add(key.value<qint64>());
    }
  };
  int first = -1, perScreen = 0;
  if (isVisible() && count() > 0) {
    const QModelIndex top = indexAt(QPoint(1, 1));
    first = top.isValid() ? top.row() : -1;
    perScreen = CellsPerScreen();
  }
  if (first >= 0) addRange(first, first + perScreen);
  for (int64_t key : m_drawnWanted) add(key);
  m_drawnWanted.clear();
  if (first >= 0) addRange(first + perScreen, first + 2 * perScreen);
  if (!jobs.empty()) m_pool->Submit(jobs);
}

void CThumbnailGrid::Touch(Thumb& thumb, int64_t key) {
  if (thumb.image) {
    m_recent.splice(m_recent.begin(), m_recent, thumb.recent);
  } else {
    m_recent.push_front(key);
  }
  thumb.recent = m_recent.begin();
}

void CThumbnailGrid::EvictThumbnails() {
  const size_t keep = size_t(std::max(m_keptThumbnails, 3 * CellsPerScreen()));
  while (m_recent.size() > keep) {
    const int64_t key = m_recent.back();
    m_recent.pop_back();
    Thumb& thumb = m_thumbs[key];
    // The cell gets its picture again from the cache file when it is drawn again.
    if (thumb.item) thumb.item->setData(kImageRole, QVariant::fromValue<quintptr>(0));
    thumb.image.reset();
  }
}

void CThumbnailGrid::TakeThumbnails() {
  for (ThumbResult& result : m_pool->TakeResults()) {
    const auto found = m_thumbs.find(result.key);
    if (found == m_thumbs.end() || !found->second.item) continue;  // the entry is gone
    Thumb& thumb = found->second;
    if (result.outcome.status == ThumbStatus::kMade && result.outcome.image) {
      // Made for a screen the grid has left meanwhile: it still beats an empty cell, not a picture
      // made for this screen.
      if (thumb.image && thumb.pixelRatio == m_pixelRatio && result.pixelRatio != m_pixelRatio) continue;
      Touch(thumb, result.key);
      thumb.image = std::move(result.outcome.image);
      thumb.clipSeconds = result.outcome.clipSeconds;
      thumb.pixelRatio = result.pixelRatio;
      thumb.item->setData(kImageRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(thumb.image.get())));
    } else {
      // Asked for again once at most in this showing; a picture over its time budget not at all.
      ++thumb.attempts;
      if (thumb.attempts >= 2 || result.outcome.status == ThumbStatus::kOverBudget) thumb.givenUp = true;
    }
    viewport()->update(visualItemRect(thumb.item));
  }
  EvictThumbnails();
}

int CThumbnailGrid::SelCount() const {
  // Counted by selection ranges: the idle-time enabling asks several times per event-loop turn, and a
  // list of every selected item would cost milliseconds with thousands selected.
  int n = 0;
  for (const QItemSelectionRange& range : selectionModel()->selection()) n += range.height();
  return n;
}

QList<int> CThumbnailGrid::SelectedIndices() const {
  QList<int> out;
  for (const QModelIndex& i : selectionModel()->selectedIndexes()) out << i.row();
  std::sort(out.begin(), out.end());
  return out;
}

QString CThumbnailGrid::ItemText(int index) const {
  const QListWidgetItem* it = item(index);
  return it ? it->text() : QString();
}

QString CThumbnailGrid::ItemFullPath(int index) const { return JoinPath(m_folder, ItemText(index)); }

int CThumbnailGrid::FindExact(const QString& text) const {
  int folded = -1;
  for (int i = 0; i < count(); ++i) {
    const QString listed = item(i)->text();
    if (listed == text) return i;
    if (folded < 0 && listed.compare(text, Qt::CaseInsensitive) == 0) folded = i;
  }
  return folded;
}

void CThumbnailGrid::DeleteItem(int index) {
  QListWidgetItem* entry = takeItem(index);
  if (!entry) return;
  const auto found = m_thumbs.find(entry->data(kKeyRole).value<qint64>());
  if (found != m_thumbs.end()) found->second.item = nullptr;  // its picture lives on until the reset
  delete entry;
}

const COXDIB* CThumbnailGrid::ItemImage(int index) const {
  const QListWidgetItem* it = item(index);
  return it ? reinterpret_cast<const COXDIB*>(it->data(kImageRole).value<quintptr>()) : nullptr;
}

void CThumbnailGrid::DrawCell(QPainter& painter, const QRect& rect, int index, bool selected) {
  QListWidgetItem* entry = item(index);
  if (index < 0 || !entry) return;
  // Thumbnails follow the screen the cell is drawn on; one made for another screen is drawn (scaled)
  // until the one for this screen is in.
  m_pixelRatio = ThumbnailPixelRatio(DevicePixelRatioOf(painter));
  COffscreenDC off(painter, rect.width(), rect.height(), rect.topLeft());
  QPainter& p = off.painter();
  DrawBitmapAt(p, selected ? m_frameSelect : m_frameNormal, QRect(0, 0, rect.width(), rect.height()), false);

  const QString text = entry->text();
  p.setFont(m_labelFont);
  p.setPen(m_labelColor);
  p.setBackgroundMode(Qt::TransparentMode);
  const QString label =
      QFontMetrics(m_labelFont).elidedText(DisplayFileName(CellLabel(text)), Qt::ElideRight, m_labelRect.width());
  p.drawText(m_labelRect, Qt::AlignCenter | Qt::TextSingleLine, label);

  // The picture is never made here: a worker makes it and the cell is drawn again when it is ready.
  auto* image = reinterpret_cast<COXDIB*>(entry->data(kImageRole).value<quintptr>());
  const QVariant keyData = entry->data(kKeyRole);
  if (keyData.isValid()) {
    const int64_t key = keyData.value<qint64>();
    Thumb& thumb = m_thumbs[key];
    if (image) {
      Touch(thumb, key);
      // At the picture's own ratio its pixels are the device's; the cell's logical rectangle stays.
      image->PaintTo(p, m_thumbRect, thumb.pixelRatio);
      image->DropDeviceBitmap();  // the picture itself is all a thumbnail keeps in memory
    }
    if (!image || thumb.pixelRatio != m_pixelRatio) RequestThumbnail(key);
  } else if (image) {
    image->PaintTo(p, m_thumbRect);
  }

  // A clip's length over the bottom right of its picture, as players show it.
  if (keyData.isValid() && image) {
    const auto found = m_thumbs.find(keyData.value<qint64>());
    if (found != m_thumbs.end() && found->second.clipSeconds >= 0) DrawClipLength(p, found->second.clipSeconds);
  }

  const int overlay = OverlayIndex(text);
  if (overlay >= 0 && !m_overlays[overlay].isNull()) {
    const SkinPicture& bmp = m_overlays[overlay];
    DrawBitmapAt(p, bmp, QRect(m_thumbRect.left(), m_thumbRect.top() + m_thumbRect.height() - bmp.height(),
                               bmp.width(), bmp.height()), false);
  }
}

QString ClipLengthText(double seconds) {
  if (!(seconds >= 0)) return QString();
  const qint64 whole = qint64(seconds + 0.5);
  const qint64 h = whole / 3600, m = whole / 60 % 60, sec = whole % 60;
  return h > 0 ? QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(sec, 2, 10, QLatin1Char('0'))
               : QStringLiteral("%1:%2").arg(m).arg(sec, 2, 10, QLatin1Char('0'));
}

QString CThumbnailGrid::ItemClipLength(int index) const {
  const QListWidgetItem* it = item(index);
  if (!it || !it->data(kKeyRole).isValid()) return QString();
  const auto found = m_thumbs.find(it->data(kKeyRole).value<qint64>());
  return found == m_thumbs.end() || !found->second.image ? QString() : ClipLengthText(found->second.clipSeconds);
}

void CThumbnailGrid::DrawClipLength(QPainter& p, double seconds) const {
  const QString text = ClipLengthText(seconds);
  const QFontMetrics metrics(m_labelFont);
  const int w = metrics.horizontalAdvance(text) + 6, h = metrics.height() + 2;
  const QRect badge(m_thumbRect.right() + 1 - w, m_thumbRect.bottom() + 1 - h, w, h);
  p.fillRect(badge, QColor(0, 0, 0, 170));
  p.setPen(Qt::white);
  p.setFont(m_labelFont);
  p.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void CThumbnailGrid::SelectAllItems() {
  if (count() == 1)
    item(0)->setSelected(true);
  else if (count() > 1)
    selectAll();
}

void CThumbnailGrid::BuildContextMenu(QMenu& menu) {
  menu.clear();
  const int n = count();
  const int selected = SelCount();
  bool hasPicture = false;
  for (int i = 0; i < n && !hasPicture; ++i) {
    const QString t = item(i)->text();
    // The two kinds of old by their capitals anywhere in the name; today's picture kinds by extension.
    hasPicture = t.contains(QLatin1String(".BMP")) || t.contains(QLatin1String(".JPG")) || IsTodaysPictureName(t);
  }
  const struct {
    int id;
    const char* text;
    bool enabled;
  } entries[] = {{kMenuSelectAll, "Select All", selected < n},
                 {kMenuSlideShow, "Slide Show", hasPicture},
                 {kMenuCopyTo, "Copy to", selected > 0},
                 {kMenuMailTo, "Mail To", selected > 0},
                 {kMenuDelete, "Delete", selected > 0}};
  for (const auto& e : entries) {
    QAction* a = menu.addAction(TranslateText(QLatin1String(e.text)));
    a->setData(e.id);
    a->setEnabled(e.enabled);
  }
}

bool CThumbnailGrid::OnMenuCommand(int id) {
  switch (id) {
    case kMenuSelectAll:
      setFocus();
      PostCommand(m_parent, kIdEditSelectAll);
      return true;
    case kMenuSlideShow:
      PostCommand(m_parent, kIdSlideShowOpen);
      return true;
    case kMenuCopyTo:
      CopySelectedTo();
      return true;
    case kMenuMailTo:
      MailSelected();
      return true;
    case kMenuDelete:
      DeleteSelected();
      return true;
    default:
      return false;
  }
}

void CThumbnailGrid::SetMenuRunnerForTesting(MenuRunner runner) { MenuRunnerSlot() = std::move(runner); }

bool CThumbnailGrid::event(QEvent* e) {
  if (e->type() == CommandEvent::Type()) {
    const int id = static_cast<CommandEvent*>(e)->id();
    bool handled = true;
    if (id == kIdEditSelectAll)
      SelectAllItems();
    else if (id == kIdEditClear)
      DeleteSelected();
    else if (id == kIdFileSaveAs)
      CopySelectedTo();
    else
      handled = OnMenuCommand(id);
    e->setAccepted(handled);
    return handled;
  }
  return QListWidget::event(e);
}

void CThumbnailGrid::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Delete) PostCommand(this, kIdEditClear);
  QListWidget::keyPressEvent(e);
}

void CThumbnailGrid::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::RightButton) {
    QListWidget::mousePressEvent(e);
    return;
  }
  // A right press never changes the selection; it only opens the menu, when there is something to act on.
  if (!m_contextMenu || count() == 0) return;
  QMenu menu(this);
  BuildContextMenu(menu);
  const QPoint global = e->globalPosition().toPoint();
  QAction* chosen = nullptr;
  if (MenuRunnerSlot()) {
    chosen = MenuRunnerSlot()(menu, global);
  } else {
    ModalScope scope;
    chosen = menu.exec(global);
  }
  if (chosen && chosen->isEnabled()) OnMenuCommand(chosen->data().toInt());
}

void CThumbnailGrid::DeleteSelected() { tarsel::DeleteSelected(*this); }
void CThumbnailGrid::CopySelectedTo() { tarsel::CopySelectedTo(*this); }
void CThumbnailGrid::MailSelected() { tarsel::MailSelected(*this); }

}  // namespace tarsel
