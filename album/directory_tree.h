#pragma once
// The folder tree of the still-camera view: one root per camera disk ("G:DV DISK"), listed lazily
// one level ahead of what is expanded, and the album root "LIVE ALBUM:" with its single child
// "ALBUM" standing for the work folder. The tree keeps the folder of the node being selected as its
// current path.

#include <QColor>
#include <QFileSystemWatcher>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPersistentModelIndex>
#include <optional>
#include <QRect>
#include <QString>
#include <QTreeWidget>

#include "album/camera_cards.h"
#include "platform/drives.h"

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

  // The drive table as the camera drive search saw it. Each camera root added from now on keeps the
  // volume its letter named then (kernel name and mount point) until the next search, so mounting or
  // removing another disk cannot make the root show that disk's folders. Without a table set, the
  // root takes the table as it is when the root is added.
  void SetDriveTable(const QList<DriveEntry>& drives);

  // Adds a camera disk root in front of the others. With `isLast` the album root follows and
  // from then on expanding a node collapses its expanded siblings, selecting a node expands it and
  // the node left behind collapses. Then the first root is expanded and the walk selects the last leaf
  // it reaches.
  void AddCameraRoot(const QString& text, bool isLast);

  // Adds another camera's card as a root in front of the others, named by its text and standing for
  // its volume (kernel name and mount point) until the next search; otherwise as AddCameraRoot. The
  // root's text is only a name: a card labelled "ALBUM" or "LIVE ALBUM:" still shows its own folders.
  // Card roots are added before the camera's: the album root sorts among the camera's roots only and
  // the cards follow, so that with cards alone the first root, which the walk opens, is a card.
  void AddCardRoot(const CameraCard& card, bool isLast);

  // Removes every node and forgets the current path (the single-expand behaviour stays off until the
  // next last camera root).
  void ResetTree();

  // The folder of the node being selected: the work folder for "ALBUM", empty for "LIVE ALBUM:".
  QString CurrentPath() const { return m_currentPath; }

  // The file-system folder of a node: the texts from its root down, joined by the separator, a
  // camera root standing for the volume its letter named at the camera drive search. Empty when that
  // volume is no longer mounted there (the tree then also reports volumeGone).
  QString ItemPath(const QTreeWidgetItem* item) const;

  // The same rule on the texts alone (root first), before drive letters are mapped: "G:/DCIM".
  static QString PathFromTexts(const QStringList& textsFromRoot);

  QColor BackColor() const { return m_backColor; }
  QRect Placement() const { return m_placement; }
  bool SingleExpand() const { return m_singleExpand; }

  // The three tree pictures, 16 by 15 pixels: disk, closed folder, open folder.
  static QPixmap TreeImage(Image image);

 Q_SIGNALS:
  // The selected node changed; CurrentPath() already holds its folder. While a root is added, once at
  // the end of its walk.
  void currentPathChanged();
  // A volume a camera root stands for was unmounted or replaced; delivered through the event loop,
  // never from inside a fill, so the receiver may rebuild the tree.
  void volumeGone();

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  struct FolderListing {
    QString name;
    QStringList subfolders;
  };
  // A node showing `image`, with the matching selected picture.
  QTreeWidgetItem* NewItem(const QString& text, Image image) const;
  // Among the first `end` siblings (all when negative).
  void InsertSorted(QTreeWidgetItem* parent, QTreeWidgetItem* item, int end = -1);
  void Fill(QTreeWidgetItem* item);
  // Adds the root and walks down to the folder it selects (AddCameraRoot without telling the view).
  void Walk(const QString& text, bool isLast, const CameraCard* card);
  void AddRoot(const QString& text, bool isLast, const CameraCard* card);
  // A top-level node standing for another camera's card.
  static bool IsCardRoot(const QTreeWidgetItem* item);
  bool ShowsListing(const QTreeWidgetItem* item, const QList<FolderListing>& listing) const;
  // The subfolders of `folder` in tree order, read once per fill or selection event.
  QStringList Subfolders(const QString& folder) const;
  void ExpandNode(QTreeWidgetItem* item);
  void SetPathFor(QTreeWidgetItem* item);
  void CollapseExpandedSiblings(QTreeWidgetItem* item);
  // The single-expand step of a selection: `old` closes (unless it holds `item` or Ctrl was held),
  // `item` opens.
  void FollowSelection(QTreeWidgetItem* old, QTreeWidgetItem* item, bool ctrlHeld);
  // The drive table for the current fill or selection event, read once per event.
  const QList<DriveEntry>& EventDriveTable() const;
  bool VolumeStillMounted(const QString& volume, const QString& mountPoint) const;
  void CheckWatchedVolumes();

  // Reads the drive table, and each folder, once for everything done while it lives.
  class DriveTableScope {
   public:
    explicit DriveTableScope(const CDirectoryTree* tree);
    ~DriveTableScope();
    DriveTableScope(const DriveTableScope&) = delete;
    DriveTableScope& operator=(const DriveTableScope&) = delete;

   private:
    const CDirectoryTree* tree_;
    bool owner_;
  };

  QString m_currentPath;
  QColor m_backColor = Qt::white;
  QRect m_placement;
  bool m_created = false;
  bool m_singleExpand = false;
  bool m_filling = false;
  bool m_walking = false;
  bool m_pathChangePending = false;  // the walk selected a node; the view hears of it when the walk ends
  // A mouse press runs: the single-expand step of the selection it makes waits until it is done.
  bool m_pressing = false;
  struct PendingSelectionStep {
    QPersistentModelIndex old, item;
    bool ctrlHeld = false;
  };
  std::optional<PendingSelectionStep> m_afterPress;
  std::optional<QList<DriveEntry>> m_searchTable;      // the last camera drive search's table
  mutable std::optional<QList<DriveEntry>> m_eventTable;
  mutable QList<DriveEntry> m_callTable;
  mutable std::optional<QHash<QString, QStringList>> m_eventListings;
  QIcon m_icons[3];  // by Image
  mutable bool m_goneQueued = false;
  QFileSystemWatcher m_watcher;
};

}  // namespace tarsel
