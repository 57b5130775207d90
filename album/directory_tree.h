#pragma once
// The folder tree of the still-camera view: one root per camera disk ("G:DV DISK"), listed lazily
// one level ahead of what is expanded, and the album root "LIVE ALBUM:" with its single child
// "ALBUM" standing for the work folder. The tree keeps the folder of the node being selected as its
// current path.

#include <QColor>
#include <QIcon>
#include <QRect>
#include <QString>
#include <QTreeWidget>

namespace tarsel {

inline constexpr int kDirectoryTreeId = 1005;

class CDirectoryTree : public QTreeWidget {
  Q_OBJECT
 public:
  enum Image { kImageDisk = 0, kImageClosedFolder = 1, kImageOpenFolder = 2 };

  explicit CDirectoryTree(QWidget* parent = nullptr);

  // Reads "Location" (x,y,w,h) and "BackColor" of the section. False when "Location" does not hold
  // four numbers; then nothing else is read. Once created, the tree moves to the new placement.
  bool Layout(const QString& section);

  // Makes the tree a visible child of `parent` over the placement; `id` names the control.
  bool Create(QWidget* parent, int id);

  // Adds a camera disk root in front of the others. With `isLast` the album root follows and
  // selecting a node from then on expands it and collapses the node left behind. Then the first
  // root is expanded and the walk selects the last leaf it reaches.
  void AddCameraRoot(const QString& text, bool isLast);

  // Removes every node and forgets the current path (the single-expand behaviour stays off until the
  // next last camera root).
  void ResetTree();

  // The folder of the node being selected: the work folder for "ALBUM", empty for "LIVE ALBUM:".
  QString CurrentPath() const { return m_currentPath; }

  // The file-system folder of a node: the texts from its root down, joined by the separator, a
  // camera root standing for its drive, mapped onto the drive's mount point. Empty when the drive is
  // gone.
  QString ItemPath(const QTreeWidgetItem* item) const;

  // The same rule on the texts alone (root first), before drive letters are mapped: "G:/DCIM".
  static QString PathFromTexts(const QStringList& textsFromRoot);

  QColor BackColor() const { return m_backColor; }
  QRect Placement() const { return m_placement; }
  bool SingleExpand() const { return m_singleExpand; }

  // The three tree pictures, 16 by 15 pixels: disk, closed folder, open folder.
  static QPixmap TreeImage(Image image);

 Q_SIGNALS:
  // The selected node changed; CurrentPath() already holds its folder.
  void currentPathChanged();

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  QTreeWidgetItem* NewItem(const QString& text, Image image, Image selectedImage) const;
  void InsertSorted(QTreeWidgetItem* parent, QTreeWidgetItem* item);
  void Fill(QTreeWidgetItem* item);
  void ListSubfolders(QTreeWidgetItem* item, const QString& folder);
  void ExpandNode(QTreeWidgetItem* item);
  void SetPathFor(QTreeWidgetItem* item);

  QString m_currentPath;
  QColor m_backColor = Qt::white;
  QRect m_placement;
  bool m_created = false;
  bool m_singleExpand = false;
  bool m_filling = false;
};

}  // namespace tarsel
