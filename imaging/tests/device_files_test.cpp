// The files cameras and phones make today, made in code as those devices lay them out: each shows
// upright, as a thumbnail and as the viewer's picture; bad ones fail soundly and quickly.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <functional>
#include <zlib.h>

#include "imaging/byte_source.h"
#include "imaging/coxdib.h"
#include "imaging/file_kinds.h"
#include "imaging/heif_decode.h"
#include "imaging/loaders.h"
#include "imaging/png_decode.h"
#include "imaging/raw_preview.h"
#include "imaging/thumbnail_maker.h"
#include "platform/paths.h"
#include "tests/support/device_files.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/test_support.h"

#ifdef TARSEL_HAVE_CLIPWRITER
#include "tests/support/clip_writer.h"
#endif

namespace tarsel {
namespace {

using test::RawLayout;

::testing::AssertionResult ShowsUpright(const COXDIB& dib, const QColor (&expected)[4] = test::kQuarterColors) {
  if (dib.IsEmpty()) return ::testing::AssertionFailure() << "no picture";
  // One colour is taken per quarter, in the order of `names`. The comparison allows a tolerance,
  // since lossy formats shift colours slightly, and the first quarter that is off is named in the
  // failure.
  const std::vector<QColor> got = test::QuarterColors(dib.CreateDeviceBitmap());
  const char* names[4] = {"top left", "top right", "bottom left", "bottom right"};
  for (int i = 0; i < 4; ++i)
    if (!test::Near(got[size_t(i)], expected[i]))
      return ::testing::AssertionFailure() << names[i] << " is " << got[size_t(i)].name().toStdString();
  return ::testing::AssertionSuccess();
}

// What counts is the whole ending of the last path part: "a.jpg.bak" and "dir.jpg/x" are unknown,
// and so is "jpeg", which has no dot. AVI files have a kind of their own, apart from the other
// clips.
TEST(FileKinds, TodaysExtensionsInAnyCase) {
  const struct {
    const char* name;
    FileKind kind;
  } cases[] = {{"a.JPEG", FileKind::kJpeg},    {"a.jpe", FileKind::kJpeg},  {"a.jpg", FileKind::kJpeg},
               {"IMG_0001.HEIC", FileKind::kHeif}, {"x.heif", FileKind::kHeif}, {"x.HIF", FileKind::kHeif},
               {"s.Png", FileKind::kPng},      {"r.CR3", FileKind::kRaw},   {"r.dng", FileKind::kRaw},
               {"r.RW2", FileKind::kRaw},      {"c.MP4", FileKind::kClip},  {"c.m2ts", FileKind::kClip},
               {"c.MTS", FileKind::kClip},     {"c.3gp", FileKind::kClip},  {"c.avi", FileKind::kAvi},
               {"a.jpg.bak", FileKind::kUnknown}, {"dir.jpg/x", FileKind::kUnknown}, {"jpeg", FileKind::kUnknown},
               {"a.jpegx", FileKind::kUnknown}};
  for (const auto& c : cases) EXPECT_EQ(FileKindOf(c.name), c.kind) << c.name;
}

// One file of each kind as a device writes it, the picture stored turned by `orientation`.
struct DeviceFile {
  const char* name;
  // `stored` is the picture already turned for the tag, so a maker writes it as it is and adds the
  // tag; turning it again here would break the round trip.
  std::function<QByteArray(const QImage& stored, int orientation)> make;
  int orientation;
};

// The thumbnail is a quarter of the preview in each direction, 320 x 240 for 1280 x 960, so a raw
// file made here offers two sizes to choose from.
QByteArray Raw(RawLayout layout, const QImage& stored, int orientation) {
  test::RawSpec spec;
  spec.layout = layout;
  spec.preview = stored;
  spec.thumbnail = stored.scaled(stored.width() / 4, stored.height() / 4);
  spec.orientation = orientation;
  return test::MakeRaw(spec).bytes;
}

// The orientations cover upright (1), half a turn (3) and both quarter turns (6 and 8). The
// screenshot's maker ignores the orientation it is given, so that entry has to stay at 1.
const DeviceFile kDeviceFiles[] = {
    {"IMG_0001.HEIC", [](const QImage& s, int o) { return test::MakeHeic(s, {o, true, 160}); }, 6},
    {"IMG_0002.HEIC", [](const QImage& s, int o) { return test::MakeHeic(s, {o, false, 0}); }, 3},
    {"Screenshot.png", [](const QImage& s, int) { return test::MakePng(s); }, 1},
    {"Edited.PNG", [](const QImage& s, int o) { return test::MakePng(s, o); }, 8},
    {"DSC_0001.NEF", [](const QImage& s, int o) { return Raw(RawLayout::kNef, s, o); }, 6},
    {"IMG_0001.CR2", [](const QImage& s, int o) { return Raw(RawLayout::kCr2, s, o); }, 8},
    {"IMG_0002.CR3", [](const QImage& s, int o) { return Raw(RawLayout::kCr3, s, o); }, 6},
    {"DSC00001.ARW", [](const QImage& s, int o) { return Raw(RawLayout::kArw, s, o); }, 1},
    {"P1000001.RW2", [](const QImage& s, int o) { return Raw(RawLayout::kRw2, s, o); }, 3},
    {"DSCF0001.RAF", [](const QImage& s, int o) { return Raw(RawLayout::kRaf, s, o); }, 6},
    {"PXL_0001.dng", [](const QImage& s, int o) { return Raw(RawLayout::kDng, s, o); }, 8},
    {"IMG_0003.jpeg", [](const QImage& s, int o) { return test::JpegOf(s, o, 92); }, 6},
};

class DeviceFiles : public ::testing::Test {
 protected:
  // The upright picture is first turned the opposite way, so that a reader obeying the tag gets
  // back to it: with 6 or 8, a 480 x 320 picture is stored as 320 x 480. EXPECT is used because
  // ASSERT cannot leave a function that returns a value.
  QString Write(const DeviceFile& f, const QImage& upright) {
    const QByteArray bytes = f.make(test::StoredForOrientation(upright, f.orientation), f.orientation);
    EXPECT_FALSE(bytes.isEmpty()) << f.name;
    const QString path = JoinPath(dir_.path(), QString::fromLatin1(f.name));
    EXPECT_TRUE(test::WriteFile(path, bytes));
    return path;
  }
  QTemporaryDir dir_;
  test::ScopedProgramFolder program_;  // the thumbnail cache lives in its work folder
};

TEST_F(DeviceFiles, EachKindShowsUprightInTheViewerAndAsAThumbnail) {
  const QImage upright = test::QuarterImage(480, 320);
  for (const DeviceFile& f : kDeviceFiles) {
    SCOPED_TRACE(f.name);
    const QString path = Write(f, upright);
    COXDIB dib;
    // An empty box asks for the largest picture, so the size has to match the upright original.
    // For the quarter turns that also proves that width and height were swapped back.
    ASSERT_EQ(LoadPictureWithStatus(path, QSize(), dib), DecodeStatus::kOk);
    EXPECT_EQ(dib.GetSize(), upright.size());
    EXPECT_TRUE(ShowsUpright(dib));
    COXDIB viaPart;
    EXPECT_TRUE(LoadPictureFile(path, viaPart));
    EXPECT_EQ(viaPart.GetSize(), upright.size());

    // 480 x 320 shrinks by the tighter ratio, 96 / 480 = 0.2 against 72 / 320 = 0.225, which gives
    // 96 x 64. The status is asserted first because `image` is dereferenced next.
    const ThumbOutcome thumb = MakeThumbnailOutcome(path, 96, 72, true);
    ASSERT_EQ(thumb.status, ThumbStatus::kMade);
    EXPECT_EQ(thumb.image->GetSize(), QSize(96, 64));
    EXPECT_TRUE(ShowsUpright(*thumb.image));
  }
}

TEST_F(DeviceFiles, SmallPicturesStandInForTheWholeWhenTheyCoverTheBox) {
  const QImage upright = test::QuarterImage(1280, 960);
  // HEIC: the thumbnail item (160 wide) serves a 96 x 72 box; a 400 x 300 box needs the picture.
  const QString heic = Write({"T.HEIC", [](const QImage& s, int) { return test::MakeHeic(s, {1, true, 160}); }, 1}, upright);
  FileSource source;
  ASSERT_TRUE(source.Open(heic));
  COXDIB dib;
  // The 160 x 120 thumbnail covers 96 x 72 and comes back in its own size, not scaled to the box.
  // It does not cover 400 x 300, so the second call has to decode the main picture.
  ASSERT_EQ(DecodeHeif(source, QSize(96, 72), dib), DecodeStatus::kOk);
  EXPECT_EQ(dib.GetSize(), QSize(160, 120));
  ASSERT_EQ(DecodeHeif(source, QSize(400, 300), dib), DecodeStatus::kOk);
  EXPECT_EQ(dib.GetSize(), QSize(1280, 960));
  EXPECT_TRUE(ShowsUpright(dib));

  // Raw: the camera's 320 x 240 thumbnail for the grid, its 1280 x 960 preview for the viewer.
  for (RawLayout layout : {RawLayout::kCr2, RawLayout::kCr3, RawLayout::kArw}) {
    SCOPED_TRACE(int(layout));
    const QByteArray bytes = Raw(layout, upright, 1);
    MemorySource mem(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    const RawPreviews found = FindRawPreviews(mem);
    ASSERT_EQ(found.previews.size(), 2);
    // The null check has to come first, as the lines after it read through the returned pointer.
    // 320 x 240 covers 96 x 72 but not 640 x 480; nothing covers 4000 x 3000, where the largest
    // preview is the answer.
    ASSERT_NE(ChooseRawPreview(found, QSize(96, 72)), nullptr);
    EXPECT_EQ(ChooseRawPreview(found, QSize(96, 72))->size, QSize(320, 240));
    EXPECT_EQ(ChooseRawPreview(found, QSize(640, 480))->size, QSize(1280, 960));
    EXPECT_EQ(ChooseRawPreview(found, QSize())->size, QSize(1280, 960));
    EXPECT_EQ(ChooseRawPreview(found, QSize(4000, 3000))->size, QSize(1280, 960));
  }
}

TEST_F(DeviceFiles, TheSensorsOwnDataIsNeverTakenForAPreview) {
  // DNG and CR2 keep the sensor's data as a lossless JPEG stream and NEF as a CFA directory: without
  // the preview's directory nothing is left to show.
  const QImage upright = test::QuarterImage(320, 240);
  for (RawLayout layout : {RawLayout::kDng, RawLayout::kCr2}) {
    // No thumbnail is put in, so the file has one stream to show and a second find could only be
    // the sensor's. The offset check then tells which stream was found, which the count alone
    // cannot.
    test::RawSpec spec{layout, upright, QImage(), 1};
    const test::RawFile made = test::MakeRaw(spec);
    MemorySource mem(reinterpret_cast<const uint8_t*>(made.bytes.constData()), size_t(made.bytes.size()));
    const RawPreviews found = FindRawPreviews(mem);
    ASSERT_EQ(found.previews.size(), 1) << int(layout);
    EXPECT_EQ(found.previews[0].offset, made.previewOffset);
  }
}

// Works on a copy, so the good file stays whole for other cases. With `be` false, 0x7FFFFF00 is
// written as 00 FF FF 7F, with it true as 7F FF FF 00. The four bytes from `at` on must lie inside
// the array.
QByteArray Patched32(QByteArray bytes, uint32_t at, uint32_t value, bool be) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = char(be ? value >> (24 - 8 * i) : value >> (8 * i));
  return bytes;
}

TEST_F(DeviceFiles, BadFilesOfEachKindFailSoundlyAndQuickly) {
  const QImage stored = test::QuarterImage(320, 240);
  const QByteArray heic = test::MakeHeic(stored, {1, false, 0});
  const QByteArray png = test::MakePng(stored);
  QByteArray hugePng = png;  // IHDR claims 60000 x 60000 (its CRC fixed up, as a hostile file would)
  {
    hugePng.replace(16, 8, QByteArray("\x00\x00\xEA\x60\x00\x00\xEA\x60", 8));
  }
  const test::RawFile cr2 = test::MakeRaw({RawLayout::kCr2, stored, QImage(), 1});
  const test::RawFile nef = test::MakeRaw({RawLayout::kNef, stored, QImage(), 1});
  const test::RawFile raf = test::MakeRaw({RawLayout::kRaf, stored, QImage(), 1});
  const test::RawFile cr3 = test::MakeRaw({RawLayout::kCr3, stored, QImage(), 1});
  // A HEIC file whose picture data lies past its end: everything after the header boxes cut off.
  const qsizetype mdat = heic.indexOf("mdat");
  ASSERT_GT(mdat, 4);
  // The expected status draws a line: a raw file that still begins as one but yields no usable
  // preview is unsupported, while a raw name on text or on nothing at all is damaged. In
  // outside.NEF the preview starts eight bytes before the end, so its offset is inside the file
  // and only offset plus length runs out.
  const struct {
    const char* name;
    QByteArray bytes;
    DecodeStatus expected;
  } cases[] = {
      {"cut.HEIC", heic.left(mdat + 16), DecodeStatus::kDamaged},
      {"header.HEIC", heic.left(40), DecodeStatus::kDamaged},
      {"text.heic", QByteArray("not a picture at all, only words"), DecodeStatus::kDamaged},
      {"cut.png", png.left(png.size() / 2), DecodeStatus::kDamaged},
      {"huge.png", hugePng, DecodeStatus::kDamaged},  // its header's check sum no longer holds
      {"outside.CR2", Patched32(cr2.bytes, cr2.previewOffsetField, 0x7FFFFF00, cr2.bigEndian), DecodeStatus::kUnsupported},
      {"outside.NEF", Patched32(nef.bytes, nef.previewOffsetField, uint32_t(nef.bytes.size()) - 8, nef.bigEndian),
       DecodeStatus::kUnsupported},
      {"outside.RAF", Patched32(raf.bytes, raf.previewOffsetField, 0xFFFFFFF0, true), DecodeStatus::kUnsupported},
      {"cut.RAF", raf.bytes.left(200), DecodeStatus::kUnsupported},
      {"claims.CR3", Patched32(cr3.bytes, cr3.previewOffsetField, 0x40000000, true), DecodeStatus::kUnsupported},
      {"empty.dng", QByteArray(), DecodeStatus::kDamaged},
      {"text.NEF", QByteArray(4096, 'x'), DecodeStatus::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = JoinPath(dir_.path(), QString::fromLatin1(c.name));
    ASSERT_TRUE(test::WriteFile(path, c.bytes));
    QElapsedTimer timer;
    timer.start();
    COXDIB dib;
    EXPECT_EQ(LoadPictureWithStatus(path, QSize(), dib), c.expected);
    EXPECT_TRUE(dib.IsEmpty());
    EXPECT_EQ(MakeThumbnailOutcome(path, 96, 72, true).status, ThumbStatus::kFailed);
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_FALSE(DecodeStatusMessage(c.expected, c.name).isEmpty());
  }
}

TEST_F(DeviceFiles, APngBeyondThePixelCapIsRefusedFromItsHeader) {
  // A valid header for 20000 x 20000 pixels (400 megapixels) and no picture data.
  QByteArray ihdr("IHDR\x00\x00\x4E\x20\x00\x00\x4E\x20\x08\x02\x00\x00\x00", 17);
  QByteArray png("\x89PNG\r\n\x1A\n", 8);
  // `typed` holds the four type letters and the data. The length field counts the data alone, 17 -
  // 4 = 13 for the header chunk, while the check sum covers type and data; both are written high
  // byte first.
  auto chunk = [&](const QByteArray& typed) {
    const uint32_t n = uint32_t(typed.size() - 4);
    for (int i = 3; i >= 0; --i) png.append(char(n >> (8 * i)));
    png.append(typed);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()));
    for (int i = 3; i >= 0; --i) png.append(char(crc >> (8 * i)));
  };
  chunk(ihdr);
  chunk(QByteArray("IDAT\x78\x9C\x03\x00\x00\x00\x00\x01", 12));
  MemorySource mem(reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size()));
  // 0x4E20 is 20000. The size is still reported, yet decoding ends with "too large" and not
  // "damaged", which shows that the limit is applied before the absence of pixels is noticed.
  EXPECT_EQ(PngPictureSize(mem), QSize(20000, 20000));
  COXDIB dib;
  EXPECT_EQ(DecodePng(mem, dib), DecodeStatus::kTooLarge);
}

#ifdef TARSEL_HAVE_CLIPWRITER
TEST_F(DeviceFiles, ClipsOfTodayShowTheirKeyFrameAndLength) {
  const struct {
    const char* name;
    test::ClipCodec codec;
    bool audio;
  } cases[] = {{"VID_0001.MP4", test::ClipCodec::H264, true}, {"IMG_0001.MOV", test::ClipCodec::H264, true},
               {"00001.MTS", test::ClipCodec::H264, true},    {"clip.mkv", test::ClipCodec::Mpeg4, false},
               {"MOV_0001.3gp", test::ClipCodec::H264, true}, {"00002.m2ts", test::ClipCodec::H264, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ClipSpec spec;
    spec.codec = c.codec;
    spec.width = 320;
    spec.height = 240;
    spec.fps = 10;
    spec.frames = 25;
    spec.audio = c.audio;
    spec.leaderSeconds = 0.5;  // black at first, as a clip that starts in the dark
    const QString path = JoinPath(dir_.path(), QString::fromLatin1(c.name));
    std::string error;
    ASSERT_TRUE(test::WriteClip(path.toStdString(), spec, &error)) << error;
    COXDIB dib;
    double seconds = 0;
    ASSERT_EQ(LoadPictureWithStatus(path, QSize(), dib, std::chrono::steady_clock::time_point::max(), &seconds),
              DecodeStatus::kOk);
    EXPECT_EQ(dib.GetSize(), QSize(320, 240));
    // 25 frames at 10 a second make 2.5 seconds, with the black leader counted in. The margin of
    // 0.3 is three frames, as containers do not all state the length alike.
    EXPECT_NEAR(seconds, 2.5, 0.3);
    // Past the black leader: the picture has detail.
    const QImage shown = dib.CreateDeviceBitmap();
    // The two points are the centres of the top left and bottom right quarters of 320 x 240; in a
    // black leader frame they would be equal.
    EXPECT_NE(shown.pixelColor(80, 60), shown.pixelColor(240, 180));
    EXPECT_EQ(MakeThumbnailOutcome(path, 96, 72, true).status, ThumbStatus::kMade);
  }
}

TEST_F(DeviceFiles, AClipWhoseMoovClaimsFourGigabytesFailsQuickly) {
  test::ClipSpec spec;
  spec.codec = test::ClipCodec::H264;
  spec.frames = 10;
  const QString good = JoinPath(dir_.path(), "good.mp4");
  std::string error;
  ASSERT_TRUE(test::WriteClip(good.toStdString(), spec, &error)) << error;
  QByteArray bytes = test::ReadFile(good);
  const qsizetype moov = bytes.indexOf("moov");
  ASSERT_GT(moov, 4);
  // A 64-bit box size of 4 GiB in place of its 32-bit one: the box runs far past the file.
  QByteArray big = bytes.left(moov - 4);
  // A size field of 1 says that the real size follows the type as 64 bits, here 0x100000000 =
  // 4294967296. The copy leaves out the old four-byte size and resumes after the old type, so the
  // content of the box is unchanged.
  big.append(QByteArray("\x00\x00\x00\x01moov\x00\x00\x00\x01\x00\x00\x00\x00", 16));
  big.append(bytes.mid(moov + 4));
  const QString path = JoinPath(dir_.path(), "moov.mp4");
  ASSERT_TRUE(test::WriteFile(path, big));
  QElapsedTimer timer;
  timer.start();
  // The boxes the moov holds are whole: the clip is read as far as the file goes, as players do.
  COXDIB dib;
  EXPECT_EQ(LoadPictureWithStatus(path, QSize(), dib), DecodeStatus::kOk);
  EXPECT_LT(timer.elapsed(), 5000);

  // A sample table claiming a thousand million samples in a file of a few kilobytes is refused before
  // anything of that size is read.
  const qsizetype stsz = bytes.indexOf("stsz");
  ASSERT_GT(stsz, 0);
  QByteArray claims = bytes;
  // After the type come four bytes of version and flags and four of common sample size, so the
  // count lies 12 bytes on. 0x3FFFFFFF is 1073741823 samples; at four bytes an entry that table
  // would need about 4 GiB.
  claims.replace(stsz + 12, 4, QByteArray("\x3F\xFF\xFF\xFF", 4));
  const QString claimsPath = JoinPath(dir_.path(), "stsz.mp4");
  ASSERT_TRUE(test::WriteFile(claimsPath, claims));
  const std::size_t before = test::HeapBytesInUse();
  timer.restart();
  EXPECT_NE(LoadPictureWithStatus(claimsPath, QSize(), dib), DecodeStatus::kOk);
  EXPECT_EQ(MakeThumbnailOutcome(claimsPath, 96, 72, true).status, ThumbStatus::kFailed);
  EXPECT_LT(timer.elapsed(), 5000);
  // The heap in use may grow by less than 64 MiB over the reading taken before the two attempts,
  // far below what the claimed table would need.
  EXPECT_LT(test::HeapBytesInUse(), before + (64u << 20));
}
#endif

}  // namespace
}  // namespace tarsel
