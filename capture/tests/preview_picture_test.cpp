#include "capture/ui/preview_picture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <cstdint>
#include <vector>

namespace tarsel {
namespace {

// Bytes that differ from pixel to pixel and channel to channel.
std::vector<uint8_t> Pattern(int bytes) {
  std::vector<uint8_t> v(static_cast<size_t>(bytes));
  for (int i = 0; i < bytes; ++i) v[size_t(i)] = uint8_t(i * 37 + 11);
  return v;
}

TEST(PreviewPicture, WidensEveryRowLengthExactly) {
  // Lengths around the four-pixel steps and the stop short of the row's end; a real row too.
  for (int pixels : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 641}) {
    SCOPED_TRACE(pixels);
    // Exactly 3 x pixels bytes on the heap: a read past the row shows under the address sanitizer.
    const std::vector<uint8_t> src = Pattern(pixels * 3);
    std::vector<uint8_t> dst(size_t(pixels) * 4 + 8, 0xAB);
    WidenBgrRow(src.data(), dst.data(), pixels);
    for (int i = 0; i < pixels; ++i) {
      ASSERT_EQ(dst[size_t(i) * 4 + 0], src[size_t(i) * 3 + 0]) << i;
      ASSERT_EQ(dst[size_t(i) * 4 + 1], src[size_t(i) * 3 + 1]) << i;
      ASSERT_EQ(dst[size_t(i) * 4 + 2], src[size_t(i) * 3 + 2]) << i;
      ASSERT_EQ(dst[size_t(i) * 4 + 3], 0xFF) << i;
    }
    for (size_t i = size_t(pixels) * 4; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xAB) << "written past the row";
  }
}

TEST(PreviewPicture, KeepsColoursAndHonoursTheRowStride) {
  // Width 7: BGR rows are 21 bytes padded to 24, so a converter that ignores the stride drifts.
  QImage frame(7, 5, QImage::Format_BGR888);
  ASSERT_EQ(frame.bytesPerLine(), 24);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) frame.setPixelColor(x, y, QColor(x * 30, y * 50, 200 - x * 20));
  PreviewPicture picture;
  const QImage& out = picture.From(frame);
  ASSERT_EQ(out.format(), QImage::Format_RGB32);
  ASSERT_EQ(out.size(), frame.size());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      ASSERT_EQ(out.pixel(x, y), frame.pixel(x, y)) << x << "," << y;
      ASSERT_EQ(qAlpha(out.pixel(x, y)), 255);
    }
}

TEST(PreviewPicture, ReusesItsBufferButNeverOneStillShown) {
  QImage a(8, 4, QImage::Format_BGR888), b(8, 4, QImage::Format_BGR888), c(9, 4, QImage::Format_BGR888);
  a.fill(Qt::red);
  b.fill(Qt::blue);
  c.fill(Qt::green);
  PreviewPicture picture;
  const uchar* first = picture.From(a).constBits();
  EXPECT_EQ(picture.From(b).constBits(), first);  // same size: no new buffer per frame
  EXPECT_EQ(picture.From(b).pixelColor(3, 2), QColor(Qt::blue));

  const QImage kept = picture.From(a);  // someone still holds the red picture
  EXPECT_EQ(picture.From(b).pixelColor(3, 2), QColor(Qt::blue));
  EXPECT_EQ(kept.pixelColor(3, 2), QColor(Qt::red));

  const QImage& other = picture.From(c);  // a new size
  EXPECT_EQ(other.size(), c.size());
  EXPECT_EQ(other.pixelColor(8, 3), QColor(Qt::green));
}

TEST(PreviewPicture, NullOrForeignFrameGivesNull) {
  PreviewPicture picture;
  EXPECT_TRUE(picture.From(QImage()).isNull());
  QImage rgb(4, 4, QImage::Format_RGB32);
  rgb.fill(Qt::red);
  EXPECT_TRUE(picture.From(rgb).isNull());
}

}  // namespace
}  // namespace tarsel
