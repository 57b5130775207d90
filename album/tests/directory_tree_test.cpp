#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "album/directory_tree.h"
#include "platform/drives.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "platform/tests/fake_sysroot.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// A card with the given folders (relative paths), mounted as the first drive (C:).
class TreeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetExecutableBaseNameForTesting("Tarsel");
    sys_.AddDisk({.device = "sdb", .vendor = "CAM", .model = "DSC", .mountPoints = {card_.path()}});
  }
  void TearDown() override { SetExecutableBaseNameForTesting(QString()); }
  void Folders(const QStringList& rel) {
    for (const QString& r : rel) ASSERT_TRUE(QDir().mkpath(card_.path() + "/" + r));
  }
  static QStringList Children(const QTreeWidgetItem* item) {
    QStringList out;
    for (int i = 0; item && i < item->childCount(); ++i) out << item->child(i)->text(0);
    return out;
  }
  static QTreeWidgetItem* Find(QTreeWidgetItem* from, const QStringList& texts) {
    for (const QString& t : texts) {
      QTreeWidgetItem* next = nullptr;
      for (int i = 0; from && i < from->childCount(); ++i)
        if (from->child(i)->text(0) == t) next = from->child(i);
      from = next;
    }
    return from;
  }
  QTreeWidgetItem* Root(const QString& text) {
    for (int i = 0; i < tree_.topLevelItemCount(); ++i)
      if (tree_.topLevelItem(i)->text(0) == text) return tree_.topLevelItem(i);
    return nullptr;
  }

  test::ScopedProgramFolder program_;
  test::FakeSysroot sys_;
  QTemporaryDir card_;
  CDirectoryTree tree_;
};

TEST_F(TreeFixture, AddingTheRootWalksDownToTheLastLeaf) {
  Folders({"DCIM/100MEDIA"});
  QSignalSpy changed(&tree_, &CDirectoryTree::currentPathChanged);
  tree_.AddCameraRoot("C:DV DISK", true);

  ASSERT_EQ(tree_.topLevelItemCount(), 2);
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  EXPECT_EQ(root->text(0), "C:DV DISK");
  EXPECT_EQ(tree_.topLevelItem(1)->text(0), "LIVE ALBUM:");
  EXPECT_EQ(Children(tree_.topLevelItem(1)), QStringList{"ALBUM"});
  EXPECT_TRUE(tree_.topLevelItem(1)->isExpanded());
  EXPECT_TRUE(root->isExpanded());
  QTreeWidgetItem* dcim = Find(root, {"DCIM"});
  ASSERT_TRUE(dcim);
  EXPECT_TRUE(dcim->isExpanded());
  EXPECT_EQ(tree_.currentItem(), Find(root, {"DCIM", "100MEDIA"}));
  EXPECT_EQ(tree_.CurrentPath(), card_.path() + "/DCIM/100MEDIA");
  EXPECT_GE(changed.count(), 1);
  EXPECT_TRUE(tree_.SingleExpand());
}

TEST_F(TreeFixture, WalkExpandsEveryParentOfARowButGoesOnOnlyIntoTheLast) {
  Folders({"A/A1/x", "A/A2", "B/B1/deep", "B/B2"});
  tree_.AddCameraRoot("C:DV DISK", true);
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  QTreeWidgetItem* a = Find(root, {"A"});
  ASSERT_TRUE(a);
  EXPECT_EQ(Children(a), (QStringList{"A1", "A2"}));  // A was expanded (listed again) ...
  // ... which listed one level ahead below it: only an expanded A knows A1's child.
  EXPECT_EQ(Children(Find(root, {"A", "A1"})), QStringList{"x"});
  EXPECT_TRUE(a->isExpanded());
  EXPECT_EQ(Children(Find(root, {"B"})), (QStringList{"B1", "B2"}));
  // ... but the walk continued only with B's children: B1 is expanded and its leaf, reached after
  // the leaf B2, ends the walk.
  EXPECT_TRUE(Find(root, {"B", "B1"})->isExpanded());
  EXPECT_FALSE(Find(root, {"A", "A1"})->isSelected());
  EXPECT_EQ(tree_.CurrentPath(), card_.path() + "/B/B1/deep");
}

TEST_F(TreeFixture, ListsOneLevelAheadAndRelistsOnCollapse) {
  Folders({"DCIM/100MEDIA/x/y", "DCIM/200MEDIA", "MISC"});
  test::WriteFile(card_.path() + "/DCIM/file.jpg", "not a folder");
  tree_.AddCameraRoot("C:DV DISK", false);
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  EXPECT_EQ(Children(root), (QStringList{"DCIM", "MISC"}));
  EXPECT_EQ(Children(Find(root, {"DCIM"})), (QStringList{"100MEDIA", "200MEDIA"}));
  QTreeWidgetItem* media = Find(root, {"DCIM", "100MEDIA"});
  EXPECT_EQ(Children(media), QStringList{"x"});   // expanded by the walk, so listed one further
  EXPECT_EQ(Children(Find(media, {"x"})), QStringList{"y"});
  EXPECT_TRUE(Children(Find(media, {"x", "y"})).isEmpty());  // never expanded: not listed below

  Folders({"NEW"});
  root->setExpanded(false);
  EXPECT_EQ(Children(root), (QStringList{"DCIM", "MISC", "NEW"}));
  // Without the last root there is no album root and no single-expand.
  EXPECT_EQ(tree_.topLevelItemCount(), 1);
  EXPECT_FALSE(tree_.SingleExpand());
}

TEST_F(TreeFixture, SelectionRuleForTheAlbumNodes) {
  Folders({"ALBUM", "DCIM"});
  tree_.AddCameraRoot("C:DV DISK", true);
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  const struct {
    QTreeWidgetItem* node;
    QString path;
  } cases[] = {
      {Find(root, {"ALBUM"}), WorkFolder()},  // a camera folder named ALBUM stands for the album
      {Root("LIVE ALBUM:"), QString()},
      {Find(Root("LIVE ALBUM:"), {"ALBUM"}), WorkFolder()},
      {Find(root, {"DCIM"}), card_.path() + "/DCIM"},
      {root, card_.path()},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.node);
    tree_.setCurrentItem(c.node);
    EXPECT_EQ(tree_.CurrentPath(), c.path) << c.node->text(0).toStdString();
  }
}

TEST_F(TreeFixture, RootSortingAfterTheAlbumSelectsTheAlbum) {
  // No drive M: exists, so its root lists nothing; the album root sorts first and the walk starts there.
  tree_.AddCameraRoot("M:DV DISK", true);
  ASSERT_EQ(tree_.topLevelItemCount(), 2);
  EXPECT_EQ(tree_.topLevelItem(0)->text(0), "LIVE ALBUM:");
  EXPECT_EQ(tree_.currentItem()->text(0), "ALBUM");
  EXPECT_EQ(tree_.CurrentPath(), WorkFolder());
}

TEST_F(TreeFixture, PulledCardAndUnreadableFoldersGetNoChildren) {
  Folders({"DCIM/100MEDIA", "LOCKED/inner"});
  QFile::setPermissions(card_.path() + "/LOCKED", QFileDevice::Permissions());
  tree_.AddCameraRoot("C:DV DISK", true);
  QTreeWidgetItem* locked = Find(tree_.topLevelItem(0), {"LOCKED"});
  ASSERT_TRUE(locked);
  if (QDir(card_.path() + "/LOCKED").entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
    EXPECT_EQ(locked->childCount(), 0);  // (running as root the folder stays readable)
  }
  QFile::setPermissions(card_.path() + "/LOCKED", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  // The card goes away: the mount line disappears, the drive letter with it.
  test::WriteFile(sys_.root() + "/proc/self/mountinfo", "");
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  root->setExpanded(false);
  EXPECT_EQ(root->childCount(), 0);
  EXPECT_TRUE(tree_.ItemPath(root).isEmpty());
}

TEST_F(TreeFixture, OnlyFoldersAndLinksToFoldersAreFolders) {
  Folders({"DCIM", "REAL"});
  auto native = [&](const char* name) { return QFile::encodeName(card_.path()) + "/" + name; };
  ASSERT_EQ(::mkfifo(native("PIPE"), 0600), 0);
  ASSERT_EQ(::symlink(native("nowhere"), native("ZDANGLING")), 0);
  ASSERT_EQ(::symlink("/dev/null", native("ZDEVICE")), 0);
  ASSERT_EQ(::symlink(native("REAL"), native("LINKED")), 0);
  ASSERT_EQ(::mkfifo(native("ZZPIPE"), 0600), 0);  // sorts last: a walk taking it would select it
  tree_.AddCameraRoot("C:DV DISK", true);
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  EXPECT_EQ(Children(root), (QStringList{"DCIM", "LINKED", "REAL"}));
  // The walk ends on the last leaf of the row: a real folder, never the pipe that sorts after it.
  EXPECT_EQ(tree_.CurrentPath(), card_.path() + "/REAL");
}

TEST_F(TreeFixture, FoldersDifferingInCaseAndFoldersThatAreNotUtf8AllShow) {
  Folders({"DCIM/one", "dcim/two"});
  const QByteArray latin = QFile::encodeName(card_.path()) + "/caf\xE9";
  ASSERT_EQ(::mkdir(latin.constData(), 0700), 0);
  ASSERT_EQ(::mkdir((latin + "/inner").constData(), 0700), 0);
  tree_.AddCameraRoot("C:DV DISK", false);
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  const QString latinName = DecodeFileName("caf\xE9");
  EXPECT_EQ(Children(root), (QStringList{latinName, "DCIM", "dcim"}));
  EXPECT_EQ(Children(Find(root, {"dcim"})), QStringList{"two"});
  EXPECT_EQ(Children(Find(root, {latinName})), QStringList{"inner"});
  EXPECT_EQ(EncodeFileName(tree_.ItemPath(Find(root, {latinName, "inner"}))), latin + "/inner");
  // What the user reads has a replacement character where the byte stood.
  EXPECT_EQ(DisplayFileName(latinName), QString::fromUtf8("caf\xEF\xBF\xBD"));
  ::rmdir((latin + "/inner").constData());
  ::rmdir(latin.constData());
}

TEST_F(TreeFixture, ExpandingANodeCollapsesItsExpandedSiblings) {
  Folders({"A/A1/x", "B/B1/y", "B/B2"});
  tree_.AddCameraRoot("C:DV DISK", true);
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  QTreeWidgetItem* a = Find(root, {"A"});
  QTreeWidgetItem* b = Find(root, {"B"});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->isExpanded() && b->isExpanded()) << "the walk opens both";
  a->setExpanded(false);
  a->setExpanded(true);
  EXPECT_TRUE(a->isExpanded());
  EXPECT_FALSE(b->isExpanded());
  EXPECT_TRUE(root->isExpanded()) << "only siblings close";
  Find(a, {"A1"})->setExpanded(true);
  EXPECT_TRUE(a->isExpanded()) << "opening a child keeps its parent open";
}

TEST_F(TreeFixture, ARootKeepsTheVolumeOfTheDriveSearch) {
  Folders({"DCIM/100MEDIA"});
  QTemporaryDir other;
  ASSERT_TRUE(QDir().mkpath(other.path() + "/SECRET"));
  tree_.SetDriveTable(ListDrives());
  tree_.AddCameraRoot("C:DV DISK", true);
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  // Another USB disk whose kernel name sorts first is mounted: the letters move up by one.
  sys_.AddDisk({.device = "sda", .vendor = "OTHER", .model = "STICK", .mountPoints = {other.path()}});
  ASSERT_EQ(DriveRootPath('C'), other.path());
  root->setExpanded(false);  // lists the root again
  EXPECT_EQ(Children(root), QStringList{"DCIM"});
  EXPECT_EQ(tree_.ItemPath(root), card_.path());
  tree_.setCurrentItem(Find(root, {"DCIM"}));
  EXPECT_EQ(tree_.CurrentPath(), card_.path() + "/DCIM");

  // The camera's volume is unmounted: the root stands for nothing and the tree says so.
  QSignalSpy gone(&tree_, &CDirectoryTree::volumeGone);
  test::WriteFile(sys_.root() + "/proc/self/mountinfo",
                  QString("1 1 8:17 / %1 rw - vfat /dev/sda rw\n").arg(other.path()).toUtf8());
  root->setExpanded(true);  // expanding or collapsing lists it again
  root->setExpanded(false);
  EXPECT_EQ(root->childCount(), 0);
  EXPECT_TRUE(gone.count() > 0 || gone.wait(5000));
}

TEST_F(TreeFixture, TheWalkReportsOnlyTheFolderWhereItEnds) {
  // Three leaf folders in one row: the walk selects each in turn, but the view is told once, of the last.
  Folders({"DCIM/100MEDIA", "DCIM/101MEDIA", "DCIM/102MEDIA"});
  QStringList reported;
  QObject::connect(&tree_, &CDirectoryTree::currentPathChanged, [&] { reported << tree_.CurrentPath(); });
  tree_.AddCameraRoot("C:DV DISK", true);
  EXPECT_EQ(reported, QStringList{card_.path() + "/DCIM/102MEDIA"});
  // Outside the walk every change is reported at once.
  tree_.setCurrentItem(Find(tree_.topLevelItem(0), {"DCIM", "100MEDIA"}));
  EXPECT_EQ(reported.size(), 2);
  EXPECT_EQ(reported.value(1), card_.path() + "/DCIM/100MEDIA");
}

TEST_F(TreeFixture, WhatTheViewDoesWhenToldSeesTheCardAsItIsThen) {
  // The view may run a nested event loop when told of the selection, in which the card changes and
  // the user opens a folder: that folder is read again, not taken from what the walk read.
  Folders({"DCIM/100MEDIA"});
  QStringList seen;
  QObject::connect(&tree_, &CDirectoryTree::currentPathChanged, [&] {
    if (!seen.isEmpty()) return;
    Folders({"DCIM/200MEDIA"});
    QTreeWidgetItem* dcim = Find(tree_.topLevelItem(0), {"DCIM"});
    if (!dcim) return;
    dcim->setExpanded(false);  // lists it again
    seen = Children(dcim);
  });
  tree_.AddCameraRoot("C:DV DISK", true);
  EXPECT_EQ(seen, (QStringList{"100MEDIA", "200MEDIA"}));
}

TEST_F(TreeFixture, ListingANodeAgainShowsWhatChangedTwoLevelsDown) {
  // DCIM listed anew (its children closed, each knowing its own subfolders), then 100MEDIA opened,
  // which lists x's child y. Each case changes the card, then collapses DCIM, which lists it again as
  // new nodes would show it.
  const struct {
    const char* what;
    std::function<void()> change;
    QStringList children200;  // what 200MEDIA shows afterwards
  } cases[] = {
      {"a folder appears below a closed child", [&] { Folders({"DCIM/200MEDIA/new"}); }, {"new", "old"}},
      {"a folder vanishes below a closed child",
       [&] { ASSERT_TRUE(QDir(card_.path() + "/DCIM/200MEDIA/old").removeRecursively()); }, {}},
      {"nothing changes", [] {}, {"old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QDir(card_.path()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(card_.path()));
    Folders({"DCIM/100MEDIA/x/y", "DCIM/200MEDIA/old", "DCIM/300MEDIA/z"});
    tree_.ResetTree();
    tree_.AddCameraRoot("C:DV DISK", true);
    QTreeWidgetItem* root = tree_.topLevelItem(0);
    tree_.setCurrentItem(root);
    QTreeWidgetItem* dcim = Find(root, {"DCIM"});
    ASSERT_TRUE(dcim);
    dcim->setExpanded(false);
    dcim->setExpanded(true);
    ASSERT_FALSE(Find(dcim, {"200MEDIA"})->isExpanded());
    QTreeWidgetItem* media = Find(dcim, {"100MEDIA"});
    ASSERT_TRUE(media);
    media->setExpanded(true);
    ASSERT_EQ(Children(Find(media, {"x"})), QStringList{"y"});
    c.change();
    dcim->setExpanded(false);
    EXPECT_EQ(Children(dcim), (QStringList{"100MEDIA", "200MEDIA", "300MEDIA"}));
    EXPECT_EQ(Children(Find(dcim, {"200MEDIA"})), c.children200);
    // The child that was open is shown as new: closed, and nothing known below its children.
    QTreeWidgetItem* again = Find(dcim, {"100MEDIA"});
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->isExpanded());
    EXPECT_EQ(Children(again), QStringList{"x"});
    EXPECT_TRUE(Children(Find(again, {"x"})).isEmpty());
  }
}

TEST(DirectoryTreeRule, PathFromTexts) {
  const struct {
    QStringList texts;
    const char* path;
  } cases[] = {
      {{"G:DV DISK"}, "G:"},
      {{"G:DV DISK", "DCIM", "100MEDIA"}, "G:/DCIM/100MEDIA"},
      {{"G:DV DISK", "my pics"}, "G:/my pics"},
      {{"LIVE ALBUM:", "ALBUM"}, "LIVE ALBUM:/ALBUM"},
      {{"XY:DV DISK"}, "XYK"},  // the third to ninth characters go, whatever they are
  };
  for (const auto& c : cases) EXPECT_EQ(CDirectoryTree::PathFromTexts(c.texts), c.path);
}

TEST(DirectoryTreeLayout, ReadsPlacementAndColourAndFailsWithoutLocation) {
  test::ScopedProgramFolder program;
  SetExecutableBaseNameForTesting("Tarsel");
  test::WriteFile(program.file("Tarsel.INI"),
                  "[DIRECTORYTREE]\nLocation=10,20,150,300\nBackColor=255\n[BAD]\nLocation=1,2,3\nBackColor=0\n"
                  "[NO_COLOUR]\nLocation=10,20,150,300\n");
  QWidget parent;
  CDirectoryTree tree;
  EXPECT_TRUE(tree.Layout("DIRECTORYTREE"));
  EXPECT_EQ(tree.Placement(), QRect(10, 20, 150, 300));
  EXPECT_EQ(tree.BackColor(), QColor(255, 0, 0));
  EXPECT_FALSE(tree.Layout("BAD"));
  EXPECT_EQ(tree.Placement(), QRect(10, 20, 150, 300));
  EXPECT_EQ(tree.BackColor(), QColor(255, 0, 0));
  EXPECT_TRUE(tree.Layout("MISSING_COLOUR") == false);
  // Without "BackColor" the tree is white, whatever it was before.
  EXPECT_TRUE(tree.Layout("NO_COLOUR"));
  EXPECT_EQ(tree.BackColor(), QColor(255, 255, 255));
  EXPECT_EQ(tree.palette().color(QPalette::Base), QColor(255, 255, 255));

  EXPECT_TRUE(tree.Create(&parent, kDirectoryTreeId));
  EXPECT_EQ(tree.geometry(), QRect(10, 20, 150, 300));
  EXPECT_EQ(tree.parentWidget(), &parent);
  SetExecutableBaseNameForTesting(QString());

  // The three pictures differ from one another and are not blank.
  const QImage disk = CDirectoryTree::TreeImage(CDirectoryTree::kImageDisk).toImage();
  const QImage closed = CDirectoryTree::TreeImage(CDirectoryTree::kImageClosedFolder).toImage();
  const QImage open = CDirectoryTree::TreeImage(CDirectoryTree::kImageOpenFolder).toImage();
  EXPECT_EQ(disk.size(), QSize(16, 15));
  EXPECT_NE(disk, closed);
  EXPECT_NE(closed, open);
}

// A copy of the program kept on the card keeps its album there too, thumbnail cache included. The
// tree shows the album's folders but never the cache, the program's own folder; a tree listing
// every folder it meets shows "_thumb" under WorkTemp here.
TEST_F(TreeFixture, TheAlbumsThumbnailCacheOnTheCardIsNotShown) {
  SetProgramFolderForTesting(card_.path() + "/Tarsel");
  Folders({"Tarsel/WorkTemp/_thumb/inner", "Tarsel/WorkTemp/Trips", "DCIM/100MEDIA", "DCIM/_thumb"});
  ASSERT_EQ(ThumbCacheFolder(), card_.path() + "/Tarsel/WorkTemp/_thumb");
  tree_.AddCameraRoot("C:DV DISK", true);
  QTreeWidgetItem* root = Root("C:DV DISK");
  ASSERT_TRUE(root);
  QTreeWidgetItem* tarsel = Find(root, {"Tarsel"});
  ASSERT_TRUE(tarsel);
  tarsel->setExpanded(true);
  QTreeWidgetItem* work = Find(root, {"Tarsel", "WorkTemp"});
  ASSERT_TRUE(work);
  work->setExpanded(true);
  EXPECT_EQ(Children(work), QStringList{"Trips"});
  // A card folder of that name elsewhere is the user's.
  EXPECT_EQ(Children(Find(root, {"DCIM"})), (QStringList{"100MEDIA", "_thumb"}));
}

// A click on a node below an open node of another branch: the node left behind closes, which moves
// every row below it up, while the press still selects the row under the pointer by its place. A
// tree that closes it before the press is done selects the row that moved there (here none: the
// selection and the current node go, and the grid empties).
TEST_F(TreeFixture, AClickedNodeBelowTheNodeLeftBehindStaysSelected) {
  Folders({"DCIM/100MEDIA/TRIP"});
  tree_.resize(232, 458);
  tree_.show();
  tree_.AddCameraRoot("C:DV DISK", true);
  QTreeWidgetItem* media = Find(Root("C:DV DISK"), {"DCIM", "100MEDIA"});
  ASSERT_TRUE(media);
  tree_.setCurrentItem(media);
  ASSERT_TRUE(media->isExpanded());
  ASSERT_EQ(Children(media), QStringList{"TRIP"});
  QTreeWidgetItem* album = Find(Root("LIVE ALBUM:"), {"ALBUM"});
  ASSERT_TRUE(album);
  QStringList reported;
  QObject::connect(&tree_, &CDirectoryTree::currentPathChanged, [&] { reported << tree_.CurrentPath(); });

  QTest::mouseClick(tree_.viewport(), Qt::LeftButton, Qt::NoModifier, tree_.visualItemRect(album).center());

  EXPECT_EQ(tree_.currentItem(), album);
  EXPECT_EQ(tree_.selectedItems(), QList<QTreeWidgetItem*>{album});
  EXPECT_EQ(tree_.CurrentPath(), WorkFolder());
  EXPECT_EQ(reported, QStringList{WorkFolder()});
  EXPECT_FALSE(media->isExpanded()) << "the node left behind still closes";
}

}  // namespace
}  // namespace tarsel
