/*
 * Exercises JPEG reading and writing along two routes: the display decoders, which fill a COXDIB,
 * and CRasterImage, the stricter holder used for enhancement, which takes only undamaged colour
 * files. Pictures are generated, encoded through the fixtures and compared channel by channel
 * within a tolerance, because JPEG is lossy. CRasterImage keeps its rows bottom-up in
 * red-green-blue order, so RasterToImage turns them round before a comparison. Damaged input is
 * fed to both routes from memory and from disk, to show that they agree on what is refused and
 * that files are closed again.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "imaging/coxdib.h"
#include "imaging/jpeg_decode.h"
#include "imaging/loaders.h"
#include "imaging/raster_image.h"
#include "imaging/tests/fixtures.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

using test::JpegSpec;

// The listing may count its own descriptor too, but it does so on each call, so two counts can
// still be compared.
int OpenDescriptors() { return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }

// The picture a CRasterImage holds, as a top-down image (its rows are bottom-up, bytes red-green-blue).
QImage RasterToImage(const CRasterImage& r) {
  QImage img(r.Width(), r.Height(), QImage::Format_RGB32);
  for (int y = 0; y < r.Height(); ++y) {
    // Image row 0 is the last row stored: with 17 rows, y = 0 reads row 16 and y = 16 reads row 0.
    // The 64-bit cast keeps the offset from overflowing an int.
    const uint8_t* s = r.Pixels() + int64_t(r.Height() - 1 - y) * r.Stride();
    for (int x = 0; x < r.Width(); ++x, s += 3) img.setPixel(x, y, qRgb(s[0], s[1], s[2]));
  }
  return img;
}

// Searches the whole file without parsing segments. Inside entropy-coded data an 0xFF byte is
// followed by a zero or a restart marker, so compressed pixels cannot imitate a frame marker.
bool HasMarker(const QByteArray& jpeg, uchar marker) { return jpeg.contains(QByteArray("\xFF") + char(marker)); }

TEST(JpegDecode, ColourGrayAndCmykFilesDecodeForDisplay) {
  const QImage source = test::PatternImage(96, 64);
  struct Case {
    const char* name;
    JpegSpec spec;
    int tolerance;
  };
  const Case cases[] = {
      {"baseline", {95, false, false, false}, 8},
      {"progressive", {95, true, false, false}, 8},
      {"grayscale", {95, false, true, false}, 8},
      {"CMYK", {95, false, false, true}, 12},
  };
  for (const Case& c : cases) {
    const QByteArray bytes = test::EncodeJpeg(source, c.spec);
    ASSERT_FALSE(bytes.isEmpty()) << c.name;
    COXDIB dib;
    ASSERT_TRUE(DecodeJpegData(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), dib)) << c.name;
    EXPECT_EQ(dib.GetBitCount(), 24) << c.name;
    QImage want = source;
    if (c.spec.grayscale)
      for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
          // A grayscale file has lost its colour, so the expected picture is reduced to grey as
          // well. qGray's weights only approximate JPEG luma, which the tolerance has to absorb.
          const int g = qGray(source.pixel(x, y));
          want.setPixel(x, y, qRgb(g, g, g));
        }
    const int diff = test::MaxChannelDifference(dib.CreateDeviceBitmap(), want);
    // Pictures of different sizes give -1, which would pass the upper limit on its own.
    EXPECT_GE(diff, 0) << c.name;
    EXPECT_LE(diff, c.tolerance) << c.name;
  }
}

// JpegScaleFor answers in eighths, from 1 to 8. For 400 x 300 and a 50 x 40 box, 1/8 gives 50 x
// 38, two rows short, so the answer is 2 and the picture decodes at 100 x 75.
TEST(JpegDecode, ThumbnailScaleIsTheSmallestThatCoversTheBox) {
  struct Case {
    QSize picture, box;
    int n;
  };
  const Case cases[] = {
      {{4000, 3000}, {160, 120}, 1},  {{400, 300}, {50, 40}, 2},   {{400, 300}, {400, 300}, 8},
      {{400, 300}, {401, 10}, 8},     {{640, 480}, {120, 120}, 2}, {{1600, 1200}, {100, 75}, 1},
      {{800, 600}, {300, 100}, 3},    {{10, 10}, {1, 1}, 1},
  };
  for (const Case& c : cases) {
    const int n = JpegScaleFor(c.picture, c.box);
    EXPECT_EQ(n, c.n) << c.picture.width() << "x" << c.picture.height();
    // Scaled sizes round up. A box larger than the picture, such as 401 for a width of 400, can
    // only be met by full size, hence the smaller of the two as the limit.
    EXPECT_GE((c.picture.width() * n + 7) / 8, std::min(c.box.width(), c.picture.width()));
    EXPECT_GE((c.picture.height() * n + 7) / 8, std::min(c.box.height(), c.picture.height()));
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("big.jpg");
  ASSERT_TRUE(test::WriteJpeg(path, test::PatternImage(400, 300)));
  COXDIB dib;
  ASSERT_TRUE(LoadPictureForThumbnail(path, QSize(50, 40), dib));
  EXPECT_EQ(dib.GetSize(), QSize(100, 75));
  // An empty box asks for no reduction, so the full size comes back.
  ASSERT_TRUE(DecodeJpegFileScaled(path, QSize(), dib));
  EXPECT_EQ(dib.GetSize(), QSize(400, 300));
}

TEST(RasterImage, LoadKeepsRgbOrderBottomUpRows) {
  QTemporaryDir dir;
  const QString path = dir.filePath("pic.jpg");
  // An odd width leaves one padding byte in each row (99 bytes in 100), so a reader that ignored
  // the stride would skew the picture.
  const QImage source = test::PatternImage(33, 17);
  ASSERT_TRUE(test::WriteJpeg(path, source, {98, false, false, false}));
  CRasterImage image;
  ASSERT_TRUE(image.LoadJpeg(path));
  EXPECT_EQ(image.BitsPerPixel(), 24);
  EXPECT_EQ(image.Width(), 33);
  EXPECT_EQ(image.Height(), 17);
  EXPECT_EQ(image.Stride(), 100);  // (33 * 3 + 3) rounded down to a multiple of 4
  EXPECT_EQ(image.RowsPerRead(), 1);
  ASSERT_EQ(image.InfoHeader().size(), 40u);
  // Fast DCT and plain upsampling cost a few more levels than the display decoder.
  EXPECT_LE(test::MaxChannelDifference(RasterToImage(image), source), 20);
}

TEST(RasterImage, ProgressiveFileGivesItsFirstScan) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prog.jpg");
  ASSERT_TRUE(test::WriteJpeg(path, test::PatternImage(64, 48), {90, true, false, false}));
  CRasterImage image;
  ASSERT_TRUE(image.LoadJpeg(path));
  // The first scan carries only the average of each 8 x 8 block, so every block comes out flat.
  const QImage got = RasterToImage(image);
  // 64 x 48 divides evenly into 8 x 8 blocks, so no partial block needs handling. Each pixel is
  // compared with the top left one of its block.
  for (int by = 0; by < 48; by += 8)
    for (int bx = 0; bx < 64; bx += 8)
      for (int y = by; y < by + 8; ++y)
        for (int x = bx; x < bx + 8; ++x) ASSERT_EQ(got.pixel(x, y), got.pixel(bx, by)) << x << "," << y;
  COXDIB full;
  ASSERT_TRUE(DecodeJpegFile(path, full));
  // The display decoder uses the later scans too, so its picture must differ from the flat one.
  EXPECT_NE(full.CreateDeviceBitmap(), got);
}

TEST(RasterImage, RefusesWhatIsNotColour) {
  QTemporaryDir dir;
  const QImage source = test::PatternImage(16, 16);
  for (const JpegSpec& spec : {JpegSpec{90, false, true, false}, JpegSpec{90, false, false, true}}) {
    const QString path = dir.filePath("other.jpg");
    ASSERT_TRUE(test::WriteJpeg(path, source, spec));
    CRasterImage image;
    EXPECT_FALSE(image.LoadJpeg(path));
    // A refused load leaves the object empty, with no pixels and a depth of 0, so callers can tell
    // it holds no picture.
    EXPECT_EQ(image.Pixels(), nullptr);
    EXPECT_EQ(image.BitsPerPixel(), 0);
  }
}

TEST(RasterImage, SaveWritesBaselineOrProgressive) {
  QTemporaryDir dir;
  const QString src = dir.filePath("src.jpg");
  const QImage source = test::PatternImage(48, 40);
  ASSERT_TRUE(test::WriteJpeg(src, source, {98, false, false, false}));
  for (bool progressive : {false, true}) {
    CRasterImage image;
    ASSERT_TRUE(image.LoadJpeg(src));
    const QString out = dir.filePath(progressive ? "p.jpg" : "b.jpg");
    ASSERT_TRUE(image.SaveJpeg(out, progressive, 90));
    const QByteArray bytes = test::ReadFile(out);
    // 0xC0 starts a baseline frame and 0xC2 a progressive one; exactly one of them must be
    // present.
    EXPECT_EQ(HasMarker(bytes, 0xC0), !progressive);
    EXPECT_EQ(HasMarker(bytes, 0xC2), progressive);
    COXDIB again;
    ASSERT_TRUE(DecodeJpegFile(out, again));
    EXPECT_LE(test::MaxChannelDifference(again.CreateDeviceBitmap(), source), 12);
    // src.jpg and b.jpg make two files after the first pass, and p.jpg adds a third. Any more
    // would be a leftover from saving.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), progressive ? 3 : 2) << "no temporary file left";
  }
}

TEST(RasterImage, SaveUsesTheCallersBuffer) {
  QTemporaryDir dir;
  const QString src = dir.filePath("src.jpg");
  ASSERT_TRUE(test::WriteJpeg(src, test::PatternImage(16, 8)));
  CRasterImage image;
  ASSERT_TRUE(image.LoadJpeg(src));
  // A 20 x 10 buffer, bottom-up, red-green-blue: red in the top half, blue below.
  const int stride = (20 * 3 + 3) & ~3;
  std::vector<uint8_t> buffer(size_t(stride) * 10, 0);
  // Rows 5 to 9 are the top half because the buffer is bottom-up. Offset 0 sets the red byte and
  // offset 2 the blue one.
  for (int row = 0; row < 10; ++row)
    for (int x = 0; x < 20; ++x) buffer[size_t(row * stride + x * 3 + (row >= 5 ? 0 : 2))] = 255;
  // The size given here replaces the 16 x 8 of the loaded file and decides the size of the saved
  // picture.
  image.SetPixels(buffer.data(), 20, 10, stride);
  const QString out = dir.filePath("out.jpg");
  ASSERT_TRUE(image.SaveJpeg(out, false, 90));
  COXDIB dib;
  ASSERT_TRUE(DecodeJpegFile(out, dib));
  ASSERT_EQ(dib.GetSize(), QSize(20, 10));
  const QImage img = dib.CreateDeviceBitmap();
  // Rows 1 and 8 lie away from the colour edge between rows 4 and 5, where compression blends red
  // and blue.
  EXPECT_GT(qRed(img.pixel(10, 1)), 200);
  EXPECT_LT(qBlue(img.pixel(10, 1)), 60);
  EXPECT_GT(qBlue(img.pixel(10, 8)), 200);
  EXPECT_LT(qRed(img.pixel(10, 8)), 60);
}

TEST(RasterImage, SaveRefusalsLeaveNoFile) {
  QTemporaryDir dir;
  CRasterImage empty;
  EXPECT_FALSE(empty.SaveJpeg(dir.filePath("none.jpg"), false, 90));
  EXPECT_FALSE(QFile::exists(dir.filePath("none.jpg")));
  const QString src = dir.filePath("src.jpg");
  ASSERT_TRUE(test::WriteJpeg(src, test::PatternImage(16, 8)));
  CRasterImage image;
  ASSERT_TRUE(image.LoadJpeg(src));
  EXPECT_FALSE(image.SaveJpeg(dir.filePath("missing/folder/x.jpg"), false, 90));
  // A failed save leaves an existing file as it was.
  const QString keep = dir.filePath("keep.jpg");
  ASSERT_TRUE(test::WriteFile(keep, "user data"));
  // The size and stride are consistent (16 * 3 = 48), so only the null pointer can cause the
  // refusal.
  image.SetPixels(nullptr, 16, 8, 48);
  EXPECT_FALSE(image.SaveJpeg(keep, false, 90));
  EXPECT_EQ(test::ReadFile(keep), QByteArray("user data"));
}

TEST(JpegDecode, DamagedFilesFailOrShowPartlyWithTheFileClosed) {
  const QByteArray good = test::EncodeJpeg(test::PatternImage(64, 64), {90, false, false, false});
  const QByteArray goodProgressive = test::EncodeJpeg(test::PatternImage(64, 64), {90, true, false, false});
  ASSERT_FALSE(good.isEmpty());
  QByteArray hugeFrame = good;
  // After the two marker bytes come a two-byte length and one byte of precision, so height starts
  // at offset 5 and width at offset 7, both high byte first.
  const int sof = int(hugeFrame.indexOf(QByteArray("\xFF\xC0", 2)));
  ASSERT_GT(sof, 0);
  hugeFrame[sof + 5] = char(0xFF);  // height 65535 ...
  hugeFrame[sof + 6] = char(0xFF);
  hugeFrame[sof + 7] = char(0xFF);  // ... width 65535
  hugeFrame[sof + 8] = char(0xFF);
  // Half way into the entropy-coded data (a smooth picture's headers are a large part of its file).
  const qsizetype sos = good.indexOf(QByteArray("\xFF\xDA", 2));
  ASSERT_GT(sos, 0);
  QByteArray zeroWidth = good;
  zeroWidth[sof + 7] = 0;
  zeroWidth[sof + 8] = 0;
  QByteArray garbledTables = good;
  // Starting at byte 20 leaves the start marker intact, so the data still begins like a JPEG and
  // the decoder gets as far as the damaged segments.
  for (int i = 20; i < 200; i += 3) garbledTables[i] = char(i * 7);
  struct Case {
    const char* name;
    QByteArray bytes;
    bool shows = false;  // cut short after its headers: shown with grey where data is missing
  };
  const Case cases[] = {
      {"empty", QByteArray()},
      {"start marker only", good.left(2)},
      {"not a JPEG", QByteArray(300, 'x')},
      {"cut in the headers", good.left(100)},
      {"cut in the picture", good.left((sos + good.size()) / 2), true},
      {"progressive cut after its first scans", goodProgressive.left(goodProgressive.size() / 2), true},
      {"65535 x 65535 frame", hugeFrame},
      {"zero width", zeroWidth},
      {"garbled tables", garbledTables},
  };
  QTemporaryDir dir;
  // Taken before the loop, so a file left open by any failing case shows up as a higher count
  // afterwards.
  const int fdsBefore = OpenDescriptors();
  for (const Case& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.constData());
    COXDIB dib;  // holding a picture: a failed decode must leave it empty, not half replaced
    ASSERT_TRUE(DecodeJpegData(reinterpret_cast<const uint8_t*>(good.constData()), size_t(good.size()), dib));
    EXPECT_EQ(DecodeJpegData(data, size_t(c.bytes.size()), dib), c.shows) << c.name;
    EXPECT_EQ(dib.IsEmpty(), !c.shows) << c.name;
    if (c.shows) {
      EXPECT_EQ(dib.GetSize(), QSize(64, 64)) << c.name;
    }
    // The scaled decoder must accept and refuse the same inputs as the full-size one.
    EXPECT_EQ(DecodeJpegDataScaled(data, size_t(c.bytes.size()), QSize(16, 16), dib), c.shows) << c.name;
    CRasterImage raster;  // the enhancement pass refuses every one of them
    EXPECT_FALSE(raster.LoadJpegData(data, size_t(c.bytes.size()))) << c.name;
    EXPECT_EQ(raster.Pixels(), nullptr) << c.name;

    const QString path = dir.filePath("bad.jpg");
    ASSERT_TRUE(test::WriteFile(path, c.bytes));
    EXPECT_FALSE(raster.LoadJpeg(path)) << c.name;
    EXPECT_EQ(LoadPictureFile(path, dib), c.shows) << c.name;
    EXPECT_EQ(DecodeJpegFileScaled(path, QSize(16, 16), dib), c.shows) << c.name;
  }
  EXPECT_EQ(OpenDescriptors(), fdsBefore);
  CRasterImage raster;
  EXPECT_FALSE(raster.LoadJpeg(dir.filePath("missing.jpg")));
}

}  // namespace
}  // namespace tarsel
