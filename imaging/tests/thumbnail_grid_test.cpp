#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "imaging/coxdib.h"
#include "imaging/loaders.h"
#include "platform/native_file.h"
#include "imaging/install.h"
#include "imaging/tests/fixtures.h"
#include "imaging/thumb_cache.h"
#include "imaging/thumbnail_grid.h"
#include "platform/paths.h"
#include "skin/view.h"
#include "tests/support/sharpness.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

void SetTime(const QString& path, qint64 secs) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(secs), QFileDevice::FileModificationTime));
}

// Writes the source's size (low 32 bits, little-endian) where the cache keeps it: BMP header bytes 6 to 9.
void StampSourceSize(const QString& cache, const QString& source) {
  const quint32 size = quint32(QFileInfo(source).size());
  QFile f(cache);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.seek(6));
  const char bytes[4] = {char(size), char(size >> 8), char(size >> 16), char(size >> 24)};
  ASSERT_EQ(f.write(bytes, 4), 4);
}

QImage Solid(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

// Solid pictures come back from a JPEG round trip within a few levels.
bool IsBlue(QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }

bool WriteBmp(const QString& path, const QImage& image) {
  COXDIB dib;
  return dib.CopyFromBitmap(image) && dib.SaveBmpFile(path);
}

// Black and white pixels in turn, along rows and columns: detail no scaling keeps.
QImage Checkers(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  return img;
}

TEST(ThumbnailSize, FollowsTheSinglePrecisionHeightRatio) {
  const struct {
    int w, h, boxW, boxH;
    bool keep;
    QSize expected;
  } cases[] = {
      {640, 480, 96, 72, true, {96, 72}},   {640, 480, 100, 50, true, {66, 49}},
      {480, 640, 96, 72, true, {53, 71}},   {1280, 1024, 96, 72, true, {90, 72}},
      {40, 30, 96, 72, true, {96, 72}},     {4000, 3000, 96, 72, true, {96, 72}},
      {640, 480, 100, 50, false, {100, 50}}, {3000, 10, 96, 72, true, {96, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ThumbnailTargetSize(c.w, c.h, c.boxW, c.boxH, c.keep), c.expected) << c.w << "x" << c.h;
}

// Caught: a box truncated instead of rounded (97 x 73 at 150 %), thumbnails made smaller than the box
// on a screen below 100 % or of any size for a wild ratio, and a cache file for every last digit of
// a fractional ratio.
TEST(ThumbnailSize, DevicePixelBoxAndTheRatioItIsMadeFor) {
  const struct {
    int boxW, boxH;
    qreal ratio;
    QSize expected;
  } boxes[] = {{64, 48, 1.0, {64, 48}},   {64, 48, 2.0, {128, 96}},  {64, 48, 1.25, {80, 60}},
               {65, 49, 1.5, {98, 74}},   {96, 72, 3.5, {336, 252}}, {0, 48, 2.0, {0, 96}}};
  for (const auto& b : boxes)
    EXPECT_EQ(ThumbnailPixelBox(b.boxW, b.boxH, b.ratio), b.expected) << b.boxW << "x" << b.boxH << " at " << b.ratio;

  const struct {
    qreal device, made;
  } ratios[] = {{1.0, 1.0}, {2.0, 2.0}, {1.25, 1.25}, {1.254, 1.25}, {0.5, 1.0}, {-2.0, 1.0},
                {std::nan(""), 1.0}, {9.0, kMaxThumbnailPixelRatio}, {1.0001, 1.0}};
  for (const auto& r : ratios) EXPECT_EQ(ThumbnailPixelRatio(r.device), r.made) << r.device;

  // The 1x cache file keeps its name; other ratios have their own.
  const QString source = QStringLiteral("/card/DCIM/IMAGE01.BMP");
  EXPECT_EQ(FileNameOf(ThumbCacheFilePath(source)), "IMAGE01.BMP.thm");
  EXPECT_EQ(FileNameOf(ThumbCacheFilePath(source, 1.0)), "IMAGE01.BMP.thm");
  EXPECT_EQ(FileNameOf(ThumbCacheFilePath(source, 2.0)), "IMAGE01.BMP@2x.thm");
  EXPECT_EQ(FileNameOf(ThumbCacheFilePath(source, 1.25)), "IMAGE01.BMP@1.25x.thm");
  EXPECT_EQ(FileNameOf(ThumbCacheFilePath(source, 1.2549)), "IMAGE01.BMP@1.25x.thm");
}

class ThumbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPictureLoaders();
    SetExecutableBaseNameForTesting("Tarsel");
    test::ClearShownBoxes();
    QDir().mkpath(WorkFolder());  // the cache folder is made one level below it
  }
  void TearDown() override {
    SetExecutableBaseNameForTesting(QString());
    CThumbnailGrid::SetMenuRunnerForTesting({});
  }
  QString Pic(const QString& name) const { return dir_.path() + "/" + name; }

  test::ScopedProgramFolder program_;
  QTemporaryDir dir_;
};

TEST_F(ThumbFixture, MakeThumbnailScalesLoadsCachesAndRevalidates) {
  ASSERT_TRUE(test::WriteJpeg(Pic("A.JPG"), test::PatternImage(640, 480)));
  SetTime(Pic("A.JPG"), 1'100'000'000);
  auto thumb = MakeThumbnail(Pic("A.JPG"), 100, 50, true);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->GetSize(), QSize(66, 49));
  const QString cache = ThumbCacheFilePath(Pic("A.JPG"));
  EXPECT_EQ(cache, ThumbCacheFolder() + "/A.JPG.thm");
  ASSERT_TRUE(QFileInfo::exists(cache));
  EXPECT_EQ(QFileInfo(cache).lastModified().toSecsSinceEpoch(), 1'100'000'000);

  // A valid cache file is used as it stands: make it recognisably different with the same time and
  // the source's size in the file header's reserved words.
  ASSERT_TRUE(WriteBmp(cache, Solid(60, 40, Qt::red)));
  StampSourceSize(cache, Pic("A.JPG"));
  SetTime(cache, 1'100'000'000);
  thumb = MakeThumbnail(Pic("A.JPG"), 100, 50, true);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->GetSize(), QSize(60, 40));

  // Larger than the box: made again.
  thumb = MakeThumbnail(Pic("A.JPG"), 50, 30, true);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->GetSize(), QSize(40, 30));

  // The source changes its time: made again from the source.
  SetTime(Pic("A.JPG"), 1'200'000'000);
  thumb = MakeThumbnail(Pic("A.JPG"), 96, 72, true);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->GetSize(), QSize(96, 72));
  EXPECT_EQ(QFileInfo(cache).lastModified().toSecsSinceEpoch(), 1'200'000'000);
}

TEST_F(ThumbFixture, MakeThumbnailRefusesWhatIsNoPicture) {
  QDir().mkpath(Pic("Folder.JPG"));
  test::WriteFile(Pic("broken.jpg"), QByteArray("\xFF\xD8\xFF\xE0 not really", 14));
  QByteArray truncated = test::EncodeJpeg(test::PatternImage(320, 240));
  test::WriteFile(Pic("cut.jpg"), truncated.left(truncated.size() / 3));
  test::WriteFile(Pic("notes.txt"), "text");
  for (const char* name : {"missing.jpg", "Folder.JPG", "broken.jpg", "notes.txt"})
    EXPECT_FALSE(MakeThumbnail(Pic(name), 96, 72, true)) << name;
  // A truncated picture may decode partly or not at all; either way it must not crash.
  MakeThumbnail(Pic("cut.jpg"), 96, 72, true);
  // A missing cache folder that cannot be made leaves the thumbnail usable.
  test::WriteFile(ThumbCacheFolder(), "a file where the cache folder should be");
  ASSERT_TRUE(WriteBmp(Pic("b.bmp"), Solid(40, 30, Qt::blue)));
  auto thumb = MakeThumbnail(Pic("b.bmp"), 96, 72, true);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->GetSize(), QSize(96, 72));
}

TEST_F(ThumbFixture, CacheCleanUpAndRemoval) {
  test::WriteFile(ThumbCacheFolder() + "/a.jpg.thm", "x");
  test::WriteFile(ThumbCacheFolder() + "/b.bmp.thm", "y");
  QDir().mkpath(ThumbCacheFolder() + "/sub");
  CleanThumbnailCache();
  EXPECT_EQ(QDir(ThumbCacheFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"sub"});
  RemoveThumbnailCache();
  EXPECT_FALSE(QFileInfo::exists(ThumbCacheFolder()));
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

// A grid set up from a generated skin: 80 x 90 cells, thumbnail at (8,8) 64 x 48, label below.
class GridFixture : public ThumbFixture {
 protected:
  void SetUp() override {
    ThumbFixture::SetUp();
    ASSERT_TRUE(WriteBmp(program_.file("frame.bmp"), Solid(80, 90, QColor(0, 0, 128))));
    ASSERT_TRUE(WriteBmp(program_.file("frame_sel.bmp"), Solid(80, 90, QColor(0, 128, 0))));
    ASSERT_TRUE(WriteBmp(program_.file("wave.bmp"), Solid(10, 10, QColor(255, 255, 0))));
    ASSERT_TRUE(WriteBmp(program_.file("fold.bmp"), Solid(10, 10, QColor(0, 255, 255))));
    ASSERT_TRUE(WriteBmp(program_.file("unknown.bmp"), Solid(10, 10, QColor(128, 128, 128))));
    ASSERT_TRUE(WriteBmp(program_.file("ojpg.bmp"), Solid(8, 6, QColor(255, 0, 255))));
    ASSERT_TRUE(WriteBmp(program_.file("owav.bmp"), Solid(8, 6, QColor(255, 128, 0))));
    test::WriteFile(program_.file("Tarsel.INI"),
                    "[WORKAREA]\nLocation=5,6\nRows=2\nColumns=3\nLabelColor=0\n"
                    "Thumbnail=8,8,64,48\nLabel=0,66,80,20\nFrameNormal=frame.bmp\nFrameSelect=frame_sel.bmp\n"
                    "WaveThumb=wave.bmp\nFoldThumb=fold.bmp\nUnknownThumb=unknown.bmp\nBackColor=16777215\n"
                    "OverJpg=ojpg.bmp\nOverWav=owav.bmp\n");
    ASSERT_TRUE(grid_.SetupFromProfile("WORKAREA"));
    grid_.CreateGrid(&parent_, kThumbnailGridId);
  }
  QImage Cell(int index, bool selected = false) { return CellAt(index, 1.0, selected); }
  // The cell drawn for a screen of `ratio` device pixels per pixel: a picture of that many times its
  // size in pixels.
  QImage CellAt(int index, qreal ratio, bool selected = false) {
    QImage img((QSizeF(grid_.CellSize()) * ratio).toSize(), QImage::Format_RGB32);
    img.setDevicePixelRatio(ratio);
    img.fill(Qt::black);
    QPainter p(&img);
    grid_.DrawCell(p, QRect(QPoint(0, 0), grid_.CellSize()), index, selected);
    return img;
  }
  QImage CellAtWhenReady(int index, qreal ratio) {
    CellAt(index, ratio);
    EXPECT_TRUE(WaitThumbnails());
    return CellAt(index, ratio);
  }
  // Lets the workers finish what the drawn cells asked for (bounded).
  bool WaitThumbnails() {
    QDeadlineTimer deadline(60000);
    while (!grid_.ThumbnailsIdle()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  // Draws the cells, waits for their thumbnails and draws them again.
  QImage CellWhenReady(int index, bool selected = false) {
    Cell(index, selected);
    EXPECT_TRUE(WaitThumbnails());
    return Cell(index, selected);
  }
  QStringList Texts() const {
    QStringList out;
    for (int i = 0; i < grid_.Count(); ++i) out << grid_.ItemText(i);
    return out;
  }

  QWidget parent_;
  CThumbnailGrid grid_;
};

TEST_F(GridFixture, ListsSortedWithPlaceholdersLabelsAndOverlays) {
  EXPECT_EQ(grid_.CellSize(), QSize(80, 90));
  EXPECT_EQ(grid_.geometry().topLeft(), QPoint(5, 6));
  EXPECT_EQ(grid_.width(), 240);
  ASSERT_TRUE(test::WriteJpeg(Pic("A.JPG"), test::PatternImage(640, 480)));
  test::WriteFile(Pic("B.wav"), "RIFF");
  test::WriteFile(Pic("notes.txt"), "x");
  QDir().mkpath(Pic("Old"));
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  ASSERT_TRUE(grid_.ListFolder());
  ASSERT_EQ(Texts(), (QStringList{"A.JPG", "B.wav", "notes.txt", "Old"}));

  const struct {
    const char* label;
    QColor picture;     // centre of the thumbnail rectangle; invalid: a real thumbnail
    QColor overlay;     // inside the overlay corner; invalid: the picture shows there
  } expected[] = {
      {"A", QColor(), QColor(255, 0, 255)},
      {"B", QColor(255, 255, 0), QColor(255, 128, 0)},
      {"notes.txt", QColor(128, 128, 128), QColor()},
      {"Old", QColor(0, 255, 255), QColor()},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CellLabel(grid_.ItemText(i)), expected[i].label);
    const QImage cell = CellWhenReady(i);
    EXPECT_EQ(cell.pixelColor(2, 2), QColor(0, 0, 128));            // the frame
    const QColor centre = cell.pixelColor(8 + 32, 8 + 24);
    if (expected[i].picture.isValid()) {
      EXPECT_EQ(centre, expected[i].picture);  // placeholder stretched over the box
    } else {
      EXPECT_NE(centre, QColor(0, 0, 128));  // the picture covers the frame
    }
    const QColor corner = cell.pixelColor(9, 8 + 48 - 2);            // overlay's bottom-left corner
    if (expected[i].overlay.isValid()) {
      EXPECT_EQ(corner, expected[i].overlay);
    } else {
      EXPECT_NE(corner, QColor(255, 0, 255));
    }
  }
  // The 640 x 480 picture was made into a 64 x 48 thumbnail on drawing, and is stretched over the box.
  ASSERT_TRUE(grid_.ItemImage(0));
  EXPECT_EQ(grid_.ItemImage(0)->GetSize(), QSize(64, 48));
  EXPECT_EQ(Cell(0, true).pixelColor(2, 2), QColor(0, 128, 0));  // the selected frame

  // A picture that cannot be made shows frame and label, and is asked for again once in this showing.
  test::WriteFile(Pic("C.JPG"), "damaged");
  grid_.ListFolder();
  const int c = grid_.FindExact("c.jpg");
  ASSERT_GE(c, 0);
  for (int attempts : {1, 2, 2}) {
    EXPECT_EQ(CellWhenReady(c).pixelColor(8 + 32, 8 + 24), QColor(0, 0, 128));
    EXPECT_EQ(grid_.ItemImage(c), nullptr);
    EXPECT_EQ(grid_.ThumbnailAttempts(c), attempts);
  }
  // A new showing of the folder tries again.
  grid_.ResetContent();
  grid_.ListFolder();
  CellWhenReady(grid_.FindExact("c.jpg"));
  EXPECT_EQ(grid_.ThumbnailAttempts(grid_.FindExact("c.jpg")), 1);
}

TEST_F(GridFixture, SecondListingAddsOnlyNewNamesAndKeepsThumbnails) {
  ASSERT_TRUE(test::WriteJpeg(Pic("DSC0001.JPG"), test::PatternImage(320, 240)));
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  ASSERT_TRUE(grid_.ListFolder());
  CellWhenReady(0);
  const COXDIB* made = grid_.ItemImage(0);
  ASSERT_TRUE(made);
  test::WriteFile(Pic("DSC0001"), "no extension");  // begins a listed name: not added
  test::WriteFile(Pic("DSC0002.JPG"), "new");
  EXPECT_TRUE(grid_.SetFolder(dir_.path()));        // the same folder: nothing is reset
  ASSERT_TRUE(grid_.ListFolder());
  EXPECT_EQ(Texts(), (QStringList{"DSC0001.JPG", "DSC0002.JPG"}));
  EXPECT_EQ(grid_.ItemImage(0), made);
  EXPECT_EQ(grid_.OwnedImageCount(), 5);             // four placeholders and the thumbnail

  // In a first listing a name that begins another is listed as well.
  grid_.ResetContent();
  EXPECT_EQ(grid_.OwnedImageCount(), 0);
  ASSERT_TRUE(grid_.ListFolder());
  EXPECT_EQ(Texts(), (QStringList{"DSC0001", "DSC0001.JPG", "DSC0002.JPG"}));
}

// At 200 % a cell's thumbnail is made at twice the box and drawn device pixel for device pixel into
// the same logical rectangle (8,8 64 x 48), so a picture of fine detail stays as sharp as a picture
// of the box's size is at 100 %. Caught: a thumbnail made at the box and scaled up (the detail is
// averaged away to grey), and the 2x thumbnail drawn at its pixel size as if it were logical (it
// spills over the frame).
TEST_F(GridFixture, ThumbnailsAreMadeAndDrawnAtDevicePixels) {
  ASSERT_TRUE(WriteBmp(Pic("fine.bmp"), Checkers(128, 96)));
  ASSERT_TRUE(WriteBmp(Pic("small.bmp"), Checkers(64, 48)));
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  ASSERT_TRUE(grid_.ListFolder());
  const int fine = grid_.FindExact("fine.bmp"), small = grid_.FindExact("small.bmp");
  ASSERT_GE(fine, 0);
  ASSERT_GE(small, 0);

  const QRect box = grid_.ThumbnailRect();
  const QImage reference = CellAtWhenReady(small, 1.0);
  const double sharpAtOne = test::EdgeSharpness(reference, QRegion(box));
  ASSERT_GT(sharpAtOne, 200.0) << "the picture of the box's size keeps its detail at 100 %";

  const QImage cell = CellAtWhenReady(fine, 2.0);
  ASSERT_TRUE(grid_.ItemImage(fine));
  EXPECT_EQ(grid_.ItemImage(fine)->GetSize(), QSize(128, 96));
  EXPECT_EQ(grid_.ItemPixelRatio(fine), 2.0);
  EXPECT_EQ(QImage(ThumbCacheFilePath(Pic("fine.bmp"), 2.0), "BMP").size(), QSize(128, 96));
  const QRect device(box.topLeft() * 2, box.size() * 2);
  EXPECT_GE(test::EdgeSharpness(cell, QRegion(device)), 0.9 * sharpAtOne);
  const QImage picture = Checkers(128, 96);
  int wrong = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x) wrong += cell.pixel(device.left() + x, device.top() + y) != picture.pixel(x, y);
  EXPECT_EQ(wrong, 0) << "device pixels that are not the picture's";
  // The logical rectangle is the one of 100 %: the frame shows all around it.
  const QRgb frame = qRgb(0, 0, 128);
  const QPoint c = device.center();
  for (const QPoint& outside : {QPoint(device.left() - 1, c.y()), QPoint(device.right() + 1, c.y()),
                                QPoint(c.x(), device.top() - 1), QPoint(c.x(), device.bottom() + 1)})
    EXPECT_EQ(cell.pixel(outside), frame) << outside.x() << "," << outside.y();
}

// The grid makes thumbnails for the screen its cells are drawn on: moved to a screen of another
// ratio it shows what it has (scaled) and makes them again for that screen, from the cache when it
// holds them at that ratio. Caught: a grid that keeps the first thumbnail it made whatever the
// screen, and one that takes another ratio's cache file.
TEST_F(GridFixture, ThumbnailsFollowTheRatioOfTheScreen) {
  ASSERT_TRUE(WriteBmp(Pic("fine.bmp"), Checkers(128, 96)));
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  ASSERT_TRUE(grid_.ListFolder());
  const QPoint centre = grid_.ThumbnailRect().center();
  CellAtWhenReady(0, 1.0);
  ASSERT_TRUE(grid_.ItemImage(0));
  EXPECT_EQ(grid_.ItemImage(0)->GetSize(), QSize(64, 48));
  EXPECT_EQ(grid_.ThumbnailPixelRatioInUse(), 1.0);

  // The first drawing at 200 % shows the 1x picture rather than an empty box.
  const QImage meanwhile = CellAt(0, 2.0);
  EXPECT_NE(meanwhile.pixel(centre * 2), qRgb(0, 0, 128));
  EXPECT_EQ(grid_.ThumbnailPixelRatioInUse(), 2.0);
  ASSERT_TRUE(WaitThumbnails());
  CellAt(0, 2.0);
  ASSERT_TRUE(grid_.ItemImage(0));
  EXPECT_EQ(grid_.ItemImage(0)->GetSize(), QSize(128, 96));
  EXPECT_EQ(grid_.ItemPixelRatio(0), 2.0);

  // Back at 100 %, and at 200 % once more after a new showing: each from its own cache file.
  CellAtWhenReady(0, 1.0);
  ASSERT_TRUE(grid_.ItemImage(0));
  EXPECT_EQ(grid_.ItemImage(0)->GetSize(), QSize(64, 48));
  grid_.ResetContent();
  ASSERT_TRUE(grid_.ListFolder());
  CellAtWhenReady(0, 2.0);
  ASSERT_TRUE(grid_.ItemImage(0));
  EXPECT_EQ(grid_.ItemImage(0)->GetSize(), QSize(128, 96));
  EXPECT_EQ(QImage(ThumbCacheFilePath(Pic("fine.bmp")), "BMP").size(), QSize(64, 48));
  EXPECT_EQ(QImage(ThumbCacheFilePath(Pic("fine.bmp"), 2.0), "BMP").size(), QSize(128, 96));
}

// The grid on the screen it runs on (ctest also runs this under QT_SCALE_FACTOR=2): the thumbnail is
// made for the screen's ratio and the grabbed cell shows its pixels one to one. Caught: thumbnails
// made for the logical box whatever the screen.
TEST_F(GridFixture, ShownGridMakesThumbnailsForItsScreen) {
  ASSERT_TRUE(WriteBmp(Pic("fine.bmp"), Checkers(128, 96)));
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  ASSERT_TRUE(grid_.ListFolder());
  parent_.resize(400, 400);
  parent_.show();
  QCoreApplication::processEvents();
  const qreal ratio = grid_.devicePixelRatioF();
  grid_.viewport()->grab();
  ASSERT_TRUE(WaitThumbnails());
  const QImage shown = grid_.viewport()->grab().toImage();
  const QSize pixels = ThumbnailPixelBox(64, 48, ThumbnailPixelRatio(ratio));
  ASSERT_TRUE(grid_.ItemImage(0));
  EXPECT_EQ(grid_.ItemImage(0)->GetSize(), pixels) << "screen ratio " << ratio;
  EXPECT_EQ(shown.devicePixelRatio(), ratio);
  // At a fractional ratio the cell's device pixels do not fall on whole logical ones.
  if (ratio != std::floor(ratio)) GTEST_SKIP() << "ratio " << ratio;
  const QImage thumb = grid_.ItemImage(0)->CreateDeviceBitmap();
  const QRect device = QRectF(QRectF(grid_.ThumbnailRect()).topLeft() * ratio, QSizeF(pixels)).toRect();
  int wrong = 0;
  for (int y = 0; y < pixels.height(); ++y)
    for (int x = 0; x < pixels.width(); ++x)
      wrong += shown.pixel(device.left() + x, device.top() + y) != thumb.pixel(x, y);
  EXPECT_EQ(wrong, 0);
}

TEST_F(GridFixture, SetFolderCreatesMissingFoldersAndRejectsEmptyOnes) {
  const QString fresh = dir_.path() + "/new folder";
  EXPECT_TRUE(grid_.SetFolder(fresh));
  EXPECT_TRUE(QFileInfo(fresh).isDir());
  EXPECT_EQ(grid_.folder(), fresh);
  EXPECT_TRUE(grid_.ListFolder());
  EXPECT_EQ(grid_.Count(), 0);
  EXPECT_FALSE(grid_.SetFolder(dir_.path() + "/a/b/c"));  // one level only
  EXPECT_FALSE(grid_.SetFolder(QString()));
  EXPECT_EQ(grid_.folder(), fresh);
  // The folder disappears (a card pulled out): listing fails, the grid stays as it was.
  QDir(fresh).removeRecursively();
  EXPECT_FALSE(grid_.ListFolder());
}

TEST_F(GridFixture, CellsFlowDownThenAcrossAndOnlyCellsNearTheScreenGetThumbnails) {
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(test::WriteJpeg(Pic(QString("P%1.JPG").arg(i, 2, 10, QLatin1Char('0'))), test::PatternImage(160, 120)));
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  ASSERT_TRUE(grid_.ListFolder());
  parent_.resize(400, 400);
  parent_.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(grid_.visualItemRect(grid_.item(0)), QRect(0, 0, 80, 90));
  EXPECT_EQ(grid_.visualItemRect(grid_.item(1)), QRect(0, 90, 80, 90));
  EXPECT_EQ(grid_.visualItemRect(grid_.item(2)), QRect(80, 0, 80, 90));
  EXPECT_TRUE(grid_.horizontalScrollBar()->isVisible());
  grid_.viewport()->grab();
  ASSERT_TRUE(WaitThumbnails());
  int made = 0;
  for (int i = 0; i < grid_.Count(); ++i) made += grid_.ItemImage(i) ? 1 : 0;
  // The screen (2 rows of 3 to 4 columns) and the next one; the cells far out of sight are not made.
  EXPECT_GE(made, 6);
  EXPECT_LE(made, 16);
  EXPECT_TRUE(grid_.ItemImage(0));
  EXPECT_TRUE(grid_.ItemImage(made - 1));
  EXPECT_FALSE(grid_.ItemImage(29));
  // Scrolling to the end makes the cells that come into sight.
  grid_.horizontalScrollBar()->setValue(grid_.horizontalScrollBar()->maximum());
  grid_.viewport()->grab();
  ASSERT_TRUE(WaitThumbnails());
  EXPECT_TRUE(grid_.ItemImage(29));
}

TEST_F(GridFixture, FolderChangeDropsQueuedWorkOfTheOldFolder) {
  // Both folders hold a picture of the same name; only the shown folder's may land in the cell.
  QDir().mkpath(Pic("one"));
  QDir().mkpath(Pic("two"));
  ASSERT_TRUE(test::WriteJpeg(Pic("one/X.JPG"), Solid(320, 240, Qt::red)));
  ASSERT_TRUE(test::WriteJpeg(Pic("two/X.JPG"), Solid(320, 240, Qt::blue)));
  SetTime(Pic("one/X.JPG"), 1'100'000'000);
  SetTime(Pic("two/X.JPG"), 1'200'000'000);
  grid_.PoolForTesting().SetPaused(true);
  ASSERT_TRUE(grid_.SetFolder(Pic("one")));
  grid_.ListFolder();
  Cell(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(grid_.PoolForTesting().Queued(), 1u);
  ASSERT_TRUE(grid_.SetFolder(Pic("two")));
  EXPECT_EQ(grid_.PoolForTesting().Queued(), 0u);
  grid_.ListFolder();
  Cell(0);
  QCoreApplication::processEvents();
  grid_.PoolForTesting().SetPaused(false);
  ASSERT_TRUE(WaitThumbnails());
  ASSERT_TRUE(grid_.ItemImage(0));
  EXPECT_TRUE(IsBlue(Cell(0).pixelColor(8 + 32, 8 + 24)));
  EXPECT_EQ(QFileInfo(ThumbCacheFilePath(Pic("two/X.JPG"))).lastModified().toSecsSinceEpoch(), 1'200'000'000);
}

TEST_F(GridFixture, FileReplacedWhileQueuedGivesTheNewPicture) {
  ASSERT_TRUE(test::WriteJpeg(Pic("A.JPG"), Solid(320, 240, Qt::red)));
  SetTime(Pic("A.JPG"), 1'100'000'000);
  grid_.PoolForTesting().SetPaused(true);
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  grid_.ListFolder();
  Cell(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(grid_.PoolForTesting().Queued(), 1u);
  // Replaced by a new file (another inode, another time) while the job waits.
  ASSERT_TRUE(test::WriteJpeg(Pic("new.tmp"), Solid(320, 240, Qt::blue)));
  SetTime(Pic("new.tmp"), 1'200'000'000);
  ASSERT_EQ(std::rename(QFile::encodeName(Pic("new.tmp")).constData(), QFile::encodeName(Pic("A.JPG")).constData()),
            0);
  grid_.PoolForTesting().SetPaused(false);
  ASSERT_TRUE(WaitThumbnails());
  ASSERT_TRUE(grid_.ItemImage(0));
  EXPECT_TRUE(IsBlue(Cell(0).pixelColor(8 + 32, 8 + 24)));
  const QString cache = ThumbCacheFilePath(Pic("A.JPG"));
  EXPECT_EQ(QFileInfo(cache).lastModified().toSecsSinceEpoch(), 1'200'000'000);
  COXDIB cached;
  ASSERT_TRUE(cached.LoadBmpFile(cache));
  EXPECT_TRUE(IsBlue(cached.CreateDeviceBitmap().pixelColor(32, 24)));
}

TEST_F(GridFixture, PipeNamedLikeAPictureIsNeverRead) {
  ASSERT_EQ(mkfifo(QFile::encodeName(Pic("x.jpg")).constData(), 0600), 0);
  ASSERT_TRUE(test::WriteJpeg(Pic("y.jpg"), Solid(320, 240, Qt::blue)));
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  grid_.ListFolder();
  ASSERT_EQ(Texts(), (QStringList{"x.jpg", "y.jpg"}));
  Cell(0);
  Cell(1);
  const bool finished = WaitThumbnails();
  if (!finished) {
    // A worker blocked reading the pipe: let it go so the test can end.
    const int fd = ::open(QFile::encodeName(Pic("x.jpg")).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(grid_.ItemImage(0), nullptr);
  EXPECT_EQ(grid_.ThumbnailAttempts(0), 1);
  EXPECT_TRUE(grid_.ItemImage(1));
}

TEST_F(GridFixture, SetupFailsAtMissingPlacesAndBadBitmaps) {
  const struct {
    const char* section;
    bool ok;
    QSize cell;
  } cases[] = {
      {"[S]\nThumbnail=0,0,10,10\nLabel=0,0,1,1\n", false, {100, 100}},
      {"[S]\nLocation=1,2\nLabel=0,0,1,1\n", false, {100, 100}},
      {"[S]\nLocation=1,2\nThumbnail=0,0,10,10\n", false, {100, 100}},
      {"[S]\nLocation=1,2\nThumbnail=0,0,10,10\nLabel=0,0,1,1\n", true, {100, 100}},
      {"[S]\nLocation=1,2\nThumbnail=0,0,10,10\nLabel=0,0,1,1\nFrameNormal=frame.bmp\nOverAvi=gone.bmp\n", false,
       {80, 90}},
      {"[S]\nLocation=1,2\nThumbnail=0,0,10,10\nLabel=0,0,1,1\nWaveThumb=gone.bmp\n", false, {100, 100}},
  };
  for (const auto& c : cases) {
    test::WriteFile(program_.file("Tarsel.INI"), c.section);
    CThumbnailGrid grid;
    EXPECT_EQ(grid.SetupFromProfile("S"), c.ok) << c.section;
    EXPECT_EQ(grid.CellSize(), c.cell) << c.section;
  }
}

TEST_F(GridFixture, ContextMenuEnablingFollowsSelectionAndNames) {
  QStringList shown;
  int runs = 0;
  CThumbnailGrid::SetMenuRunnerForTesting([&](QMenu& menu, const QPoint&) -> QAction* {
    ++runs;
    for (QAction* a : menu.actions()) shown << a->text() + (a->isEnabled() ? "+" : "-");
    return nullptr;
  });
  auto rightClick = [&] {
    shown.clear();
    QTest::mouseClick(grid_.viewport(), Qt::RightButton, {}, QPoint(10, 10));
  };
  grid_.EnableContextMenu(true);
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  grid_.ListFolder();
  rightClick();
  EXPECT_EQ(runs, 0);  // an empty grid shows nothing

  test::WriteFile(Pic("a.jpg"), "x");
  test::WriteFile(Pic("b.avi"), "x");
  grid_.ListFolder();
  rightClick();
  EXPECT_EQ(shown, (QStringList{"Select All+", "Slide Show-", "Copy to-", "Mail To-", "Delete-"}));
  EXPECT_EQ(grid_.SelCount(), 0);  // the right click selected nothing

  test::WriteFile(Pic("C.JPG"), "x");
  grid_.ListFolder();
  grid_.SelectAllItems();
  rightClick();
  EXPECT_EQ(shown, (QStringList{"Select All-", "Slide Show+", "Copy to+", "Mail To+", "Delete+"}));

  grid_.EnableContextMenu(false);
  rightClick();
  EXPECT_EQ(runs, 2);
}

TEST_F(GridFixture, SelectAllCommandAndDeleteKeyGoThroughTheGrid) {
  test::WriteFile(Pic("one.jpg"), "1");
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  grid_.ListFolder();
  SendCommand(&grid_, kIdEditSelectAll);
  EXPECT_EQ(grid_.SelCount(), 1);
  test::WriteFile(Pic("two.jpg"), "2");
  grid_.ListFolder();
  SendCommand(&grid_, kIdEditSelectAll);
  EXPECT_EQ(grid_.SelCount(), 2);

  grid_.clearSelection();
  grid_.item(1)->setSelected(true);
  test::QueueMessageBoxAnswer(MsgResult::Yes);
  QTest::keyClick(&grid_, Qt::Key_Delete);
  QCoreApplication::processEvents();
  EXPECT_EQ(Texts(), QStringList{"one.jpg"});
  EXPECT_FALSE(QFileInfo::exists(Pic("two.jpg")));
  ASSERT_EQ(test::ShownBoxes().size(), 1);  // the question before deleting
}

}  // namespace
}  // namespace tarsel

namespace tarsel {
namespace {

// Rows of the label band (below the thumbnail) where something other than the frame was drawn.
int InkRows(const QImage& cell, const QRect& band, QColor ground) {
  int rows = 0;
  for (int y = band.top(); y <= band.bottom() && y < cell.height(); ++y) {
    bool ink = false;
    for (int x = band.left(); x <= band.right() && x < cell.width() && !ink; ++x) ink = cell.pixelColor(x, y) != ground;
    rows += ink;
  }
  return rows;
}

QImage LabelBand(const QImage& cell, const QRect& band) { return cell.copy(band); }

TEST_F(GridFixture, LabelsAreDrawnWithoutTheirExtensionInAFontOfCellHeightTwelve) {
  // '|' runs from the font's top to its bottom, 'Å' and 'g' reach above and below the letters.
  for (const char* name : {"|Åg|.JPG", "|Åg|", "W.wav", "W"}) test::WriteFile(Pic(QString::fromUtf8(name)), "x");
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  ASSERT_TRUE(grid_.ListFolder());
  const QRect band(0, 66, 80, 20);
  const QColor ground(0, 0, 128);
  const QImage tall = Cell(grid_.FindExact(QString::fromUtf8("|Åg|.JPG")));
  // A font whose pixel size is 12 is taller than 12 pixels from its top to its bottom.
  const int rows = InkRows(tall, band, ground);
  EXPECT_LE(rows, kLabelCellHeight);
  EXPECT_GE(rows, kLabelCellHeight - 3) << "the largest font that fits";
  const QFontMetrics metrics(grid_.LabelFont());
  EXPECT_LE(metrics.ascent() + metrics.descent(), kLabelCellHeight);

  // What is drawn for a known type is the name without its extension.
  EXPECT_EQ(LabelBand(tall, band), LabelBand(Cell(grid_.FindExact(QString::fromUtf8("|Åg|"))), band));
  EXPECT_EQ(LabelBand(Cell(grid_.FindExact("W.wav")), band), LabelBand(Cell(grid_.FindExact("W")), band));
}

TEST_F(GridFixture, NamesDifferingInCaseAndNamesThatAreNotUtf8AreListedShownAndDeleted) {
  ASSERT_TRUE(WriteBmp(Pic("IMG.BMP"), Solid(40, 30, Qt::red)));
  ASSERT_TRUE(WriteBmp(Pic("img.bmp"), Solid(40, 30, Qt::blue)));
  const QByteArray latin = QFile::encodeName(dir_.path()) + "/caf\xE9.BMP";
  {
    COXDIB dib;
    ASSERT_TRUE(dib.CopyFromBitmap(Solid(40, 30, Qt::green)));
    ASSERT_TRUE(dib.SaveBmpFile(Pic("tmp.bmp")));
    ASSERT_EQ(::rename(QFile::encodeName(Pic("tmp.bmp")).constData(), latin.constData()), 0);
  }
  ASSERT_TRUE(grid_.SetFolder(dir_.path()));
  ASSERT_TRUE(grid_.ListFolder());
  const QString latinName = DecodeFileName("caf\xE9.BMP");
  ASSERT_EQ(Texts(), (QStringList{latinName, "IMG.BMP", "img.bmp"}));
  // A second listing adds neither again.
  ASSERT_TRUE(grid_.ListFolder());
  EXPECT_EQ(grid_.Count(), 3);

  // Each cell shows its own file.
  const struct {
    QString name;
    QColor colour;
  } cases[] = {{latinName, Qt::green}, {"IMG.BMP", Qt::red}, {"img.bmp", Qt::blue}};
  for (const auto& c : cases) EXPECT_EQ(CellWhenReady(grid_.FindExact(c.name)).pixelColor(8 + 32, 8 + 24), c.colour);
  EXPECT_EQ(EncodeFileName(grid_.ItemFullPath(0)), latin);

  // Deleting the lower-case one removes that file and that entry only; then the kept-byte name.
  QWidget owner;
  test::QueueMessageBoxAnswer(MsgResult::Yes);
  grid_.clearSelection();
  grid_.item(grid_.FindExact("img.bmp"))->setSelected(true);
  grid_.DeleteSelected();
  EXPECT_EQ(Texts(), (QStringList{latinName, "IMG.BMP"}));
  EXPECT_TRUE(QFileInfo::exists(Pic("IMG.BMP")));
  EXPECT_FALSE(QFileInfo::exists(Pic("img.bmp")));
  test::QueueMessageBoxAnswer(MsgResult::Yes);
  grid_.clearSelection();
  grid_.item(0)->setSelected(true);
  grid_.DeleteSelected();
  EXPECT_EQ(Texts(), QStringList{"IMG.BMP"});
  EXPECT_FALSE(EntryExists(latinName));
}

TEST_F(ThumbFixture, SameNameAndTimeInTwoFoldersDoNotShareAThumbnail) {
  // A camera whose clock was never set: two folders, one name, one time stamp, other pictures.
  ASSERT_TRUE(QDir().mkpath(Pic("100MEDIA")) && QDir().mkpath(Pic("101MEDIA")));
  ASSERT_TRUE(WriteBmp(Pic("100MEDIA/A.BMP"), Solid(40, 30, Qt::red)));
  ASSERT_TRUE(WriteBmp(Pic("101MEDIA/A.BMP"), Solid(48, 30, Qt::blue)));
  SetTime(Pic("100MEDIA/A.BMP"), 1'000'000'000);
  SetTime(Pic("101MEDIA/A.BMP"), 1'000'000'000);
  auto first = MakeThumbnail(Pic("100MEDIA/A.BMP"), 96, 72, false);
  auto second = MakeThumbnail(Pic("101MEDIA/A.BMP"), 96, 72, false);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->CreateDeviceBitmap().pixelColor(10, 10), QColor(Qt::red));
  EXPECT_EQ(second->CreateDeviceBitmap().pixelColor(10, 10), QColor(Qt::blue));
  // The cache file keeps its name and stays a BMP picture any reader takes.
  EXPECT_EQ(QImage(ThumbCacheFilePath(Pic("101MEDIA/A.BMP")), "BMP").size(), QSize(96, 72));
  // The same file again is taken from the cache: replace its picture there and see it come back.
  ASSERT_TRUE(QFile::exists(ThumbCacheFolder() + "/A.BMP.thm"));
  auto again = MakeThumbnail(Pic("101MEDIA/A.BMP"), 96, 72, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->CreateDeviceBitmap().pixelColor(10, 10), QColor(Qt::blue));
}

// A thumbnail made for a screen at 200 % is twice the box and is never read back for a screen at
// 100 %, nor the reverse. Caught: one cache file per source whatever the ratio (the 1x thumbnail
// fits the 2x box and would be shown scaled up; each ratio would overwrite the other's), and a lookup
// at one ratio that reads the other's file.
TEST_F(ThumbFixture, EachPixelRatioHasACacheEntryOfItsOwn) {
  ASSERT_TRUE(WriteBmp(Pic("A.BMP"), test::PatternImage(640, 480)));
  SetTime(Pic("A.BMP"), 1'100'000'000);
  auto one = MakeThumbnail(Pic("A.BMP"), 64, 48, true);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->GetSize(), QSize(64, 48));
  EXPECT_FALSE(QFileInfo::exists(ThumbCacheFilePath(Pic("A.BMP"), 2.0)));

  auto two = MakeThumbnail(Pic("A.BMP"), 64, 48, true, 2.0);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->GetSize(), QSize(128, 96));
  EXPECT_EQ(QImage(ThumbCacheFilePath(Pic("A.BMP"), 2.0), "BMP").size(), QSize(128, 96));
  EXPECT_EQ(QImage(ThumbCacheFilePath(Pic("A.BMP")), "BMP").size(), QSize(64, 48));  // left as it was
  EXPECT_EQ(QFileInfo(ThumbCacheFilePath(Pic("A.BMP"), 2.0)).lastModified().toSecsSinceEpoch(), 1'100'000'000);

  // Each ratio reads its own file: mark the 2x entry and see it come back at 2x only.
  COXDIB marked;
  ASSERT_TRUE(marked.CopyFromBitmap(Solid(128, 96, Qt::blue)));
  ASSERT_TRUE(StoreThumbnail(Pic("A.BMP"), marked, 2.0));
  auto again = MakeThumbnail(Pic("A.BMP"), 64, 48, true, 2.0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->CreateDeviceBitmap().pixelColor(5, 5), QColor(Qt::blue));
  auto oneAgain = MakeThumbnail(Pic("A.BMP"), 64, 48, true);
  ASSERT_TRUE(oneAgain);
  EXPECT_EQ(oneAgain->GetSize(), QSize(64, 48));
  EXPECT_NE(oneAgain->CreateDeviceBitmap().pixelColor(5, 5), QColor(Qt::blue));

  // Without a 1x entry a lookup at 1x finds nothing, though the 2x picture would fit its box.
  ASSERT_TRUE(QFile::remove(ThumbCacheFilePath(Pic("A.BMP"))));
  COXDIB dib;
  EXPECT_FALSE(LookupThumbnail(Pic("A.BMP"), 128, 96, dib));
  EXPECT_FALSE(LookupThumbnail(Pic("A.BMP"), 128, 96, dib, 1.0));
  ASSERT_TRUE(LookupThumbnail(Pic("A.BMP"), 128, 96, dib, 2.0));
  EXPECT_EQ(dib.CreateDeviceBitmap().pixelColor(5, 5), QColor(Qt::blue));
  // And the 1x entry of a removed 2x one is not read at 2x.
  auto remade = MakeThumbnail(Pic("A.BMP"), 64, 48, true);
  ASSERT_TRUE(remade);
  ASSERT_TRUE(QFile::remove(ThumbCacheFilePath(Pic("A.BMP"), 2.0)));
  EXPECT_FALSE(LookupThumbnail(Pic("A.BMP"), 128, 96, dib, 2.0));
}

TEST_F(ThumbFixture, CacheIsStoredOnAFreshStartWithoutTheWorkFolder) {
  ASSERT_TRUE(QDir(WorkFolder()).removeRecursively());
  ASSERT_TRUE(WriteBmp(Pic("A.BMP"), Solid(40, 30, Qt::red)));
  ASSERT_TRUE(MakeThumbnail(Pic("A.BMP"), 96, 72, true));
  EXPECT_TRUE(QFileInfo(ThumbCacheFilePath(Pic("A.BMP"))).isFile());
}

TEST_F(ThumbFixture, PipesAndDevicesNamedLikePicturesAreNeverOpened) {
  // Each would block the open (a pipe) or read without end (a device).
  ASSERT_EQ(::mkfifo(QFile::encodeName(Pic("fifo.jpg")).constData(), 0600), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(Pic("fifo.bmp")).constData(), 0600), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(Pic("fifo.avi")).constData(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(Pic("zero.jpg")).constData()), 0);
  ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(Pic("zero.bmp")).constData()), 0);
  for (const char* name : {"fifo.jpg", "fifo.bmp", "fifo.avi", "zero.jpg", "zero.bmp"}) {
    COXDIB dib;
    EXPECT_FALSE(LoadPictureFile(Pic(name), dib)) << name;
    EXPECT_FALSE(LoadPictureForThumbnail(Pic(name), QSize(96, 72), dib)) << name;
    EXPECT_FALSE(MakeThumbnail(Pic(name), 96, 72, true)) << name;
  }
  // A cache file that is a pipe is not read either.
  ASSERT_TRUE(WriteBmp(Pic("A.BMP"), Solid(40, 30, Qt::red)));
  QDir().mkpath(ThumbCacheFolder());
  ASSERT_EQ(::mkfifo(QFile::encodeName(ThumbCacheFilePath(Pic("A.BMP"))).constData(), 0600), 0);
  COXDIB dib;
  EXPECT_FALSE(LookupThumbnail(Pic("A.BMP"), 96, 72, dib));
}

}  // namespace
}  // namespace tarsel
