#include "album/directory_tree.h"

#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>

#include "platform/drives.h"
#include "platform/paths.h"
#include "skin/profile.h"

namespace tarsel {
namespace {

const QString kAlbumRootText = QStringLiteral("LIVE ALBUM:");
const QString kAlbumText = QStringLiteral("ALBUM");
const QString kCameraRootMark = QStringLiteral(":DV DISK");
constexpr int kImageRole = Qt::UserRole + 1;

QStringList SubfolderNames(const QString& folder) {
  QDir dir(folder);
  if (!dir.exists()) return {};
  return dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDir::Name | QDir::IgnoreCase);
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
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setIconSize(QSize(16, 15));
  // Every expanding or collapsing node is listed again.
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { Fill(item); });
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { Fill(item); });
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
  show();
  return true;
}

QTreeWidgetItem* CDirectoryTree::NewItem(const QString& text, Image image, Image selectedImage) const {
  auto* item = new QTreeWidgetItem(QStringList{text});
  QIcon icon;
  icon.addPixmap(TreeImage(image), QIcon::Normal);
  icon.addPixmap(TreeImage(selectedImage), QIcon::Selected);
  item->setIcon(0, icon);
  item->setData(0, kImageRole, static_cast<int>(image));
  return item;
}

void CDirectoryTree::InsertSorted(QTreeWidgetItem* parent, QTreeWidgetItem* item) {
  const int count = parent ? parent->childCount() : topLevelItemCount();
  int pos = 0;
  while (pos < count) {
    const QTreeWidgetItem* sibling = parent ? parent->child(pos) : topLevelItem(pos);
    if (sibling->text(0).compare(item->text(0), Qt::CaseInsensitive) > 0) break;
    ++pos;
  }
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
  for (const QTreeWidgetItem* node = item; node; node = node->parent()) texts.prepend(node->text(0));
  return ResolveDrivePath(PathFromTexts(texts));
}

void CDirectoryTree::ListSubfolders(QTreeWidgetItem* item, const QString& folder) {
  for (const QString& name : SubfolderNames(folder))
    InsertSorted(item, NewItem(name, kImageClosedFolder, kImageOpenFolder));
}

void CDirectoryTree::Fill(QTreeWidgetItem* item) {
  if (!item || item->text(0) == kAlbumRootText) return;
  const QString folder = ItemPath(item);
  m_filling = true;
  qDeleteAll(item->takeChildren());
  // A pulled card or a vanished folder simply has no children.
  if (QDir::isAbsolutePath(folder)) {
    ListSubfolders(item, folder);
    // One level ahead, so that only folders with subfolders show an expand button.
    for (int i = 0; i < item->childCount(); ++i)
      ListSubfolders(item->child(i), JoinPath(folder, item->child(i)->text(0)));
  }
  m_filling = false;
}

void CDirectoryTree::ExpandNode(QTreeWidgetItem* item) {
  if (item->isExpanded())
    Fill(item);
  else
    item->setExpanded(true);  // the expanded signal fills it
}

void CDirectoryTree::AddCameraRoot(const QString& text, bool isLast) {
  QTreeWidgetItem* root = NewItem(text, kImageDisk, kImageDisk);
  root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  insertTopLevelItem(0, root);

  if (isLast) {
    m_singleExpand = true;
    QTreeWidgetItem* albumRoot = NewItem(kAlbumRootText, kImageDisk, kImageDisk);
    InsertSorted(nullptr, albumRoot);
    InsertSorted(albumRoot, NewItem(kAlbumText, kImageClosedFolder, kImageOpenFolder));
    albumRoot->setExpanded(true);
  }

  root->addChild(NewItem(text, kImageDisk, kImageDisk));  // placeholder until the root is filled

  QTreeWidgetItem* first = topLevelItem(0);
  ExpandNode(first);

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
        setCurrentItem(node);
      }
    }
    row = next;
  }
}

void CDirectoryTree::ResetTree() {
  m_filling = true;
  clear();
  m_filling = false;
  m_currentPath.clear();
  m_singleExpand = false;
}

void CDirectoryTree::SetPathFor(QTreeWidgetItem* item) {
  if (!item) {
    m_currentPath.clear();
    return;
  }
  const QString text = item->text(0);
  if (text == kAlbumText)
    m_currentPath = WorkFolder();
  else if (text == kAlbumRootText)
    m_currentPath.clear();
  else
    m_currentPath = ItemPath(item);
}

void CDirectoryTree::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeWidgetItem* item = itemFromIndex(current);
  SetPathFor(item);
  QTreeWidget::currentChanged(current, previous);
  if (m_singleExpand && !m_filling) {
    // The node left behind collapses (unless Ctrl is held or it holds the new one); the new one opens.
    QTreeWidgetItem* old = itemFromIndex(previous);
    bool holdsNew = false;
    for (QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent()) holdsNew |= (p == old);
    if (old && !holdsNew && old->isExpanded() && !(QGuiApplication::keyboardModifiers() & Qt::ControlModifier))
      old->setExpanded(false);
    if (item && item->childCount() > 0 && !item->isExpanded()) item->setExpanded(true);
  }
  Q_EMIT currentPathChanged();
}

}  // namespace tarsel
