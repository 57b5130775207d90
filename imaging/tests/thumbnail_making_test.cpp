#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QFile>
#include <unistd.h>

#include "imaging/coxdib.h"
#include "imaging/decode_budget.h"
#include "imaging/exif_thumbnail.h"
#include "imaging/install.h"
#include "imaging/jpeg_decode.h"
#include "imaging/loaders.h"
#include "imaging/orientation.h"
#include "imaging/tests/fixtures.h"
#include "imaging/tests/thumbnail_folder_fixture.h"
#include "imaging/thumb_cache.h"
#include "imaging/thumbnail_grid.h"
#include "imaging/thumbnail_maker.h"
#include "imaging/thumbnail_pool.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

QImage Solid(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

QColor Centre(const COXDIB& dib) {
  const QImage img = dib.CreateDeviceBitmap();
  return img.pixelColor(img.width() / 2, img.height() / 2);
}

// Red for the main picture, blue for the embedded one: the thumbnail's colour tells which was used.
bool IsBlue(QColor c) { return c.blue() > 200 && c.red() < 60; }
bool IsRed(QColor c) { return c.red() > 200 && c.blue() < 60; }

TEST(EmbeddedThumbnailRules, SizeProportionsAndOrientation) {
  const struct {
    QSize picture;
    int orientation;
    QSize thumb;
    int thumbOrientation;
    bool fits;
  } cases[] = {
      {{4000, 3000}, 1, {160, 120}, 0, true},   // the usual camera file
      {{4000, 3000}, 6, {160, 120}, 6, true},   // both turned alike
      {{4000, 3000}, 1, {160, 120}, 6, false},  // the thumbnail turned on its own
      {{4000, 3000}, 1, {120, 90}, 0, false},   // smaller than the 136 x 102 target
      {{1920, 1080}, 1, {160, 120}, 0, false},  // letterboxed 16:9 picture
      {{4000, 2250}, 1, {160, 90}, 0, true},    // 16:9 thumbnail of a 16:9 picture
      {{4000, 2250}, 1, {160, 91}, 0, true},    // within one pixel
      {{4000, 2250}, 1, {160, 92}, 0, false},
      {{3000, 4000}, 1, {160, 120}, 0, false},  // portrait picture, landscape thumbnail
  };
  for (const auto& c : cases) {
    const QSize target = ThumbnailTargetSize(c.picture.width(), c.picture.height(), 136, 102, true);
    EXPECT_EQ(EmbeddedThumbnailFits(c.picture, c.orientation, c.thumb, c.thumbOrientation, target), c.fits)
        << c.picture.width() << "x" << c.picture.height() << " " << c.thumb.width() << "x" << c.thumb.height() << " "
        << c.orientation << "/" << c.thumbOrientation;
  }
}

class MakingFixture : public test::ThumbnailFolderTest {};

TEST_F(MakingFixture, EmbeddedThumbnailIsUsedOnlyWhenItFits) {
  const struct {
    const char* name;
    QSize picture, thumb;
    int orientation, thumbOrientation;
    bool embedded;  // false: no EXIF block at all
    bool usesEmbedded;
    QSize box = QSize(96, 72);
  } cases[] = {
      {"present.jpg", {640, 480}, {160, 120}, 1, 0, true, true},
      {"absent.jpg", {640, 480}, {160, 120}, 1, 0, false, false},
      {"small.jpg", {640, 480}, {80, 60}, 1, 0, true, false},
      {"letterbox.jpg", {640, 360}, {160, 120}, 1, 0, true, false},
      {"rotated.jpg", {640, 480}, {160, 120}, 1, 8, true, false},
      {"bothturned.jpg", {640, 480}, {160, 120}, 6, 6, true, true},
      // A quarter-turned picture shows 112 x 150 in a 150 x 150 box: the stored 160 x 120 thumbnail,
      // turned with it, covers that (it is judged turned back, as 150 x 112), for every quarter turn.
      {"turned5.jpg", {640, 480}, {160, 120}, 5, 0, true, true, {150, 150}},
      {"turned6.jpg", {640, 480}, {160, 120}, 6, 0, true, true, {150, 150}},
      {"turned7.jpg", {640, 480}, {160, 120}, 7, 0, true, true, {150, 150}},
      {"turned8.jpg", {640, 480}, {160, 120}, 8, 8, true, true, {150, 150}},
      {"turnedbig.jpg", {640, 480}, {160, 120}, 6, 0, true, false, {170, 170}},  // 127 x 170: too small
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray file = test::EncodeJpeg(Solid(c.picture.width(), c.picture.height(), Qt::red));
    if (c.embedded) {
      file = AddExifThumbnail(file, test::EncodeJpeg(Solid(c.thumb.width(), c.thumb.height(), Qt::blue)),
                              c.orientation, c.thumbOrientation);
      ASSERT_FALSE(file.isEmpty());
      const EmbeddedThumbnail read =
          ReadEmbeddedThumbnail(reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size()));
      ASSERT_TRUE(read.present);
      EXPECT_EQ(read.orientation, c.orientation);
      EXPECT_EQ(read.thumbOrientation, c.thumbOrientation);
    }
    test::WriteFile(Pic(c.name), file);
    const auto thumb = MakeThumbnail(Pic(c.name), c.box.width(), c.box.height(), true);
    ASSERT_TRUE(thumb);
    // The size always follows the main picture as shown (turned by its orientation tag).
    const QSize shown = OrientedSize(c.picture, c.orientation);
    EXPECT_EQ(thumb->GetSize(), ThumbnailTargetSize(shown.width(), shown.height(), c.box.width(), c.box.height(), true));
    const QColor centre = Centre(*thumb);
    EXPECT_TRUE(c.usesEmbedded ? IsBlue(centre) : IsRed(centre)) << centre.name().toStdString();
  }
}


// Bytes the calling thread has read from files so far (the kernel's count, page cache included).
int64_t ThreadBytesRead() {
  QFile io(QStringLiteral("/proc/thread-self/io"));
  if (!io.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : io.readAll().split('\n'))
    if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
  return -1;
}

// Grows a file to `size` bytes without writing them (a sparse tail of zeros).
bool GrowTo(const QString& path, qint64 size) { return ::truncate(QFile::encodeName(path).constData(), size) == 0; }

// A picture's thumbnail is made from what its head says: an EXIF thumbnail is taken from the first
// segment without reading the picture data, a JPEG is decoded no further than its end marker, a BMP
// read no further than its headers say, and a file whose head is no picture's is left after its head.
// A maker that reads a file whole before looking at it takes a 500 MB file named Z.JPG into memory.
TEST_F(MakingFixture, FilesAreReadAsFarAsTheirHeadSaysAndNoFurther) {
  constexpr qint64 kHuge = qint64(500) << 20;
  QImage detailed(1600, 1200, QImage::Format_RGB32);
  uint32_t seed = 11;
  for (int y = 0; y < detailed.height(); ++y)
    for (int x = 0; x < detailed.width(); ++x) {
      seed = seed * 1103515245u + 12345u;
      detailed.setPixel(x, y, qRgb(200 + (seed >> 29), (seed >> 24) & 0x3f, (seed >> 16) & 0x3f));
    }
  const QByteArray camera =
      AddExifThumbnail(test::EncodeJpeg(detailed, {95, false, false, false}), test::EncodeJpeg(Solid(160, 120, Qt::blue)));
  ASSERT_GT(camera.size(), 1 << 20);
  test::BmpSpec bmp;
  bmp.width = 64;
  bmp.height = 48;
  bmp.pixels = test::PackRows(64, 48, 24, [](int, int) { return 0xE00000u; });  // red
  const struct {
    const char* name;
    QByteArray content;
    qint64 grownTo;  // 0: as written
    bool made;
    bool blue;  // the embedded thumbnail was used
    int64_t mostRead;
  } cases[] = {
      {"Z.JPG", {}, kHuge, false, false, 128 << 10},
      {"Z.BMP", {}, kHuge, false, false, 64 << 10},
      {"camera.JPG", camera, 0, true, true, 128 << 10},
      {"tail.JPG", test::EncodeJpeg(Solid(64, 48, Qt::red)), kHuge, true, false, 256 << 10},
      {"tail.BMP", test::MakeBmp(bmp), kHuge, true, false, 64 << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WriteFile(Pic(c.name), c.content));
    if (c.grownTo) {
      ASSERT_TRUE(GrowTo(Pic(c.name), c.grownTo));
    }
    const int64_t before = ThreadBytesRead();
    ASSERT_GE(before, 0);
    const ThumbOutcome outcome = MakeThumbnailOutcome(Pic(c.name), 96, 72, true);
    const int64_t read = ThreadBytesRead() - before;
    EXPECT_LE(read, c.mostRead);
    ASSERT_EQ(outcome.status, c.made ? ThumbStatus::kMade : ThumbStatus::kFailed);
    if (!c.made) continue;
    ASSERT_TRUE(outcome.image);
    const QColor centre = Centre(*outcome.image);
    EXPECT_TRUE(c.blue ? IsBlue(centre) : IsRed(centre)) << centre.name().toStdString();
  }
}

TEST(BoxReduction, AveragesWhatEachPixelCoversWhereResizeDropsPixels) {
  // One-pixel black and white columns: averaging gives grey, dropping pixels gives one of the two.
  QImage stripes(8, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  COXDIB reduced, resized;
  ASSERT_TRUE(reduced.CopyFromBitmap(stripes));
  ASSERT_TRUE(resized.CopyFromBitmap(stripes));
  ASSERT_TRUE(reduced.ReduceTo(4, 2));
  ASSERT_TRUE(resized.ResizeTo(4, 2));
  const QImage r = reduced.CreateDeviceBitmap(), n = resized.CreateDeviceBitmap();
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(r.pixel(x, 0), qRgb(128, 128, 128)) << x;
    EXPECT_EQ(n.pixel(x, 1), qRgb(0, 0, 0)) << x;  // ResizeTo stays as it was
  }
  // Three source columns to two: spans [0,1) and [1,3).
  QImage row(3, 1, QImage::Format_RGB32);
  row.setPixel(0, 0, qRgb(30, 0, 0));
  row.setPixel(1, 0, qRgb(60, 0, 0));
  row.setPixel(2, 0, qRgb(100, 0, 0));
  COXDIB three;
  ASSERT_TRUE(three.CopyFromBitmap(row));
  ASSERT_TRUE(three.ReduceTo(2, 1));
  EXPECT_EQ(three.CreateDeviceBitmap().pixel(0, 0), qRgb(30, 0, 0));
  EXPECT_EQ(three.CreateDeviceBitmap().pixel(1, 0), qRgb(80, 0, 0));
  // Palette pictures are left to ResizeTo.
  COXDIB indexed;
  ASSERT_TRUE(indexed.Create(4, 4, 8));
  EXPECT_FALSE(indexed.ReduceTo(2, 2));
  EXPECT_EQ(indexed.GetSize(), QSize(4, 4));
}

TEST_F(MakingFixture, DecodingOverItsBudgetIsGivenUpAndNotCached) {
  const QByteArray progressive = test::EncodeJpeg(test::PatternImage(320, 240), {90, true, false, false});
  const auto* data = reinterpret_cast<const uint8_t*>(progressive.constData());
  COXDIB dib;
  bool over = true;
  EXPECT_TRUE(DecodeJpegDataScaled(data, size_t(progressive.size()), QSize(40, 30), dib,
                                   std::chrono::steady_clock::now() + std::chrono::hours(1), &over));
  EXPECT_FALSE(over);
  EXPECT_FALSE(DecodeJpegDataScaled(data, size_t(progressive.size()), QSize(40, 30), dib,
                                    std::chrono::steady_clock::now() - std::chrono::seconds(1), &over));
  EXPECT_TRUE(over);
  EXPECT_TRUE(dib.IsEmpty());

  test::WriteFile(Pic("slow.jpg"), progressive);
  const ThumbOutcome outcome = MakeThumbnailOutcome(Pic("slow.jpg"), 96, 72, true, -std::chrono::seconds(1));
  EXPECT_EQ(outcome.status, ThumbStatus::kOverBudget);
  EXPECT_FALSE(outcome.image);
  EXPECT_FALSE(QFileInfo::exists(ThumbCacheFilePath(Pic("slow.jpg"))));
  // A damaged file is a plain failure, not a budget matter.
  test::WriteFile(Pic("bad.jpg"), QByteArray("\xFF\xD8\xFF\xE0 nothing", 13));
  EXPECT_EQ(MakeThumbnailOutcome(Pic("bad.jpg"), 96, 72, true).status, ThumbStatus::kFailed);
}

// Four workers on progressive pictures of 8.6 megapixels (each holds 26 MB of coefficients while it
// decodes) share one budget with room for one such decode: while something else holds the budget none
// of them starts, and once it is given back they take turns, so together they never hold more than the
// budget and every thumbnail is still made. A picture that alone needs more than the whole budget is
// refused at once instead of waiting for room that never comes.
TEST_F(MakingFixture, ThePoolsWorkersShareOneMemoryBudget) {
  const QByteArray progressive = test::EncodeJpeg(test::PatternImage(3600, 2400), {85, true, false, false});
  const auto* data = reinterpret_cast<const uint8_t*>(progressive.constData());
  const int64_t needed = JpegDecodeBytes(data, size_t(progressive.size()), QSize(96, 72));
  ASSERT_GT(needed, 25'000'000);
  ScopedDecodeBudgetForTesting budget(needed * 3 / 2);
  constexpr int kFiles = 4;
  std::vector<ThumbJob> jobs;
  for (int i = 0; i < kFiles; ++i) {
    const QString name = QStringLiteral("P%1.JPG").arg(i);
    ASSERT_TRUE(test::WriteFile(Pic(name), progressive));
    jobs.push_back({i, Pic(name), QSize(96, 72)});
  }
  std::vector<ThumbResult> results;
  {
    ThumbnailPool pool(kFiles, [](const ThumbJob& job) {
      return MakeThumbnailOutcome(job.path, job.box.width(), job.box.height(), true, std::chrono::seconds(60));
    }, nullptr);
    DecodeBudget::Reservation other = budget.budget().Reserve(budget.budget().total());
    ASSERT_TRUE(other);
    pool.Submit(jobs);
    test::WaitFor([&] { return false; }, 500);
    EXPECT_TRUE(pool.TakeResults().empty()) << "no decode starts without room";
    other.Release();
    budget.budget().ResetPeak();
    ASSERT_TRUE(test::WaitFor([&] {
      for (ThumbResult& r : pool.TakeResults()) results.push_back(std::move(r));
      return pool.Idle();
    }, 120000));
  }
  ASSERT_EQ(results.size(), size_t(kFiles));
  for (const ThumbResult& r : results) EXPECT_EQ(r.outcome.status, ThumbStatus::kMade) << r.key;
  EXPECT_GE(budget.budget().peak(), needed) << "each decode reserved what it needs";
  EXPECT_LE(budget.budget().peak(), budget.budget().total());
  EXPECT_EQ(budget.budget().held(), 0);

  ScopedDecodeBudgetForTesting small(needed / 2);
  ASSERT_TRUE(test::WriteFile(Pic("BIG.JPG"), progressive));
  const ThumbOutcome refused = MakeThumbnailOutcome(Pic("BIG.JPG"), 96, 72, true, std::chrono::seconds(60));
  EXPECT_EQ(refused.status, ThumbStatus::kFailed);
  EXPECT_EQ(small.budget().peak(), 0);
}

// A camera that lost power while writing leaves a file cut short, often without an EXIF thumbnail.
// The viewer shows the rows such a file holds; its grid cell must too. A thumbnail maker whose
// decoding refuses a stream that ends early (as the enhancement pass must) leaves the cell blank.
TEST_F(MakingFixture, PictureCutShortWithoutEmbeddedThumbnailShowsItsRowsLikeTheViewer) {
  // Red above, noise below: the noise fills the file, so a cut at two thirds keeps the red rows.
  QImage picture(320, 240, QImage::Format_RGB32);
  uint32_t seed = 7;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      seed = seed * 1103515245u + 12345u;
      picture.setPixel(x, y, y < 80 ? qRgb(220, 20, 20) : qRgb(seed >> 24, (seed >> 16) & 0xff, (seed >> 8) & 0xff));
    }
  const QByteArray whole = test::EncodeJpeg(picture);
  const auto* wholeData = reinterpret_cast<const uint8_t*>(whole.constData());
  ASSERT_FALSE(ReadEmbeddedThumbnail(wholeData, size_t(whole.size())).present);
  for (double cut : {0.6, 0.8}) {
    SCOPED_TRACE(cut);
    const QString name = QStringLiteral("cut%1.jpg").arg(int(cut * 100));
    ASSERT_TRUE(test::WriteFile(Pic(name), whole.left(qsizetype(whole.size() * cut))));

    COXDIB viewer;
    ASSERT_TRUE(LoadPictureFile(Pic(name), viewer)) << "the viewer shows the file";
    const ThumbOutcome outcome = MakeThumbnailOutcome(Pic(name), 96, 72, true);
    ASSERT_EQ(outcome.status, ThumbStatus::kMade);
    ASSERT_TRUE(outcome.image);
    EXPECT_EQ(outcome.image->GetSize(), QSize(96, 72));
    const QImage thumb = outcome.image->CreateDeviceBitmap();
    // The rows written show as written, the rows never written grey, as in the viewer.
    EXPECT_TRUE(IsRed(thumb.pixelColor(48, 5))) << thumb.pixelColor(48, 5).name().toStdString();
    const QColor bottom = thumb.pixelColor(48, 70);
    EXPECT_NEAR(bottom.red(), 128, 6);
    EXPECT_NEAR(bottom.green(), 128, 6);
    EXPECT_NEAR(bottom.blue(), 128, 6);
    const QColor viewerBottom = viewer.CreateDeviceBitmap().pixelColor(160, 239);
    EXPECT_NEAR(viewerBottom.red(), 128, 6);
  }
}

}  // namespace
}  // namespace tarsel
