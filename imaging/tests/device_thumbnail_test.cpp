// Thumbnails of a phone's or camera's files of today's kinds when the device has no thumbnail of its
// own: made by each kind's reader over the parts of the file it asks for through the seam, upright
// and sized as for a file on disk; never the whole file where a part does; bad files and a device
// that stops giving parts fail soundly and leave nothing behind.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <functional>
#include <memory>

#include "imaging/coxdib.h"
#include "imaging/device_thumbnail.h"
#include "imaging/exif_thumbnail.h"
#include "imaging/loaders.h"
#include "imaging/thumbnail_grid.h"
#include "platform/camera_source.h"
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

// What the device was asked for.
struct Asked {
  int calls = 0;
  qint64 bytes = 0;
  bool fail = false;  // the device stops giving parts
};

// A device's file as the seam hands it to the thumbnail maker: `headBytes` of it at hand, the rest
// by parts; `listed` is the size the device lists (its true size when negative).
ThumbnailData DeviceData(const QByteArray& file, const std::shared_ptr<Asked>& asked, qint64 headBytes,
                         qint64 listed = -1) {
  ThumbnailData d;
  d.kind = ThumbnailData::kDeviceFile;
  d.bytes = file.left(headBytes);
  d.size = listed >= 0 ? listed : file.size();
  d.readPart = [file, asked](qint64 offset, qint64 n, QByteArray& out) {
    ++asked->calls;
    if (asked->fail) return false;
    out = offset < file.size() ? file.mid(offset, n) : QByteArray();
    asked->bytes += out.size();
    return true;
  };
  return d;
}

// Four coloured quarters with grain in them, so that a picture's data weighs what a photo's does.
QImage GrainyQuarters(int width, int height) {
  QImage image = test::QuarterImage(width, height);
  QRandomGenerator random(7);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int d = int(random.bounded(31)) - 15;
      const QColor c(row[x]);
      row[x] = qRgb(std::clamp(c.red() + d, 0, 255), std::clamp(c.green() + d, 0, 255), std::clamp(c.blue() + d, 0, 255));
    }
  }
  return image;
}

::testing::AssertionResult ShowsUpright(const COXDIB& dib) {
  if (dib.IsEmpty()) return ::testing::AssertionFailure() << "no picture";
  const std::vector<QColor> got = test::QuarterColors(dib.CreateDeviceBitmap());
  for (int i = 0; i < 4; ++i)
    if (!test::Near(got[size_t(i)], test::kQuarterColors[i]))
      return ::testing::AssertionFailure() << "quarter " << i << " is " << got[size_t(i)].name().toStdString();
  return ::testing::AssertionSuccess();
}

class DeviceThumbnails : public ::testing::Test {
 protected:
  static QStringList PartsLeft() {
    QStringList left;
    for (QDirIterator it(ClipPartsFolder(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
      left << it.next();
    return left;
  }
  test::ScopedProgramFolder program_;  // the thumbnail cache and the fetch folder live in its work folder
};

// Each kind through the seam with only the first 4 KiB at hand: whatever else the reader needs comes
// by parts. The large pictures' own data is not read where a thumbnail or a preview stands for them.
TEST_F(DeviceThumbnails, EachKindIsMadeFromThePartsItsReaderAsksFor) {
  const QImage upright = GrainyQuarters(1600, 1200);
  const struct {
    const char* name;
    std::function<QByteArray(const QImage& stored, int orientation)> make;
    int orientation;
    bool whole;  // the reader needs the whole file
  } cases[] = {
      // libheif reads every picture's data as it opens a file, the thumbnail's use of it or not.
      {"IMG_0001.HEIC", [](const QImage& s, int o) { return test::MakeHeic(s, {o, true, 320, 70}); }, 6, true},
      {"DSC_0001.NEF", [](const QImage& s, int o) { return test::MakeRawOf(RawLayout::kNef, s, o); }, 8, false},
      {"IMG_0002.CR3", [](const QImage& s, int o) { return test::MakeRawOf(RawLayout::kCr3, s, o); }, 6, false},
      {"PXL_0001.dng", [](const QImage& s, int o) { return test::MakeRawOf(RawLayout::kDng, s, o); }, 3, false},
      {"Screenshot.png", [](const QImage& s, int o) { return test::MakePng(s, o); }, 1, true},
      // A JPEG picture without an EXIF thumbnail is decoded whole, at a reduced scale.
      {"IMG_0003.jpeg", [](const QImage& s, int o) { return test::JpegOf(s, o, 85); }, 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray file = c.make(test::StoredForOrientation(upright, c.orientation), c.orientation);
    ASSERT_GT(file.size(), 256 << 10);
    auto asked = std::make_shared<Asked>();
    const SourceEntry entry{c.name, false, file.size(), 1767614400};
    const ThumbOutcome thumb = MakeSourceThumbnail(DeviceData(file, asked, 4096), entry, 96, 72, true);
    ASSERT_EQ(thumb.status, ThumbStatus::kMade);
    EXPECT_EQ(thumb.image->GetSize(), ThumbnailTargetSize(1600, 1200, 96, 72, true));
    EXPECT_TRUE(ShowsUpright(*thumb.image));
    EXPECT_GT(asked->calls, 0);
    if (c.whole)
      EXPECT_GE(asked->bytes, file.size() - 4096);
    else
      EXPECT_LT(asked->bytes, file.size() / 2) << "of " << file.size();
    // Cached under the device's stamps: the second time asks the device nothing.
    auto again = std::make_shared<Asked>();
    EXPECT_EQ(MakeSourceThumbnail(DeviceData(file, again, 4096), entry, 96, 72, true).status, ThumbStatus::kMade);
    EXPECT_EQ(again->calls, 0);
  }
  EXPECT_TRUE(PartsLeft().isEmpty());
}

TEST_F(DeviceThumbnails, AJpegsExifThumbnailInTheHeadIsEnough) {
  const QImage upright = GrainyQuarters(1600, 1200);
  const QByteArray file = AddExifThumbnail(test::JpegOf(upright, 0, 85), test::JpegOf(upright.scaled(160, 120)));
  auto asked = std::make_shared<Asked>();
  const ThumbOutcome thumb = MakeSourceThumbnail(DeviceData(file, asked, kDeviceHeadBytes),
                                                 {"IMG_0004.jpg", false, file.size(), 1}, 96, 72, true);
  ASSERT_EQ(thumb.status, ThumbStatus::kMade);
  EXPECT_TRUE(ShowsUpright(*thumb.image));
  EXPECT_EQ(asked->calls, 0);
}

TEST_F(DeviceThumbnails, BadFilesAndADeviceThatStopsGivingPartsFailSoundly) {
  const QImage upright = GrainyQuarters(1600, 1200);
  const QByteArray heic = test::MakeHeic(upright, {1, true, 320, 70});
  const QByteArray png = test::MakePng(upright);
  QByteArray hugeJpeg = test::JpegOf(upright, 0, 85);
  hugeJpeg.append(QByteArray(kDevicePartBudget, '\0'));
  const struct {
    const char* what;
    const char* name;
    QByteArray file;
    qint64 listed;  // -1: the file's size
    bool fail;
    qint64 mostAsked;  // the device is never asked for more than this
  } cases[] = {
      {"a device that stops giving parts", "IMG_0005.HEIC", heic, -1, true, 0},
      {"a listed size four times the file's", "IMG_0006.HEIC", heic, heic.size() * 4, false, heic.size()},
      {"a listed size short of the file's", "IMG_0007.HEIC", heic, heic.size() / 3, false, heic.size()},
      {"words named like a picture", "IMG_0008.HEIC", QByteArray(300000, 'w'), -1, false, 300000},
      {"a picture without a thumbnail larger than the parts allowed", "huge.jpg", hugeJpeg, -1, false, kDevicePartBudget},
      {"a listed size far beyond the file's", "IMG_0009.png", png, kDevicePartBudget * 64, false, png.size()},
      {"a clip that is no clip", "VID_0001.mp4", QByteArray(300000, 'v'), -1, false, 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto asked = std::make_shared<Asked>();
    asked->fail = c.fail;
    const ThumbnailData data = DeviceData(c.file, asked, 4096, c.listed);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(MakeSourceThumbnail(data, {c.name, false, data.size, 1}, 96, 72, true).status, ThumbStatus::kFailed);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_LE(asked->bytes, c.mostAsked);
  }
  EXPECT_TRUE(PartsLeft().isEmpty());
}

#ifdef TARSEL_HAVE_CLIPWRITER
// A phone's clip keeps its index at its end, after the frames: its head and its tail make its
// thumbnail, the same picture its whole file gives, and its length.
TEST_F(DeviceThumbnails, AClipIsMadeFromItsHeadAndTailAlone) {
  test::ClipSpec spec;
  spec.codec = test::ClipCodec::H264;
  spec.width = 640;
  spec.height = 480;
  spec.fps = 30;
  spec.frames = 120;
  spec.audio = true;
  spec.audioRate = 48000;
  QTemporaryDir dir;
  const QString path = JoinPath(dir.path(), "VID_20260105_130000.mp4");
  std::string error;
  ASSERT_TRUE(test::WriteClip(path.toStdString(), spec, &error)) << error;
  const QByteArray file = test::ReadFile(path);
  constexpr qint64 kPart = 512 << 10;
  ASSERT_GT(file.size(), 4 * kPart);
  ASSERT_GT(file.indexOf("moov"), file.size() - kPart) << "the index at the end, as phones write it";

  COXDIB whole;
  double wholeSeconds = -1;
  ASSERT_EQ(LoadPictureWithStatus(path, QSize(), whole, std::chrono::steady_clock::time_point::max(), &wholeSeconds),
            DecodeStatus::kOk);
  auto asked = std::make_shared<Asked>();
  COXDIB fromParts;
  double seconds = -1;
  ASSERT_EQ(ClipFromDeviceParts(DeviceData(file, asked, 4096), "VID_20260105_130000.mp4", kPart, kPart, QSize(),
                                fromParts, &seconds),
            DecodeStatus::kOk);
  EXPECT_LE(asked->bytes, 2 * kPart + (128 << 10));
  EXPECT_NEAR(seconds, 4.0, 0.2);
  EXPECT_NEAR(seconds, wholeSeconds, 0.01);
  ASSERT_EQ(fromParts.GetSize(), whole.GetSize());
  const QImage a = whole.CreateDeviceBitmap(), b = fromParts.CreateDeviceBitmap();
  for (const QPoint p : {QPoint(40, 40), QPoint(600, 40), QPoint(320, 240), QPoint(40, 440), QPoint(600, 440)})
    EXPECT_TRUE(test::Near(a.pixelColor(p), b.pixelColor(p), 12)) << p.x() << "," << p.y();

  // Through the seam the grid uses: its thumbnail, with its length kept beside it in the cache.
  auto viaSeam = std::make_shared<Asked>();
  const SourceEntry entry{"VID_20260105_130000.mp4", false, file.size(), 1767618000};
  const ThumbOutcome thumb = MakeSourceThumbnail(DeviceData(file, viaSeam, kDeviceHeadBytes), entry, 96, 72, true);
  ASSERT_EQ(thumb.status, ThumbStatus::kMade);
  EXPECT_EQ(thumb.image->GetSize(), ThumbnailTargetSize(640, 480, 96, 72, true));
  EXPECT_NEAR(thumb.clipSeconds, 4.0, 0.2);
  const ThumbOutcome cached = MakeSourceThumbnail(DeviceData(file, viaSeam, kDeviceHeadBytes), entry, 96, 72, true);
  EXPECT_NEAR(cached.clipSeconds, 4.0, 0.2);
  EXPECT_TRUE(PartsLeft().isEmpty());
}
#endif

}  // namespace
}  // namespace tarsel
