/*
 * Writes small synthetic clips into temporary folders, loads them through the picture loaders and
 * checks what comes back. Clips that hold a picture must give a 24-bit bitmap of the clip's size
 * whose content matches the pattern drawn into them, within a tolerance because the codecs are
 * lossy. Input without a usable picture must give false and leave the bitmap empty. Some checks
 * call a video loader directly and others go through LoadPictureFile, so the choice of loader is
 * covered too.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "imaging/coxdib.h"
#include "imaging/loaders.h"
#include "imaging/tests/fixtures.h"
#include "tests/support/clip_writer.h"
#include "tests/support/hostile_clips.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

using test::ClipCodec;
using test::ClipSpec;

// How far the loaded picture is from the clip's pattern at `frame` (the codecs are lossy).
int DistanceFromPattern(const COXDIB& dib, int frame) {
  const QImage img = dib.CreateDeviceBitmap();
  QImage want(img.size(), QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      // The expected picture is computed from the same pattern function at the loaded size, so no
      // reference image is stored.
      const auto p = test::PatternPixel(x, y, frame, img.width(), img.height());
      want.setPixel(x, y, qRgb(p[0], p[1], p[2]));
    }
  // Compare 4 x 4 averages so single-pixel compression noise does not count.
  const QImage a = img.scaled(img.width() / 4, img.height() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Scaled to the size of the first picture so both have equal dimensions: 98 x 50 becomes 24 x
  // 12, the remainders being dropped.
  const QImage b = want.scaled(a.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return test::MaxChannelDifference(a, b);
}

TEST(LoadVideoFirstFrame, PictureAtTimeZero) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    ClipSpec spec;
  };
  ClipSpec mjpeg;
  mjpeg.width = 96;
  mjpeg.height = 64;
  ClipSpec mpeg4 = mjpeg;
  mpeg4.codec = ClipCodec::Mpeg4;
  // With a sound stream in the clip as well, the loader has to pick out the video stream.
  mpeg4.audio = true;
  ClipSpec odd = mjpeg;
  // At 24 bits a row of 98 pixels is 294 bytes, which a DIB pads to 296; 96 pixels give 288 and
  // need none.
  odd.width = 98;  // rows need padding
  odd.height = 50;
  const Case cases[] = {{"a.avi", mjpeg}, {"b.AVI", mpeg4}, {"c.avi", odd}};
  for (const Case& c : cases) {
    const QString path = dir.filePath(c.name);
    ASSERT_TRUE(test::WriteClip(path.toStdString(), c.spec)) << c.name;
    COXDIB dib;
    ASSERT_TRUE(LoadVideoFirstFrame(path, dib)) << c.name;
    EXPECT_EQ(dib.GetSize(), QSize(c.spec.width, c.spec.height)) << c.name;
    EXPECT_EQ(dib.GetBitCount(), 24) << c.name;
    EXPECT_LE(DistanceFromPattern(dib, 0), 24) << c.name;
    COXDIB byExtension;
    EXPECT_TRUE(LoadPictureFile(path, byExtension)) << c.name;
    // Both routes must give the same bytes, not merely similar pictures.
    EXPECT_EQ(byExtension.PackedDib(), dib.PackedDib()) << c.name;
  }
}

TEST(LoadVideoFirstFrame, ClipsWithoutPicturesFail) {
  QTemporaryDir dir;
  ClipSpec audioOnly;
  audioOnly.audio = true;
  audioOnly.noVideo = true;
  const QString noVideo = dir.filePath("sound.avi");
  ASSERT_TRUE(test::WriteClip(noVideo.toStdString(), audioOnly));
  ClipSpec good;
  const QString whole = dir.filePath("whole.avi");
  ASSERT_TRUE(test::WriteClip(whole.toStdString(), good));
  const QByteArray bytes = test::ReadFile(whole);
  const QString cut = dir.filePath("cut.avi");
  // Only the first 600 bytes of a valid clip, so the file starts correctly and then breaks off.
  ASSERT_TRUE(test::WriteFile(cut, bytes.left(600)));
  const QString junk = dir.filePath("junk.avi");
  ASSERT_TRUE(test::WriteFile(junk, QByteArray(5000, '\x5A')));
  for (const QString& path : {noVideo, cut, junk, dir.filePath("missing.avi")}) {
    COXDIB dib;
    EXPECT_FALSE(LoadVideoFirstFrame(path, dib)) << path.toStdString();
    EXPECT_TRUE(dib.IsEmpty());
  }
}

// A text file named like a clip that is a playlist is not followed (the FIFO it names would hang
// the grid just by showing the folder), nor is a FIFO named like a clip opened.
TEST(LoadVideoFirstFrame, PlaylistsAndFifosFailWithoutBlocking) {
  QTemporaryDir dir;
  const std::string fifo = dir.filePath("trap.avi").toStdString();
  ASSERT_TRUE(test::MakeFifo(fifo));
  QStringList paths;
  int n = 0;
  for (const std::string& text : test::PlaylistsNaming(fifo)) {
    paths << dir.filePath(QString("MOV%1.AVI").arg(++n));
    ASSERT_TRUE(test::WriteFile(paths.back(), QByteArray::fromStdString(text)));
  }
  // The FIFO itself goes last through the same checks as the playlists that name it.
  paths << QString::fromStdString(fifo);
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    // Starts as true so that only a load that really returned false passes the check below.
    bool loaded = true;
    COXDIB dib;
    EXPECT_TRUE(test::ReturnsWithoutBlockingOn(fifo, [&] { loaded = LoadPictureFile(path, dib); }));
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(dib.IsEmpty());
  }
}

#ifdef TARSEL_HAVE_FRAMEPICK
TEST(LoadAsfKeyFrame, SkipsTheBlackLeader) {
  QTemporaryDir dir;
  ClipSpec spec;
  spec.codec = ClipCodec::Wmv2;
  spec.width = 96;
  spec.height = 64;
  spec.fps = 10;
  spec.frames = 30;
  spec.leaderSeconds = 1.0;
  const QString path = dir.filePath("CLIP.ASF");
  ASSERT_TRUE(test::WriteClip(path.toStdString(), spec));
  COXDIB dib;
  ASSERT_TRUE(LoadPictureFile(path, dib));
  EXPECT_EQ(dib.GetSize(), QSize(96, 64));
  EXPECT_EQ(dib.GetBitCount(), 24);
  // Not the black leader: the picture shows the pattern.
  const QImage img = dib.CreateDeviceBitmap();
  int spread = 0;
  // Keeps the brightest of 12 samples along the middle row, as red + green + blue (0 to 765); a
  // black frame would stay near 0, well under the 200 required.
  for (int x = 0; x < img.width(); x += 8) spread = std::max(spread, qRed(img.pixel(x, 32)) + qGreen(img.pixel(x, 32)) + qBlue(img.pixel(x, 32)));
  EXPECT_GT(spread, 200);

  const QString junk = dir.filePath("junk.asf");
  ASSERT_TRUE(test::WriteFile(junk, QByteArray(3000, '\x11')));
  COXDIB none;
  EXPECT_FALSE(LoadAsfKeyFrame(junk, none));
  EXPECT_TRUE(none.IsEmpty());
}
#endif

}  // namespace
}  // namespace tarsel
