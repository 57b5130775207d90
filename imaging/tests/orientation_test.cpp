#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <libexif/exif-data.h>

#include "imaging/coxdib.h"
#include "imaging/exif_thumbnail.h"
#include "imaging/file_actions.h"
#include "imaging/hires_library.h"
#include "imaging/install.h"
#include "imaging/jpeg_decode.h"
#include "imaging/loaders.h"
#include "imaging/orientation.h"
#include "imaging/raster_image.h"
#include "imaging/tests/fixtures.h"
#include "imaging/tests/thumbnail_folder_fixture.h"
#include "imaging/thumb_cache.h"
#include "imaging/thumbnail_grid.h"
#include "imaging/thumbnail_maker.h"
#include "platform/paths.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

const uint8_t* Bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

// A JPEG file of `upright` as a camera stores it with `orientation`, tagged so.
QByteArray TaggedJpeg(const QImage& upright, int orientation, bool motorola = false) {
  return test::InsertApp1(test::EncodeJpeg(test::StoredForOrientation(upright, orientation), {95}),
                          test::OrientationPayload(orientation, motorola));
}

// The four quarter colours of a picture, compared with the expected ones.
::testing::AssertionResult QuartersAre(const QImage& image, const QColor (&expected)[4]) {
  const std::vector<QColor> got = test::QuarterColors(image);
  const char* names[4] = {"top left", "top right", "bottom left", "bottom right"};
  for (int i = 0; i < 4; ++i)
    if (!test::Near(got[size_t(i)], expected[i]))
      return ::testing::AssertionFailure() << names[i] << " is " << got[size_t(i)].name().toStdString() << ", not "
                                           << expected[i].name().toStdString();
  return ::testing::AssertionSuccess();
}
::testing::AssertionResult QuartersAre(const COXDIB& dib, const QColor (&expected)[4]) {
  return QuartersAre(dib.CreateDeviceBitmap(), expected);
}

TEST(ExifOrientationTag, ReadInBothByteOrdersAndIgnoredWhenItCannotBeTrusted) {
  const QByteArray plain = test::EncodeJpeg(test::QuarterImage(32, 16));
  auto with = [&](const test::ExifLayout& layout) { return test::InsertApp1(plain, test::MakeExifPayload(layout)); };
  auto tag = [](uint32_t v, uint16_t type = 3, uint32_t count = 1) { return test::TiffEntry{0x0112, type, count, v}; };
  const test::TiffEntry other{0x010F, 3, 1, 7};  // another tag carrying a plausible value
  // An APP1 block that is not EXIF (XMP), holding bytes that look like an orientation entry.
  const QByteArray xmp = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + QByteArray("\x12\x01\x03\x00\x01\x00", 6);
  const struct {
    const char* what;
    QByteArray file;
    int expected;
  } cases[] = {
      {"no EXIF block", plain, 1},
      {"little-endian 6", test::InsertApp1(plain, test::OrientationPayload(6)), 6},
      {"big-endian 8", test::InsertApp1(plain, test::OrientationPayload(8, true)), 8},
      {"big-endian 3", test::InsertApp1(plain, test::OrientationPayload(3, true)), 3},
      {"tag among others", with({false, {other, tag(5)}, {}, -1, -1}), 5},
      {"an XMP block before the EXIF one", test::InsertApp1(test::InsertApp1(plain, test::OrientationPayload(7)), xmp), 7},
      {"an XMP block only", test::InsertApp1(plain, xmp), 1},
      {"value 0", with({false, {tag(0)}, {}, -1, -1}), 1},
      {"value 9", with({false, {tag(9)}, {}, -1, -1}), 1},
      {"value 65535", with({false, {tag(65535)}, {}, -1, -1}), 1},
      {"stored as LONG", with({false, {tag(6, 4)}, {}, -1, -1}), 1},
      {"two values", with({false, {tag(6, 3, 2)}, {}, -1, -1}), 1},
      {"the tag twice, same value", with({false, {tag(6), tag(6)}, {}, -1, -1}), 1},
      {"the tag twice, contradicting", with({false, {tag(6), tag(8)}, {}, -1, -1}), 1},
      {"two EXIF blocks", test::InsertApp1(test::InsertApp1(plain, test::OrientationPayload(6)),
                                           test::OrientationPayload(8)), 1},
      {"directory count past the block", with({false, {tag(6)}, {}, 400, -1}), 1},
      {"directory offset past the block", with({false, {tag(6)}, {}, -1, 100000}), 1},
      {"directory offset inside the header", with({false, {tag(6)}, {}, -1, 2}), 1},
      {"segment shorter than its directory",
       test::InsertApp1(plain, test::OrientationPayload(6), 6 + 8 + 2), 1},
      {"segment longer than the file",
       test::InsertApp1(plain, test::OrientationPayload(6), 0xFFF0).left(200), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JpegExifOrientation(Bytes(c.file), size_t(c.file.size())), c.expected) << c.what;
    // The decoder reads the same tag from what libjpeg kept: a 32 x 16 picture comes out turned to
    // 16 x 32 exactly when the tag is a quarter turn.
    COXDIB dib;
    if (DecodeJpegData(Bytes(c.file), size_t(c.file.size()), dib)) {
      EXPECT_EQ(dib.GetSize(), OrientationSwapsSides(c.expected) ? QSize(16, 32) : QSize(32, 16)) << c.what;
    }
  }
}

// Every tag, with a picture whose four quarters differ: a turn the wrong way, a mirror left out or a
// transpose taken for a turn all put some quarter in the wrong place; a picture left as stored has the
// wrong size for 5..8.
TEST(ExifOrientationTag, EveryOrientationDecodesUpright) {
  const QImage upright = test::QuarterImage(64, 32);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (bool motorola : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "orientation " << orientation << (motorola ? " MM" : " II"));
      const QByteArray file = TaggedJpeg(upright, orientation, motorola);
      COXDIB dib;
      ASSERT_TRUE(DecodeJpegData(Bytes(file), size_t(file.size()), dib));
      EXPECT_EQ(dib.GetSize(), QSize(64, 32));
      EXPECT_TRUE(QuartersAre(dib, test::kQuarterColors));

      // Reduced decoding covers a box given as shown: 16 x 8 is 1/4 of the picture whichever way it
      // is stored (a box left unturned picks 1/2 for a quarter-turned picture).
      COXDIB small;
      ASSERT_TRUE(DecodeJpegDataScaled(Bytes(file), size_t(file.size()), QSize(16, 8), small));
      EXPECT_EQ(small.GetSize(), QSize(16, 8));
      EXPECT_TRUE(QuartersAre(small, test::kQuarterColors));

      // The stored rows stay reachable as they are.
      COXDIB stored;
      ASSERT_TRUE(DecodeJpegDataAsStored(Bytes(file), size_t(file.size()), stored));
      EXPECT_EQ(stored.GetSize(), OrientedSize(QSize(64, 32), orientation));
    }
  }
}

TEST(ExifOrientationTag, UntrustedTagsShowThePictureAsStoredWithoutHarm) {
  // Stored for tag 6: applied by mistake the picture would come out upright (32 x 64 -> 64 x 32).
  const QImage stored = test::StoredForOrientation(test::QuarterImage(64, 32), 6);
  const QByteArray plain = test::EncodeJpeg(stored, {95});
  auto tag = [](uint32_t v) { return test::TiffEntry{0x0112, 3, 1, v}; };
  const struct {
    const char* what;
    QByteArray file;
  } cases[] = {
      {"out of range", test::InsertApp1(plain, test::MakeExifPayload({false, {tag(10)}, {}, -1, -1}))},
      {"duplicated", test::InsertApp1(plain, test::MakeExifPayload({false, {tag(6), tag(6)}, {}, -1, -1}))},
      {"contradicting", test::InsertApp1(plain, test::MakeExifPayload({false, {tag(6), tag(3)}, {}, -1, -1}))},
      {"count lies", test::InsertApp1(plain, test::MakeExifPayload({false, {tag(6)}, {}, 0xFFFF, -1}))},
      {"offset lies", test::InsertApp1(plain, test::MakeExifPayload({false, {tag(6)}, {}, -1, 0xFFFFFFF0}))},
      {"segment cut short", test::InsertApp1(plain, test::OrientationPayload(6), 6 + 8 + 2)},
  };
  const QImage expected = stored;
  for (const auto& c : cases) {
    COXDIB dib;
    ASSERT_TRUE(DecodeJpegData(Bytes(c.file), size_t(c.file.size()), dib)) << c.what;
    EXPECT_EQ(dib.GetSize(), stored.size()) << c.what;
    const std::vector<QColor> want = test::QuarterColors(expected);
    const QColor wanted[4] = {want[0], want[1], want[2], want[3]};
    EXPECT_TRUE(QuartersAre(dib, wanted)) << c.what;
  }
  // A segment that claims to run past the end of the file: nothing to show, nothing broken.
  const QByteArray runaway = test::InsertApp1(plain, test::OrientationPayload(6), 0xFFF0).left(300);
  COXDIB dib;
  DecodeJpegData(Bytes(runaway), size_t(runaway.size()), dib);
  EXPECT_TRUE(dib.IsEmpty() || dib.GetSize() == stored.size());
}

TEST(ExifOrientationTag, TurningLeavesOtherDepthsAndTagsAlone) {
  COXDIB indexed;
  ASSERT_TRUE(indexed.Create(4, 2, 8));
  EXPECT_FALSE(OrientDib(indexed, 6));
  EXPECT_EQ(indexed.GetSize(), QSize(4, 2));
  COXDIB colour;
  ASSERT_TRUE(colour.CopyFromBitmap(test::QuarterImage(8, 4)));
  for (int bad : {0, 1, 9, -3}) {
    EXPECT_TRUE(OrientDib(colour, bad));
    EXPECT_EQ(colour.GetSize(), QSize(8, 4));
    EXPECT_TRUE(QuartersAre(colour, test::kQuarterColors));
  }
  // Exact pixels: no JPEG in between, so every pixel must land where the tag says.
  const QImage upright = test::QuarterImage(6, 4);
  for (int orientation = 2; orientation <= 8; ++orientation) {
    COXDIB dib;
    ASSERT_TRUE(dib.CopyFromBitmap(test::StoredForOrientation(upright, orientation).convertToFormat(QImage::Format_RGB32)));
    ASSERT_TRUE(OrientDib(dib, orientation));
    EXPECT_EQ(dib.CreateDeviceBitmap().convertToFormat(QImage::Format_RGB32), upright) << orientation;
  }
}

class OrientedThumbnails : public test::ThumbnailFolderTest {};

// A portrait picture (480 x 640 as shown) for a 96 x 72 box is 53 x 71 whichever way it is stored;
// sized on the stored 640 x 480 rows it would be 96 x 72. The cache keeps it upright, so the second
// showing (from the cache) is upright too.
TEST_F(OrientedThumbnails, SizedAsShownUprightAndCachedUpright) {
  const QImage upright = test::QuarterImage(480, 640);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(::testing::Message() << "orientation " << orientation);
    const QString name = QStringLiteral("P%1.JPG").arg(orientation);
    ASSERT_TRUE(test::WriteFile(Pic(name), TaggedJpeg(upright, orientation)));
    const auto thumb = MakeThumbnail(Pic(name), 96, 72, true);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->GetSize(), QSize(53, 71));
    EXPECT_TRUE(QuartersAre(*thumb, test::kQuarterColors));

    COXDIB cached;
    ASSERT_TRUE(cached.LoadBmpFile(ThumbCacheFilePath(Pic(name))));
    EXPECT_EQ(cached.GetSize(), QSize(53, 71));
    EXPECT_TRUE(QuartersAre(cached, test::kQuarterColors));
    const auto again = MakeThumbnail(Pic(name), 96, 72, true);
    ASSERT_TRUE(again);
    EXPECT_TRUE(QuartersAre(*again, test::kQuarterColors));
  }
}

// Stray bytes before the EXIF segment, or a segment length below two, are damage the decoder reads
// past (with a warning) to the tag behind them, so the viewer shows such a picture upright. The grid
// thumbnail must be sized by the same tag: a maker that reads the tag by a marker walk of its own,
// which gives up at the damage, sizes a portrait picture as landscape and squeezes the upright pixels
// into it.
TEST_F(OrientedThumbnails, DamageBeforeTheTagIsReadPastAsTheDecoderDoes) {
  const QImage upright = test::QuarterImage(480, 640);
  const QByteArray tagged = TaggedJpeg(upright, 6);
  const QByteArray app0WithBadLength = QByteArray("\xFF\xE0\x00\x00", 4);
  const struct {
    const char* what;
    QByteArray file;
  } cases[] = {
      {"stray bytes", tagged.left(2) + QByteArray("\x00\x11\x22", 3) + tagged.mid(2)},
      {"bad length", tagged.left(2) + app0WithBadLength + tagged.mid(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    COXDIB viewer;
    ASSERT_TRUE(DecodeJpegData(Bytes(c.file), size_t(c.file.size()), viewer));
    ASSERT_EQ(viewer.GetSize(), QSize(480, 640)) << "the decoder reads the tag behind the damage";
    EXPECT_EQ(JpegExifOrientation(Bytes(c.file), size_t(c.file.size())), 6);
    const QString name = QStringLiteral("D%1.JPG").arg(&c - cases);
    ASSERT_TRUE(test::WriteFile(Pic(name), c.file));
    const auto thumb = MakeThumbnail(Pic(name), 96, 72, true);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->GetSize(), QSize(53, 71));
    EXPECT_TRUE(QuartersAre(*thumb, test::kQuarterColors));
  }
}

// The embedded thumbnail is stored the way the picture is and gets the picture's turn. It is drawn in
// darker colours, so the result also tells which source was used.
TEST_F(OrientedThumbnails, EmbeddedThumbnailIsTurnedWithThePicture) {
  const QImage upright = test::QuarterImage(480, 640);
  const QImage uprightSmall = test::QuarterImage(120, 160, test::kDarkQuarterColors);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(::testing::Message() << "orientation " << orientation);
    const QByteArray picture = test::EncodeJpeg(test::StoredForOrientation(upright, orientation), {95});
    const QByteArray small = test::EncodeJpeg(test::StoredForOrientation(uprightSmall, orientation), {95});
    const QByteArray file = AddExifThumbnail(picture, small, orientation);
    ASSERT_FALSE(file.isEmpty());
    ASSERT_EQ(JpegExifOrientation(Bytes(file), size_t(file.size())), orientation);
    const QString name = QStringLiteral("E%1.JPG").arg(orientation);
    ASSERT_TRUE(test::WriteFile(Pic(name), file));
    const auto thumb = MakeThumbnail(Pic(name), 96, 72, true);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->GetSize(), QSize(53, 71));
    EXPECT_TRUE(QuartersAre(*thumb, test::kDarkQuarterColors));
  }
}

TEST_F(OrientedThumbnails, ViewerLoaderShowsThePictureUpright) {
  const QImage upright = test::QuarterImage(96, 128);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const QString name = QStringLiteral("V%1.JPG").arg(orientation);
    ASSERT_TRUE(test::WriteFile(Pic(name), TaggedJpeg(upright, orientation)));
    for (const QSize box : {QSize(), QSize(24, 32)}) {
      COXDIB dib;
      ASSERT_TRUE(LoadPictureForThumbnail(Pic(name), box, dib)) << orientation;
      EXPECT_EQ(dib.GetSize(), box.isEmpty() ? QSize(96, 128) : box) << orientation;
      EXPECT_TRUE(QuartersAre(dib, test::kQuarterColors)) << orientation;
    }
    COXDIB whole;
    ASSERT_TRUE(LoadPictureFile(Pic(name), whole));
    EXPECT_TRUE(QuartersAre(whole, test::kQuarterColors)) << orientation;
  }
}

// libexif reads the copy's block as another program would.
struct ExifDataUnref {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
int LibexifShort(ExifData* ed, ExifIfd ifd, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(ed->ifd[ifd], tag);
  if (!e || !e->data) return -1;
  if (e->format == EXIF_FORMAT_SHORT) return exif_get_short(e->data, exif_data_get_byte_order(ed));
  if (e->format == EXIF_FORMAT_LONG) return int(exif_get_long(e->data, exif_data_get_byte_order(ed)));
  return -1;
}

// The enhanced copy keeps its stored rows and its tag: another program that honours the tag shows it
// upright, one that ignores it shows the rows as the camera stored them, as it does for the original.
// Turning the pixels while keeping the tag would turn it twice; dropping the block would show it on
// its side.
TEST(EnhancedCopy, KeepsTheExifBlockAndItsTagAndStaysUprightElsewhere) {
#ifndef TARSEL_HIRES_LIBRARY
  GTEST_SKIP() << "the enhancement library is not built";
#else
  test::ScopedProgramFolder program;
  ASSERT_TRUE(QFile::copy(TARSEL_HIRES_LIBRARY, program.file("libhires.so")));
  QTemporaryDir dir;
  const QImage upright = test::QuarterImage(480, 640);
  const QByteArray bare = test::EncodeJpeg(test::StoredForOrientation(upright, 6), {95});
  for (bool motorola : {false, true}) {
    SCOPED_TRACE(motorola ? "MM" : "II");
    test::ExifLayout layout;
    layout.motorola = motorola;
    layout.ifd0 = {{0x0112, 3, 1, 6}, {0x0128, 3, 1, 2}};
    layout.exifIfd = {{0xA002, 3, 1, 640}, {0xA003, 4, 1, 480}};
    const QString source = dir.path() + "/DSC00001.JPG", dest = dir.path() + "/copy.JPG";
    ASSERT_TRUE(test::WriteFile(source, test::InsertApp1(bare, test::MakeExifPayload(layout))));
    CHiresLibrary library;
    ASSERT_TRUE(EnhancePicture(library, source, dest));

    const QByteArray written = test::ReadFile(dest);
    EXPECT_TRUE(written.startsWith(QByteArray("\xFF\xD8\xFF\xE1", 4)));  // the EXIF block first
    EXPECT_EQ(JpegExifOrientation(Bytes(written), size_t(written.size())), 6);
    std::unique_ptr<ExifData, ExifDataUnref> ed(exif_data_new_from_file(QFile::encodeName(dest).constData()));
    ASSERT_TRUE(ed);
    EXPECT_EQ(LibexifShort(ed.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION), 6);
    EXPECT_EQ(LibexifShort(ed.get(), EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT), 2);  // other entries kept
    EXPECT_EQ(LibexifShort(ed.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 1280);
    EXPECT_EQ(LibexifShort(ed.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), 1024);

    QImageReader honouring(dest);
    honouring.setAutoTransform(true);
    const QImage shown = honouring.read();
    EXPECT_EQ(shown.size(), QSize(1024, 1280));
    EXPECT_TRUE(QuartersAre(shown, test::kQuarterColors));
    QImageReader ignoring(dest);
    ignoring.setAutoTransform(false);
    EXPECT_EQ(ignoring.size(), QSize(1280, 1024));

    COXDIB ours;
    ASSERT_TRUE(DecodeJpegFile(dest, ours));
    EXPECT_EQ(ours.GetSize(), QSize(1024, 1280));
    EXPECT_TRUE(QuartersAre(ours, test::kQuarterColors));
  }
  // A picture without a block gets none (and keeps the usual JFIF header).
  const QString plainSource = dir.path() + "/PLAIN.JPG", plainDest = dir.path() + "/plain-copy.JPG";
  ASSERT_TRUE(test::WriteFile(plainSource, test::EncodeJpeg(test::QuarterImage(640, 480))));
  CHiresLibrary library;
  ASSERT_TRUE(EnhancePicture(library, plainSource, plainDest));
  const QByteArray plainWritten = test::ReadFile(plainDest);
  EXPECT_TRUE(plainWritten.startsWith(QByteArray("\xFF\xD8\xFF\xE0", 4)));
  EXPECT_EQ(JpegExifOrientation(Bytes(plainWritten), size_t(plainWritten.size())), 1);
#endif
}

TEST(EnhancedCopy, DimensionEntriesAreRewrittenOnlyWhereTheyAreReadable) {
  test::ExifLayout layout;
  layout.ifd0 = {{0x0112, 3, 1, 8}};
  layout.exifIfd = {{0xA002, 4, 1, 640}, {0xA003, 3, 1, 480}};
  const QByteArray payload = test::MakeExifPayload(layout);
  const std::vector<uint8_t> segment(payload.begin(), payload.end());
  const std::vector<uint8_t> patched = ExifWithPixelDimensions(segment, QSize(2048, 1536));
  ASSERT_EQ(patched.size(), segment.size());
  test::ExifLayout want = layout;
  want.exifIfd = {{0xA002, 4, 1, 2048}, {0xA003, 3, 1, 1536}};
  const QByteArray expected = test::MakeExifPayload(want);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(patched.data()), int(patched.size())), expected);
  // A pointer to the EXIF directory that lies: nothing is written anywhere.
  std::vector<uint8_t> lying = segment;
  // The pointer entry is IFD0's second entry; its value field is its last four bytes.
  const size_t pointerValue = 6 + 8 + 2 + 12 + 8;
  lying[pointerValue] = 0xF0;
  lying[pointerValue + 1] = 0xFF;
  EXPECT_EQ(ExifWithPixelDimensions(lying, QSize(2048, 1536)), lying);
  const std::vector<uint8_t> junk = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
  EXPECT_EQ(ExifWithPixelDimensions(junk, QSize(1, 1)), junk);
}

}  // namespace
}  // namespace tarsel
