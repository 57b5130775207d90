/*
 * Checks a synthetic camera picture and its sound: when the flash and the beep fall, how frames
 * lie in memory, what is painted and whether the JPEG form decodes back to it. Flash and beep are
 * both tied to whole seconds, the one through frame times in nanoseconds and the other through
 * sample indices. The painting tests ask LayoutFor first, because its offsets, strides and size
 * guide both PaintFrame and the pixel readers here. DecodeLuma uses libjpeg directly, so the
 * encoder is judged by an independent decoder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "tools/camsim/picture.h"

namespace tarsel::camsim {
namespace {

// Time of frame j in nanoseconds at num/den frames per second. It multiplies before dividing, so
// the fraction is cut once per frame and does not add up over the stream.
std::int64_t GridTime(std::int64_t j, int num, int den) { return j * 1000000000LL * den / num; }

TEST(Picture, OneFlashFramePerSecondOnAnyFrameGrid) {
  struct Case {
    int num, den;
    std::vector<std::int64_t> flashes;  // grid indices over the first three seconds
  };
  // 17/2 fps puts no frame on the whole second: the flash is the first frame after it.
  const Case cases[] = {{30, 1, {0, 30, 60}}, {7, 1, {0, 7, 14}}, {17, 2, {0, 9, 17}}, {5, 1, {0, 5, 10}}};
  for (const Case& c : cases) {
    std::vector<std::int64_t> flashes;
    // Frame 0 has no predecessor, so -1 is passed as a time just before zero and second 0 counts
    // as newly reached. At 17/2 fps frame 8 falls at 941176470 ns and frame 9 at 1058823529 ns, so
    // 9 flashes; frame 17 lands exactly on two seconds.
    for (std::int64_t j = 0; GridTime(j, c.num, c.den) < 3000000000LL; ++j)
      if (IsFlashFrame(GridTime(j, c.num, c.den), j ? GridTime(j - 1, c.num, c.den) : -1)) flashes.push_back(j);
    EXPECT_EQ(flashes, c.flashes) << c.num << "/" << c.den;
  }
  EXPECT_FALSE(IsFlashFrame(1400000000, 1300000000)) << "a stream starting mid-second has no flash until the next";
  EXPECT_TRUE(IsFlashFrame(2000000000, 1900000000));
}

TEST(Picture, TheBeepStartsOnTheSecondAndLastsItsLength) {
  const int rate = 48000;
  // Mean absolute sample over the half-open range from `from` to `to`, which must not be empty
  // because the sum is divided by its length.
  auto energy = [rate](std::int64_t from, std::int64_t to, bool beep) {
    double sum = 0;
    for (std::int64_t i = from; i < to; ++i) sum += std::abs(MicrophoneSample(i, rate, beep));
    return sum / double(to - from);
  };
  const std::int64_t beepSamples = std::int64_t(rate) * kBeepMs / 1000;
  for (std::int64_t second : {0, 1, 5}) {
    const std::int64_t s = second * rate;
    // For second 0 this asks for sample -1, so a negative index has to give silence too.
    EXPECT_EQ(MicrophoneSample(s - 1, rate, true), 0) << "silence just before second " << second;
    EXPECT_GT(energy(s, s + 48, true), 5000) << "loud from the first millisecond of second " << second;
    // At 48000 samples a second, 48 samples are one millisecond. This is the last one of the beep,
    // and the next check begins on the very sample after it.
    EXPECT_GT(energy(s + beepSamples - 48, s + beepSamples, true), 5000);
    EXPECT_EQ(energy(s + beepSamples, s + rate, true), 0) << "silent after the beep";
  }
  const double tone = energy(0, rate, false);
  EXPECT_GT(tone, 500) << "the quiet tone is there";
  // The beep is averaged over its own length; the silence in the rest of its second would pull the
  // mean down.
  EXPECT_LT(tone, energy(0, beepSamples, true) / 3) << "and quieter than the beep";
}

TEST(Picture, LayoutsMatchGStreamers) {
  struct Case {
    PixelFormat format;
    int w, h;
    int stride0;
    std::size_t size;
  };
  // Rows are padded to a multiple of four bytes. A BGR row of 162 pixels needs 486 bytes and takes
  // 488, so 120 rows make 58560. In I420 the same width gives a luma stride of 164 and chroma
  // strides of 84: 164 * 120 + 2 * 84 * 60 = 29760.
  const Case cases[] = {{PixelFormat::kI420, 320, 240, 320, 115200},  {PixelFormat::kI420, 352, 288, 352, 152064},
                        {PixelFormat::kBGR, 160, 120, 480, 57600},     {PixelFormat::kBGR, 162, 120, 488, 58560},
                        {PixelFormat::kYUY2, 640, 480, 1280, 614400}, {PixelFormat::kI420, 162, 120, 164, 29760}};
  for (const Case& c : cases) {
    const FrameLayout l = LayoutFor(c.format, c.w, c.h);
    EXPECT_EQ(l.stride[0], c.stride0) << c.w;
    EXPECT_EQ(l.size, c.size) << c.w;
  }
}

// Luma of pixel (x, y) of a painted I420 frame.
int Luma(const std::vector<std::uint8_t>& frame, const FrameLayout& l, int x, int y) {
  return frame[l.offset[0] + std::size_t(y) * l.stride[0] + x];
}

// Centre of the ball (orange pixels of a BGR frame), as x + y * 10000.
double BallCentre(const std::vector<std::uint8_t>& frame, const FrameLayout& l) {
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < l.height; ++y)
    for (int x = 0; x < l.width; ++x) {
      const std::uint8_t* p = &frame[std::size_t(y) * l.stride[0] + x * 3];
      // BGR order: p[2] is red, p[1] green and p[0] blue. High red, middling green and almost no
      // blue select the orange.
      if (p[2] > 230 && p[1] > 110 && p[1] < 170 && p[0] < 40) sx += x, sy += y, n += 1;
    }
  // Rounding y keeps its fraction out of the x part: means of 100.5 and 120.2 give 1200100.5.
  // Without an orange pixel the result is -1, which the caller's ASSERT_GT catches.
  return n ? sx / n + 10000 * std::round(sy / n) : -1;
}

TEST(Picture, FramesMoveFlashAndFollowTheControls) {
  const FrameLayout bgr = LayoutFor(PixelFormat::kBGR, 320, 240);
  std::vector<std::uint8_t> a(bgr.size), b(bgr.size);
  PaintFrame(bgr, a.data(), 0, false);
  PaintFrame(bgr, b.data(), 500000000, false);
  const double at0 = BallCentre(a, bgr), atHalf = BallCentre(b, bgr);
  ASSERT_GT(at0, 0) << "the ball is in the picture";
  ASSERT_GT(atHalf, 0);
  EXPECT_NE(at0, atHalf) << "the ball moves";

  for (PixelFormat format : {PixelFormat::kI420, PixelFormat::kBGR, PixelFormat::kYUY2}) {
    const FrameLayout l = LayoutFor(format, 160, 120);
    std::vector<std::uint8_t> frame(l.size, 0);
    PaintFrame(l, frame.data(), 1000000000, true);
    // White is 255 in BGR but 235 in the two YUV formats, where luma has the narrower video range
    // and neutral chroma is 128.
    const std::uint8_t white = format == PixelFormat::kBGR ? 255 : 235;
    for (int y = 0; y < l.height; ++y) {
      // Counts the picture bytes in a row and leaves out the padding. For I420 this covers the
      // luma plane alone, at one byte a pixel.
      const int bytes = format == PixelFormat::kI420 ? l.width : l.width * (format == PixelFormat::kBGR ? 3 : 2);
      for (int x = 0; x < bytes; ++x) {
        const std::uint8_t v = frame[std::size_t(y) * l.stride[0] + x];
        // YUY2 stores Y U Y V, so the odd bytes are chroma.
        const bool chroma = format == PixelFormat::kYUY2 && x % 2 == 1;
        ASSERT_EQ(v, chroma ? 128 : white) << "flash frame, format " << int(format) << " at " << x << "," << y;
      }
    }
  }

  const FrameLayout i420 = LayoutFor(PixelFormat::kI420, 320, 240);
  std::vector<std::uint8_t> plain(i420.size), bright(i420.size);
  PaintFrame(i420, plain.data(), 0, false);
  PictureAdjust adjust;
  adjust.brightness = 40;
  PaintFrame(i420, bright.data(), 0, false, adjust);
  // Bottom-left corner: the first bar, clear of the ball at time 0 (it starts mid-height).
  EXPECT_EQ(Luma(bright, i420, 2, 238), Luma(plain, i420, 2, 238) + 40);
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> luma;
};

// `mgr` has to stay the first member: libjpeg hands back a pointer to it, and the error handler
// casts that to the whole struct.
struct JumpError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Decodes to grey and returns a 0x0 result when libjpeg reports an error.
Decoded DecodeLuma(const std::vector<std::uint8_t>& jpeg) {
  Decoded out;
  jpeg_decompress_struct cinfo{};
  JumpError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  // libjpeg does not expect error_exit to return, and its default ends the process. Jumping out
  // turns a bad image into a failed test instead.
  err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JumpError*>(c->err)->jump, 1); };
  // Zero on the first pass; after an error control comes back here with 1. The handler is
  // installed before the decompressor is created because creation can report errors as well.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Has to come after the header is read, which sets the default, and before decompression starts,
  // which fixes the output size read below.
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  out.width = int(cinfo.output_width);
  out.height = int(cinfo.output_height);
  out.luma.resize(std::size_t(out.width) * out.height);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and picks the next row
  // of the buffer.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &out.luma[std::size_t(cinfo.output_scanline) * out.width];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

TEST(Picture, MjpegFramesDecodeToThePicture) {
  for (auto [w, h] : {std::pair{320, 240}, std::pair{352, 288}}) {
    const FrameLayout l = LayoutFor(PixelFormat::kI420, w, h);
    std::vector<std::uint8_t> frame(l.size);
    PaintFrame(l, frame.data(), 700000000, false);
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(frame.data(), w, h);
    ASSERT_GT(jpeg.size(), 100u);
    const Decoded d = DecodeLuma(jpeg);
    // A failed decode has width 0 and stops here, before the loop indexes its empty luma.
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    double error = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) error += std::abs(int(d.luma[std::size_t(y) * w + x]) - Luma(frame, l, x, y));
    // JPEG is lossy, so the test bounds the average difference rather than asking for equal
    // pixels.
    EXPECT_LT(error / (w * h), 4.0) << "mean luma error at " << w << "x" << h;
  }
  std::vector<std::uint8_t> odd(LayoutFor(PixelFormat::kI420, 100, 100).size);
  EXPECT_TRUE(EncodeJpeg(odd.data(), 100, 100).empty()) << "sizes off the 16-pixel grid are refused";
}

}  // namespace
}  // namespace tarsel::camsim
