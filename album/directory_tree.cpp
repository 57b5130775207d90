#include "album/directory_tree.h"

#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "platform/drives.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "skin/profile.h"
#include "skin/translate.h"

namespace tarsel {
namespace {

const QString kAlbumRootText = QStringLiteral("LIVE ALBUM:");
const QString kAlbumText = QStringLiteral("ALBUM");
const QString kCameraRootMark = QStringLiteral(":DV DISK");
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kVolumeRole = Qt::UserRole + 2;      // camera root: kernel name of its volume
constexpr int kMountPointRole = Qt::UserRole + 3;  // camera root: where that volume was mounted
constexpr int kCardRole = Qt::UserRole + 4;        // true on the root of another camera's card

// The folders of a folder: directories and links to directories only (never a pipe, socket, device
// or dangling link), by their bytes, so names differing only in case and names that are not UTF-8
// all show.
QStringList SubfolderNames(const QString& folder) {
  auto entries = ListNativeFolder(folder);
  if (!entries) return {};
  QStringList names;
  for (const NativeDirEntry& e : *entries) {
    if (e.kind != PathKind::Folder) continue;
    // The album's thumbnail cache (met on a card that holds the program and its album) is the
    // program's own, not a folder to show.
    if (IsThumbCacheFolderEntry(folder, e.name)) continue;
    names << e.name;
  }
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
  });
  return names;
}

void DrawFolder(QPainter& p, bool open) {
  const QColor edge(128, 96, 0), body(255, 208, 64), front(255, 232, 128);
  p.setPen(edge);
  p.setBrush(body);
  p.drawRect(1, 4, 13, 9);
  p.drawRect(1, 2, 5, 2);
  if (open) {
    QPolygon flap;
    flap << QPoint(3, 7) << QPoint(15, 7) << QPoint(13, 13) << QPoint(1, 13);
    p.setBrush(front);
    p.drawPolygon(flap);
  }
}

}  // namespace

CDirectoryTree::CDirectoryTree(QWidget* parent) : QTreeWidget(parent) {
  // Painted once: a card with a thousand folders would otherwise paint two pictures per node.
  for (int i = 0; i < 3; ++i) {
    const auto image = static_cast<Image>(i);
    m_icons[i].addPixmap(TreeImage(image), QIcon::Normal);
    m_icons[i].addPixmap(TreeImage(image == kImageClosedFolder ? kImageOpenFolder : image), QIcon::Selected);
  }
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setIconSize(QSize(16, 15));
  // Every expanding or collapsing node is listed again.
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    Fill(item);
    CollapseExpandedSiblings(item);
  });
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { Fill(item); });
  // Unmounting a watched volume (or, under a test sysroot, rewriting its mount table) is noticed here.
  connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { CheckWatchedVolumes(); });
  connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { CheckWatchedVolumes(); });
}

CDirectoryTree::DriveTableScope::DriveTableScope(const CDirectoryTree* tree)
    : tree_(tree), owner_(!tree->m_eventTable) {
  if (owner_) {
    tree_->m_eventTable = ListDrives();
    tree_->m_eventListings.emplace();
  }
}

CDirectoryTree::DriveTableScope::~DriveTableScope() {
  if (owner_) {
    tree_->m_eventTable.reset();
    tree_->m_eventListings.reset();
  }
}

QStringList CDirectoryTree::Subfolders(const QString& folder) const {
  if (!m_eventListings) return SubfolderNames(folder);
  // Filling a node lists its children one level ahead, and expanding a child then lists it again:
  // within one event a folder is read once.
  const auto found = m_eventListings->constFind(folder);
  if (found != m_eventListings->constEnd()) return *found;
  QStringList names = SubfolderNames(folder);
  m_eventListings->insert(folder, names);
  return names;
}

const QList<DriveEntry>& CDirectoryTree::EventDriveTable() const {
  if (m_eventTable) return *m_eventTable;
  m_callTable = ListDrives();  // outside any event: this one call's table
  return m_callTable;
}

bool CDirectoryTree::VolumeStillMounted(const QString& volume, const QString& mountPoint) const {
  for (const DriveEntry& d : EventDriveTable())
    if (d.volume == volume && d.mountPoint == mountPoint) return true;
  return false;
}

void CDirectoryTree::CheckWatchedVolumes() {
  DriveTableScope scope(this);
  bool gone = false;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const QTreeWidgetItem* root = topLevelItem(i);
    const QString volume = root->data(0, kVolumeRole).toString();
    if (!volume.isEmpty() && !VolumeStillMounted(volume, root->data(0, kMountPointRole).toString())) gone = true;
  }
  if (gone && !m_goneQueued) {
    m_goneQueued = true;
    QTimer::singleShot(0, this, [this] {
      m_goneQueued = false;
      Q_EMIT volumeGone();
    });
  }
}

void CDirectoryTree::SetDriveTable(const QList<DriveEntry>& drives) { m_searchTable = drives; }

void CDirectoryTree::CollapseExpandedSiblings(QTreeWidgetItem* item) {
  // The single-expand style: opening a node closes its open siblings. The start-up walk opens
  // siblings on purpose and is left alone.
  if (!m_singleExpand || m_walking || m_filling || !item) return;
  QTreeWidgetItem* parent = item->parent();
  const int n = parent ? parent->childCount() : topLevelItemCount();
  for (int i = 0; i < n; ++i) {
    QTreeWidgetItem* sibling = parent ? parent->child(i) : topLevelItem(i);
    if (sibling != item && sibling->isExpanded()) sibling->setExpanded(false);
  }
}

QPixmap CDirectoryTree::TreeImage(Image image) {
  QPixmap pm(16, 15);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  switch (image) {
    case kImageDisk:
      p.setPen(QColor(64, 64, 64));
      p.setBrush(QColor(192, 192, 192));
      p.drawRect(1, 4, 13, 8);
      p.setBrush(QColor(0, 160, 0));
      p.drawRect(10, 9, 2, 1);
      p.setPen(QColor(255, 255, 255));
      p.drawLine(2, 5, 12, 5);
      break;
    case kImageClosedFolder:
      DrawFolder(p, false);
      break;
    case kImageOpenFolder:
      DrawFolder(p, true);
      break;
  }
  return pm;
}

bool CDirectoryTree::Layout(const QString& section) {
  QRect rc;
  if (!ParseRect(GetProfileString(section, QStringLiteral("Location")), rc)) return false;
  m_placement = rc;
  m_backColor = ColorFromRef(GetProfileInt(section, QStringLiteral("BackColor"), 16777215));
  QPalette pal = palette();
  pal.setColor(QPalette::Base, m_backColor);
  pal.setColor(QPalette::Window, m_backColor);
  setPalette(pal);
  if (m_created) {
    setGeometry(m_placement);
    show();
  }
  return true;
}

bool CDirectoryTree::Create(QWidget* parent, int id) {
  setParent(parent);
  setObjectName(QString::number(id));
  setGeometry(m_placement);
  m_created = true;
  setAccessibleName(TranslateText(QStringLiteral("Folders")));
  show();
  return true;
}

QTreeWidgetItem* CDirectoryTree::NewItem(const QString& text, Image image) const {
  auto* item = new QTreeWidgetItem(QStringList{text});
  item->setIcon(0, m_icons[image]);
  item->setData(0, kImageRole, static_cast<int>(image));
  return item;
}

void CDirectoryTree::InsertSorted(QTreeWidgetItem* parent, QTreeWidgetItem* item, int end) {
  // After the last sibling (of the first `end`) that does not sort after it.
  int lo = 0, hi = parent ? parent->childCount() : topLevelItemCount();
  if (end >= 0 && end < hi) hi = end;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const QTreeWidgetItem* sibling = parent ? parent->child(mid) : topLevelItem(mid);
    if (sibling->text(0).compare(item->text(0), Qt::CaseInsensitive) > 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  const int pos = lo;
  if (parent)
    parent->insertChild(pos, item);
  else
    insertTopLevelItem(pos, item);
}

QString CDirectoryTree::PathFromTexts(const QStringList& textsFromRoot) {
  QStringList parts;
  for (QString text : textsFromRoot) {
    if (text.contains(kCameraRootMark)) text.remove(2, 7);
    parts << text;
  }
  return parts.join('/');
}

QString CDirectoryTree::ItemPath(const QTreeWidgetItem* item) const {
  if (!item) return QString();
  QStringList texts;
  const QTreeWidgetItem* root = item;
  for (const QTreeWidgetItem* node = item; node; node = node->parent()) {
    texts.prepend(node->text(0));
    root = node;
  }
  const bool card = IsCardRoot(root);
  const QString path = PathFromTexts(texts);
  if (!card && !root->text(0).contains(kCameraRootMark)) return ResolveDrivePath(path);
  // A camera root stands for the volume its letter named at the drive search, wherever the letters
  // have moved since.
  const QString volume = root->data(0, kVolumeRole).toString();
  const QString mountPoint = root->data(0, kMountPointRole).toString();
  if (volume.isEmpty()) return QString();
  if (!VolumeStillMounted(volume, mountPoint)) {
    const_cast<CDirectoryTree*>(this)->CheckWatchedVolumes();
    return QString();
  }
  // A card root's text is a label, not a path: only the texts below it are.
  QString rest = card ? texts.mid(1).join('/') : path.mid(2);
  while (rest.startsWith('/')) rest.remove(0, 1);
  return rest.isEmpty() ? mountPoint : JoinPath(mountPoint, rest);
}

bool CDirectoryTree::ShowsListing(const QTreeWidgetItem* item, const QList<FolderListing>& listing) const {
  // True when new nodes made from the listing would look exactly like those the node has: same
  // texts, all closed folders, none selected or current, nothing known below the second level.
  auto fresh = [this](const QTreeWidgetItem* node, const QString& text) {
    return node->text(0) == text && node->data(0, kImageRole).toInt() == kImageClosedFolder && !node->isExpanded() &&
           !node->isSelected() && node != currentItem();
  };
  if (item->childCount() != listing.size()) return false;
  for (int i = 0; i < listing.size(); ++i) {
    const QTreeWidgetItem* child = item->child(i);
    if (!fresh(child, listing[i].name) || child->childCount() != listing[i].subfolders.size()) return false;
    for (int j = 0; j < listing[i].subfolders.size(); ++j) {
      const QTreeWidgetItem* grandchild = child->child(j);
      if (!fresh(grandchild, listing[i].subfolders[j]) || grandchild->childCount() != 0) return false;
    }
  }
  return true;
}

bool CDirectoryTree::IsCardRoot(const QTreeWidgetItem* item) {
  return item && !item->parent() && item->data(0, kCardRole).toBool();
}

void CDirectoryTree::Fill(QTreeWidgetItem* item) {
  if (!item || (item->text(0) == kAlbumRootText && !IsCardRoot(item))) return;
  DriveTableScope scope(this);
  const QString folder = ItemPath(item);
  // A pulled card or a vanished folder simply has no children. Otherwise the node's subfolders, and
  // theirs one level ahead, so that only folders with subfolders show an expand button.
  QList<FolderListing> listing;
  if (QDir::isAbsolutePath(folder)) {
    for (const QString& name : Subfolders(folder)) listing.append({name, Subfolders(JoinPath(folder, name))});
  }
  // Expanding a node that was just listed one level ahead finds what it shows already; replacing
  // equal nodes would only cost time (each removal weighs on every expanded node of the tree).
  if (ShowsListing(item, listing)) return;
  m_filling = true;
  qDeleteAll(item->takeChildren());
  QList<QTreeWidgetItem*> children;
  children.reserve(listing.size());
  for (const FolderListing& entry : listing) {
    QTreeWidgetItem* child = NewItem(entry.name, kImageClosedFolder);
    QList<QTreeWidgetItem*> grandchildren;
    grandchildren.reserve(entry.subfolders.size());
    for (const QString& name : entry.subfolders) grandchildren.append(NewItem(name, kImageClosedFolder));
    child->addChildren(grandchildren);
    children.append(child);
  }
  // Listings come sorted as InsertSorted would place them: appended in one step.
  item->addChildren(children);
  m_filling = false;
}

void CDirectoryTree::ExpandNode(QTreeWidgetItem* item) {
  if (item->isExpanded())
    Fill(item);
  else
    item->setExpanded(true);  // the expanded signal fills it
}

void CDirectoryTree::AddCameraRoot(const QString& text, bool isLast) { AddRoot(text, isLast, nullptr); }

void CDirectoryTree::AddCardRoot(const CameraCard& card, bool isLast) { AddRoot(card.text, isLast, &card); }

void CDirectoryTree::AddRoot(const QString& text, bool isLast, const CameraCard* card) {
  {
    // What the walk read of the card is forgotten before the view hears of its end: the view may
    // run a nested event loop in which the card changes.
    DriveTableScope scope(this);
    Walk(text, isLast, card);
  }
  if (!m_walking && m_pathChangePending) {
    m_pathChangePending = false;
    Q_EMIT currentPathChanged();
  }
}

void CDirectoryTree::Walk(const QString& text, bool isLast, const CameraCard* card) {
  struct WalkGuard {
    bool& flag;
    bool old;
    explicit WalkGuard(bool& f) : flag(f), old(f) { flag = true; }
    ~WalkGuard() { flag = old; }
  } walking(m_walking);

  QTreeWidgetItem* root = NewItem(text, kImageDisk);
  root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  auto watch = [this](const QString& mountPoint) {
    m_watcher.addPath(mountPoint);
    const QString sysroot = SysrootFolder();
    if (!sysroot.isEmpty()) m_watcher.addPath(sysroot + QStringLiteral("/proc/self/mountinfo"));
  };
  if (card) {
    root->setData(0, kCardRole, true);
    root->setData(0, kVolumeRole, card->volume);
    root->setData(0, kMountPointRole, card->mountPoint);
    root->setToolTip(0, card->mountPoint);
    watch(card->mountPoint);
  } else if (!text.isEmpty()) {
    const QChar letter = text.at(0).toUpper();
    const QList<DriveEntry>& table = m_searchTable ? *m_searchTable : EventDriveTable();
    for (const DriveEntry& d : table) {
      if (d.letter != letter) continue;
      root->setData(0, kVolumeRole, d.volume);
      root->setData(0, kMountPointRole, d.mountPoint);
      watch(d.mountPoint);
      break;
    }
  }
  insertTopLevelItem(0, root);

  if (isLast) {
    m_singleExpand = true;
    QTreeWidgetItem* albumRoot = NewItem(kAlbumRootText, kImageDisk);
    // The album sorts among the camera's roots; other cards follow them (and the album, when they are
    // alone), so that a card's label never puts the album first.
    int cameraRoots = 0;
    while (cameraRoots < topLevelItemCount() && !IsCardRoot(topLevelItem(cameraRoots))) ++cameraRoots;
    if (cameraRoots == 0)
      addTopLevelItem(albumRoot);
    else
      InsertSorted(nullptr, albumRoot, cameraRoots);
    InsertSorted(albumRoot, NewItem(kAlbumText, kImageClosedFolder));
    albumRoot->setExpanded(true);
  }

  root->addChild(NewItem(text, kImageDisk));  // placeholder until the root is filled

  QTreeWidgetItem* first = topLevelItem(0);
  ExpandNode(first);

  // Each leaf the walk passes would be selected in turn; selecting a leaf changes nothing else (it
  // opens or closes nothing, and expanding a sibling never removes it), so only the last one reached
  // is selected, once: a card of 900 picture folders would otherwise be selected and scrolled to 900 times.
  QTreeWidgetItem* lastLeaf = nullptr;
  QList<QTreeWidgetItem*> row;
  for (int i = 0; i < first->childCount(); ++i) row << first->child(i);
  while (!row.isEmpty()) {
    QList<QTreeWidgetItem*> next;
    for (QTreeWidgetItem* node : row) {
      if (node->childCount() > 0) {
        ExpandNode(node);
        next.clear();
        for (int i = 0; i < node->childCount(); ++i) next << node->child(i);
      } else {
        lastLeaf = node;
      }
    }
    row = next;
  }
  if (lastLeaf) setCurrentItem(lastLeaf);
}

void CDirectoryTree::ResetTree() {
  m_filling = true;
  clear();
  m_filling = false;
  if (!m_watcher.files().isEmpty()) m_watcher.removePaths(m_watcher.files());
  if (!m_watcher.directories().isEmpty()) m_watcher.removePaths(m_watcher.directories());
  m_currentPath.clear();
  m_singleExpand = false;
}

void CDirectoryTree::SetPathFor(QTreeWidgetItem* item) {
  if (!item) {
    m_currentPath.clear();
    return;
  }
  const QString text = item->text(0);
  if (IsCardRoot(item))
    m_currentPath = ItemPath(item);
  else if (text == kAlbumText)
    m_currentPath = WorkFolder();
  else if (text == kAlbumRootText)
    m_currentPath.clear();
  else
    m_currentPath = ItemPath(item);
}

void CDirectoryTree::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  DriveTableScope scope(this);
  QTreeWidgetItem* item = itemFromIndex(current);
  SetPathFor(item);
  QTreeWidget::currentChanged(current, previous);
  if (m_singleExpand && !m_filling) {
    const bool ctrlHeld = QGuiApplication::keyboardModifiers() & Qt::ControlModifier;
    if (m_pressing) {
      // The press goes on to select the row under the pointer by its place: a node closing above it
      // now would put another row there, or none, and the selection would go to that.
      if (!m_afterPress) m_afterPress = PendingSelectionStep{QPersistentModelIndex(previous), {}, ctrlHeld};
      m_afterPress->item = QPersistentModelIndex(current);
    } else {
      FollowSelection(itemFromIndex(previous), item, ctrlHeld);
    }
  }
  // The walk selects every leaf it passes; only where it ends is worth showing, so the view hears of
  // it once, when the walk is over (a card of 900 picture folders would otherwise be listed whole).
  if (m_walking) {
    m_pathChangePending = true;
  } else {
    // The receiver may run a nested event loop: nothing listed before it is taken for current after.
    if (m_eventListings) m_eventListings->clear();
    Q_EMIT currentPathChanged();
  }
}

void CDirectoryTree::FollowSelection(QTreeWidgetItem* old, QTreeWidgetItem* item, bool ctrlHeld) {
  bool holdsNew = false;
  for (QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent()) holdsNew |= (p == old);
  if (old && !holdsNew && old->isExpanded() && !ctrlHeld) old->setExpanded(false);
  if (item && item->childCount() > 0 && !item->isExpanded()) item->setExpanded(true);
}

void CDirectoryTree::mousePressEvent(QMouseEvent* e) {
  m_pressing = true;
  QTreeWidget::mousePressEvent(e);
  m_pressing = false;
  const std::optional<PendingSelectionStep> step = std::exchange(m_afterPress, std::nullopt);
  // Nodes the press's own handlers removed meanwhile (a tree filled again) are left alone.
  if (step && m_singleExpand) FollowSelection(itemFromIndex(step->old), itemFromIndex(step->item), step->ctrlHeld);
}

}  // namespace tarsel
