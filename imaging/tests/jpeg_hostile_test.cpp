// Pictures as cameras really leave them: cut short when the battery died or the card was pulled
// while writing, with EXIF blocks and unusual sampling factors, and far larger than a screen.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <QImage>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "imaging/coxdib.h"
#include "imaging/decode_budget.h"
#include "imaging/jpeg_decode.h"
#include "imaging/loaders.h"
#include "imaging/raster_image.h"
#include "imaging/thumbnail_grid.h"
#include "platform/paths.h"
#include "imaging/tests/fixtures.h"
#include "tests/support/hostile_jpeg.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

struct StreamSpec {
  int width = 0, height = 0;
  int components = 3;           // 1 grey, 3 colour
  int lumaH = 2, lumaV = 2;     // sampling factors of the first component (chroma stays 1 x 1)
  bool exif = false;            // an APP1 "Exif" block as cameras write it
  int quality = 85;
};

// Encodes row by row, so a picture far larger than memory would hold whole can be made.
// `row(y, out)` fills one row of width x components bytes.
QByteArray EncodeStreamed(const StreamSpec& spec, const std::function<void(int, uint8_t*)>& row) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  if (!out) return {};
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = JDIMENSION(spec.width);
  c.image_height = JDIMENSION(spec.height);
  c.input_components = spec.components;
  c.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, spec.quality, TRUE);
  c.comp_info[0].h_samp_factor = spec.lumaH;
  c.comp_info[0].v_samp_factor = spec.lumaV;
  jpeg_start_compress(&c, TRUE);
  if (spec.exif) {
    // "Exif", two NULs, then a little-endian TIFF header with an empty first directory and some
    // maker-note-like filler.
    QByteArray app1("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
    app1 += QByteArray(300, '\x5A');
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.constData()), unsigned(app1.size()));
  }
  std::vector<uint8_t> line(size_t(spec.width) * size_t(spec.components));
  while (c.next_scanline < c.image_height) {
    row(int(c.next_scanline), line.data());
    JSAMPROW r = line.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(out);
  QByteArray bytes(buffer, qsizetype(size));
  std::free(buffer);
  return bytes;
}

// Noise below a flat band, so the entropy-coded data fills most of the file.
void BandAndNoise(int y, uint8_t* out, int width, int components) {
  uint32_t seed = uint32_t(y) * 2654435761u + 1;
  for (int x = 0; x < width * components; ++x) {
    seed = seed * 1103515245u + 12345u;
    out[x] = y < 16 ? uint8_t(40 + 20 * (x % components)) : uint8_t(seed >> 24);
  }
}

QImage Decoded(const QByteArray& bytes) {
  COXDIB dib;
  if (!DecodeJpegData(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), dib)) return {};
  return dib.CreateDeviceBitmap().convertToFormat(QImage::Format_RGB32);
}

TEST(CutPictures, ShowTheRowsWrittenAndGreyBelowButAreNeverEnhanced) {
  const StreamSpec specs[] = {
      {.width = 160, .height = 120, .components = 3, .lumaH = 2, .lumaV = 2, .exif = true},   // 4:2:0
      {.width = 161, .height = 121, .components = 3, .lumaH = 2, .lumaV = 1, .exif = true},   // 4:2:2, odd size
      {.width = 160, .height = 120, .components = 3, .lumaH = 4, .lumaV = 1, .exif = false},  // 4:1:1
      {.width = 160, .height = 120, .components = 3, .lumaH = 1, .lumaV = 2, .exif = true},   // 4:4:0
      {.width = 160, .height = 120, .components = 1, .lumaH = 1, .lumaV = 1, .exif = true},   // grey
  };
  QTemporaryDir dir;
  for (const StreamSpec& spec : specs) {
    const QByteArray whole = EncodeStreamed(spec, [&](int y, uint8_t* out) { BandAndNoise(y, out, spec.width, spec.components); });
    ASSERT_GT(whole.size(), 10000);
    const QImage full = Decoded(whole);
    ASSERT_EQ(full.size(), QSize(spec.width, spec.height));
    for (double cut : {0.5, 0.75, 0.95}) {
      SCOPED_TRACE(testing::Message() << spec.width << "x" << spec.height << " sampling " << spec.lumaH << "x"
                                      << spec.lumaV << " components " << spec.components << " cut at " << cut);
      const QByteArray part = whole.left(qsizetype(whole.size() * cut));
      const QImage shown = Decoded(part);
      ASSERT_EQ(shown.size(), full.size()) << "a picture cut short still shows";
      // The written top band shows as in the whole file...
      EXPECT_EQ(test::MaxChannelDifference(shown.copy(0, 0, spec.width, 8), full.copy(0, 0, spec.width, 8)), 0);
      // ... and the rows never written are grey.
      const QRgb bottom = shown.pixel(spec.width - 1, spec.height - 1);
      EXPECT_NEAR(qRed(bottom), 128, 3);
      EXPECT_NEAR(qGreen(bottom), 128, 3);
      EXPECT_NEAR(qBlue(bottom), 128, 3);

      // The file path takes the same road (thumbnails and the viewer read files).
      const QString path = dir.path() + QStringLiteral("/cut.jpg");
      ASSERT_TRUE(test::WriteFile(path, part));
      COXDIB dib;
      EXPECT_TRUE(DecodeJpegFileScaled(path, QSize(40, 30), dib));
      EXPECT_TRUE(LoadPictureFile(path, dib));
      // The enhancement pass would write a damaged copy: it refuses the file.
      if (spec.components == 3) {
        CRasterImage raster;
        EXPECT_FALSE(raster.LoadJpeg(path));
      }
    }
    if (spec.components == 3) {
      const QString path = dir.path() + QStringLiteral("/whole.jpg");
      ASSERT_TRUE(test::WriteFile(path, whole));
      CRasterImage raster;
      EXPECT_TRUE(raster.LoadJpeg(path)) << "the same file whole is taken";
    }
  }
}

TEST(HugePictures, TheCapAppliesToWhatIsDecoded) {
  // Just over the image object's cap (2^26 pixels) when decoded whole.
  const StreamSpec spec{.width = 8200, .height = 8200, .components = 1, .lumaH = 1, .lumaV = 1, .quality = 50};
  ASSERT_GT(int64_t(spec.width) * spec.height, kMaxDibPixels);
  const QByteArray bytes = EncodeStreamed(spec, [&](int y, uint8_t* out) {
    for (int x = 0; x < spec.width; ++x) out[x] = uint8_t((x / 512 + y / 512) % 2 ? 200 : 50);
  });
  test::ScopedProgramFolder program;
  SetExecutableBaseNameForTesting("Tarsel");
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/BIG.JPG");
  ASSERT_TRUE(test::WriteFile(path, bytes));

  COXDIB dib;
  EXPECT_FALSE(DecodeJpegFile(path, dib)) << "whole, it is beyond the cap";
  // The thumbnail decodes at 1/8, a window-sized viewer at the smallest scale covering it.
  const struct {
    QSize box;
    QSize decoded;
  } cases[] = {{QSize(96, 72), QSize(1025, 1025)}, {QSize(656, 466), QSize(1025, 1025)},
               {QSize(1100, 900), QSize(2050, 2050)}};
  for (const auto& c : cases) {
    ASSERT_TRUE(LoadPictureForThumbnail(path, c.box, dib)) << c.box.width();
    EXPECT_EQ(dib.GetSize(), c.decoded);
  }
  auto thumb = MakeThumbnail(path, 96, 72, true);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->GetSize(), QSize(72, 72));
  SetExecutableBaseNameForTesting(QString());
}

// Headers of a few hundred bytes that declare what they like. A picture of several scans (progressive,
// or its components in separate scans) is held whole as coefficients whatever the scale: one that
// declares 18000 x 18000 pixels would take 972 MB for its thumbnail and is refused before any of it is
// set up, while a sequential file of the same size decodes at 1/8 in a few megabytes.
TEST(HostileHeaders, PicturesNeedingMoreThanADecodeMayTakeAreRefused) {
  using test::HostileJpegSpec;
  const struct {
    const char* name;
    HostileJpegSpec spec;
    bool refused;
  } cases[] = {
      {"progressive 18000 x 18000, 3 scans", {18000, 18000, true, 3, true, 2}, true},
      {"progressive 18000 x 18000, 999 scans", {18000, 18000, true, 999, true, 2}, true},
      {"sequential, a scan per component", {18000, 18000, false, 1, false, 2}, true},
      {"progressive 4:4:4 12000 x 8000", {12000, 8000, true, 3, true, 1}, true},
      {"sequential 18000 x 18000, one scan", {18000, 18000, false, 1, true, 2}, false},
      {"progressive 4800 x 3600", {4800, 3600, true, 3, true, 2}, false},
  };
  QTemporaryDir dir;
  test::ScopedProgramFolder program;
  SetExecutableBaseNameForTesting("Tarsel");
  const QSize box(96, 72);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = test::HostileJpeg(c.spec);
    ASSERT_LT(bytes.size(), 15000u);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(JpegDecodeBytes(data, bytes.size(), box) > kMaxDecodeBytes, c.refused);
    ScopedDecodeBudgetForTesting budget(int64_t(2) << 30);
    COXDIB dib;
    bool overBudget = true;
    EXPECT_EQ(DecodeJpegDataScaled(data, bytes.size(), box, dib, std::chrono::steady_clock::now() + std::chrono::seconds(60),
                                   &overBudget),
              !c.refused);
    EXPECT_FALSE(overBudget);
    if (c.refused) {
      EXPECT_TRUE(dib.IsEmpty());
      EXPECT_EQ(budget.budget().peak(), 0) << "refused before anything was reserved";
    } else {
      EXPECT_EQ(dib.GetSize(), QSize(c.spec.width / 8, c.spec.height / 8));
      EXPECT_GT(budget.budget().peak(), 0);
    }
    // Every road a picture file takes: the thumbnail, the viewer's decode, the enhancement's.
    const QString path = dir.filePath(QStringLiteral("HOSTILE.JPG"));
    ASSERT_TRUE(test::WriteFile(path, QByteArray(bytes.data(), qsizetype(bytes.size()))));
    if (c.refused) {
      EXPECT_FALSE(MakeThumbnail(path, box.width(), box.height(), true));
      EXPECT_EQ(DecodeJpegFileScaled(path, QSize(656, 466), dib, {}), JpegOutcome::kTooLarge);
      EXPECT_FALSE(DecodeJpegFile(path, dib));
      CRasterImage raster;
      EXPECT_FALSE(raster.LoadJpeg(path));
    }
    EXPECT_EQ(budget.budget().held(), 0);
  }
  SetExecutableBaseNameForTesting(QString());
}

// A decode under limits ends as soon as its picture is no longer wanted, between row groups, and gives
// its memory back; one past its deadline says so.
TEST(DecodeLimits, StopsWhenNoLongerWantedOrOverItsTime) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("DSC0001.JPG"));
  ASSERT_TRUE(test::WriteFile(path, test::EncodeJpeg(test::PatternImage(1600, 1200), {85, true, false, false})));
  ScopedDecodeBudgetForTesting budget(int64_t(1) << 30);
  COXDIB dib;
  ASSERT_EQ(DecodeJpegFileScaled(path, QSize(400, 300), dib, {}), JpegOutcome::kDecoded);
  EXPECT_EQ(dib.GetSize(), QSize(400, 300));
  int asked = 0;
  JpegDecodeLimits stopping;
  stopping.stop = [&asked] { return ++asked > 3; };
  EXPECT_EQ(DecodeJpegFileScaled(path, QSize(400, 300), dib, stopping), JpegOutcome::kStopped);
  EXPECT_EQ(asked, 4) << "asked until it said stop, and not after";
  EXPECT_TRUE(dib.IsEmpty());
  JpegDecodeLimits late;
  late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(DecodeJpegFileScaled(path, QSize(400, 300), dib, late), JpegOutcome::kOverBudget);
  EXPECT_EQ(DecodeJpegFileScaled(dir.filePath("missing.jpg"), QSize(400, 300), dib, {}), JpegOutcome::kFailed);
  EXPECT_EQ(budget.budget().held(), 0);
}

}  // namespace
}  // namespace tarsel
