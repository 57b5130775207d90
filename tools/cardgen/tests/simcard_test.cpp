/*
 * Checks what the card tools write to disk. The sysroot tests read the fake tree as plain files,
 * without the program's drive layer, so a mistake in the layout shows here by itself; small
 * helpers read a file, climb from a disk to its USB device and decode the mount table. The sample
 * card tests write a whole card into a temporary folder and check its mix of files, the picture
 * sizes and the embedded thumbnails. The last test draws scenes in memory and needs no card.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imaging/exif_thumbnail.h"
#include "tools/cardgen/card_content.h"
#include "tools/cardgen/simcard.h"

namespace tarsel::simcard {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file fails the comparisons
// below instead of throwing.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The nearest ancestor of `dir` (itself included) that holds `file`, as the drive layer looks for
// the USB device above a disk; empty when there is none below `root`.
fs::path Ancestor(fs::path dir, const fs::path& root, const char* file) {
  // Comparing lengths is enough because `dir` starts below `root` and each parent is shorter;
  // `root` itself is still looked at. Both paths must be canonical, or the lengths say nothing
  // about their places.
  for (; dir.string().size() >= root.string().size(); dir = dir.parent_path()) {
    if (fs::exists(dir / file)) return dir;
    // The top of the file system is its own parent; without this stop a `root` of "/" would loop
    // forever.
    if (dir == dir.parent_path()) break;
  }
  return {};
}

// Mount points by major:minor from a mountinfo text, unescaped.
std::map<std::string, std::string> Mounts(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, rootField, mount;
    // Splitting at blanks is sound only because blanks inside a path are escaped; the mount point
    // is the fifth field.
    fields >> id >> parent >> dev >> rootField >> mount;
    std::string plain;
    for (size_t i = 0; i < mount.size(); ++i) {
      // An escape needs three digits after the backslash. For "\040", i + 3 = 3 is below the size
      // 4, and octal 040 is 32, a blank. The skip of 3 plus the loop's own step lands behind the
      // last digit.
      if (mount[i] == '\\' && i + 3 < mount.size()) {
        plain += char(std::stoi(mount.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        plain += mount[i];
      }
    }
    // A later line for the same device replaces the earlier one, so the map's size counts devices,
    // not lines.
    out[dev] = plain;
  }
  return out;
}

// Takes the short overload through the links and attributes of a single disk, then its mount line.
TEST(FakeSysroot, DiskLooksLikeTheKernelsTree) {
  QTemporaryDir tmp;
  const fs::path root = fs::path(tmp.path().toStdString()) / "sysroot";
  // The blank in the name forces the mount table to escape it.
  const std::string card = tmp.path().toStdString() + "/my card";
  std::string error;
  ASSERT_TRUE(WriteFakeSysroot(root.string(), card, "DUALCAM", "DV DISK", &error)) << error;

  const fs::path block = root / "sys/block/sdb";
  ASSERT_TRUE(fs::is_symlink(block));
  // The link has to be resolved first: climbing from sys/block/sdb by name would lead to sys/block
  // and never meet the USB device.
  const fs::path disk = fs::canonical(block);
  // The temporary folder may itself lie behind a link, so the root is resolved too before the
  // prefix is compared.
  const fs::path canonicalRoot = fs::canonical(root);
  EXPECT_EQ(disk.string().rfind(canonicalRoot.string() + "/sys/devices/", 0), 0u) << disk;
  EXPECT_EQ(Read(disk / "removable"), "1\n");
  EXPECT_EQ(Read(disk / "dev"), "8:16\n");
  EXPECT_EQ(Read(disk / "sdb1/partition"), "1\n");
  EXPECT_EQ(Read(disk / "sdb1/dev"), "8:17\n");

  const fs::path scsi = fs::canonical(block / "device");
  EXPECT_EQ(Read(scsi / "vendor"), "DUALCAM \n");
  EXPECT_EQ(Read(scsi / "model"), "DV DISK         \n");
  const fs::path usb = Ancestor(scsi, canonicalRoot, "idVendor");
  ASSERT_FALSE(usb.empty());
  EXPECT_EQ(Read(usb / "idVendor"), "7a53\n");
  EXPECT_EQ(Read(usb / "idProduct"), "0c41\n");
  EXPECT_TRUE(Ancestor(disk, canonicalRoot, "idVendor") == usb) << "the disk sits below its USB device";

  const auto mounts = Mounts(Read(root / "proc/self/mountinfo"));
  // The disk is 8:16 and its first partition one minor higher, 8:17, which is the number the mount
  // line must carry.
  ASSERT_TRUE(mounts.count("8:17")) << "the partition is mounted";
  EXPECT_EQ(mounts.at("8:17"), fs::absolute(card).string()) << "the blank in the folder name survives escaping";
  EXPECT_FALSE(mounts.count("8:16")) << "the whole disk is not mounted itself";
}

// Three disks cover the variants: partitioned with names that are too long, mounted whole, and
// fixed without a mount.
TEST(FakeSysroot, VolumesOfEveryShape) {
  QTemporaryDir tmp;
  const fs::path root(tmp.path().toStdString());
  FakeVolume camera;
  camera.vendor = "TOO LONG VENDOR";
  camera.product = "A PRODUCT NAME LONGER THAN SIXTEEN";
  camera.mountPoint = "/media/cam";
  FakeVolume whole;
  whole.device = "sdc";
  whole.minor = 32;
  whole.partitioned = false;
  whole.vendor = "FLASH";
  whole.product = "KEY";
  // The literal holds one backslash, which must come back as one after escaping and decoding.
  whole.mountPoint = "/media/back\\slash";
  FakeVolume fixed;
  fixed.device = "sdd";
  fixed.minor = 48;
  fixed.removable = false;
  fixed.vendor = "ATA";
  fixed.product = "DISK";
  std::string error;
  ASSERT_TRUE(WriteFakeSysroot(root.string(), {camera, whole, fixed}, &error)) << error;

  EXPECT_EQ(Read(root / "sys/block/sdb/device/vendor"), "TOO LONG\n");
  // The cut falls after exactly 16 characters, in the middle of "LONGER"; no padding is added
  // then.
  EXPECT_EQ(Read(root / "sys/block/sdb/device/model"), "A PRODUCT NAME L\n");
  EXPECT_FALSE(fs::exists(root / "sys/block/sdc/sdc1"));
  EXPECT_EQ(Read(root / "sys/block/sdd/removable"), "0\n");
  const auto mounts = Mounts(Read(root / "proc/self/mountinfo"));
  EXPECT_EQ(mounts.at("8:17"), "/media/cam");
  // Without a partition the mount line carries the disk's own number, 8:32, not 8:33.
  EXPECT_EQ(mounts.at("8:32"), "/media/back\\slash");
  EXPECT_FALSE(mounts.count("8:48")) << "an unmounted disk has no line";
  // Every disk hangs below its own USB device.
  EXPECT_NE(fs::canonical(root / "sys/block/sdb").parent_path(), fs::canonical(root / "sys/block/sdc").parent_path());

  // Writing again replaces the earlier layout instead of adding to it.
  ASSERT_TRUE(WriteFakeSysroot(root.string(), "/media/cam", "DUALCAM", "DV DISK", &error)) << error;
  EXPECT_FALSE(fs::exists(root / "sys/block/sdc"));
  // The second call describes one volume, so of the three disks before only a single mount may
  // remain beside the system lines.
  EXPECT_EQ(Mounts(Read(root / "proc/self/mountinfo")).size(), 4u) << "three system lines and the card";
}

// The kernel refuses new folders below /proc even to root, so this fails whoever runs the test.
TEST(FakeSysroot, UnwritableRootFails) {
  std::string error;
  EXPECT_FALSE(WriteFakeSysroot("/proc/self/not-here", "/media/cam", "A", "B", &error));
  EXPECT_FALSE(error.empty());
}

TEST(SampleCard, HoldsEveryKindOfFile) {
  QTemporaryDir tmp;
  QStringList notes;
  QString error;
  ASSERT_TRUE(cardgen::WriteSampleCard(tmp.path(), &notes, &error)) << error.toStdString();
  const QString media = tmp.path() + "/DCIM/100MEDIA";
  QMap<QString, int> kinds;
  // Does not descend, so a folder counts once under "dir" and its contents are left out of the
  // counts.
  QDirIterator it(media, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    kinds[it.fileInfo().isDir() ? "dir" : it.fileInfo().suffix().toUpper()]++;
  }
  EXPECT_GE(kinds["JPG"], 5);
  EXPECT_GE(kinds["BMP"], 2);
  EXPECT_GE(kinds["AVI"], 2);
  EXPECT_GE(kinds["ASF"], 1);
  EXPECT_GE(kinds["WAV"], 1);
  EXPECT_GE(kinds["TXT"], 1);
  EXPECT_EQ(kinds["dir"], 1);
  // Holds both ways: one MP3 goes with no notes, and any other number of them needs a note.
  EXPECT_EQ(kinds["MP3"] == 1, notes.isEmpty()) << "MP3 either written or its absence noted";

  int vga = 0;
  QSet<QString> sizes;
  // Unlike the count above, this search enters the subfolder as well.
  QDirIterator pics(media, {"*.JPG", "*.BMP"}, QDir::Files, QDirIterator::Subdirectories);
  while (pics.hasNext()) {
    const QSize size = QImageReader(pics.next()).size();
    ASSERT_TRUE(size.isValid()) << pics.filePath().toStdString();
    // The comparison adds 1 for each 640 x 480 picture.
    vga += size == QSize(640, 480);
    sizes.insert(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
  }
  EXPECT_GE(vga, 3) << "pictures the enhancement accepts";
  EXPECT_GE(sizes.size(), 4) << "pictures of several sizes";
}

TEST(SampleCard, PicturesCarryCameraLikeEmbeddedThumbnails) {
  QTemporaryDir tmp;
  QString error;
  ASSERT_TRUE(cardgen::WriteSampleCard(tmp.path(), nullptr, &error)) << error.toStdString();
  int checked = 0;
  QDirIterator pics(tmp.path() + "/DCIM/100MEDIA", {"*.JPG"}, QDir::Files, QDirIterator::Subdirectories);
  while (pics.hasNext()) {
    QFile f(pics.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const EmbeddedThumbnail thumb = ReadEmbeddedThumbnail(data, size_t(bytes.size()));
    ASSERT_TRUE(thumb.present) << pics.filePath().toStdString();
    const QSize picture = JpegDeclaredSize(data, size_t(bytes.size()));
    const QSize small = JpegDeclaredSize(reinterpret_cast<const uint8_t*>(thumb.jpeg.constData()), size_t(thumb.jpeg.size()));
    // The longer side counts, so upright and wide thumbnails pass alike, for example 160 x 120 and
    // 120 x 160.
    EXPECT_EQ(std::max(small.width(), small.height()), 160);
    // Usable for the default skin's 136 x 102 box when the picture is at least that large.
    const QSize target = picture.scaled(136, 102, Qt::KeepAspectRatio);
    // A 640 x 480 picture scales to exactly 136 x 102, since both are 4:3; other shapes touch the
    // box on one side only.
    EXPECT_TRUE(EmbeddedThumbnailFits(picture, thumb.orientation, small, thumb.thumbOrientation, target))
        << pics.filePath().toStdString();
    ++checked;
  }
  // Without a minimum, a card with no JPEG would skip the loop and pass.
  EXPECT_GE(checked, 5);
}

TEST(SampleCard, ScenesAreDetailed) {
  // Thumbnails and key-frame searches need pictures with real variation, not flat fills.
  for (int seed = 0; seed < 5; ++seed) {
    const QImage scene = cardgen::DrawScene(160, 120, seed);
    QSet<QRgb> colours;
    for (int y = 0; y < scene.height(); y += 4)
      for (int x = 0; x < scene.width(); x += 4) colours.insert(scene.pixel(x, y));
    // Every fourth pixel each way gives 40 x 30 = 1200 samples, of which more than 40 must differ;
    // a flat fill would give 1.
    EXPECT_GT(colours.size(), 40) << "seed " << seed;
  }
}

}  // namespace
}  // namespace tarsel::simcard
