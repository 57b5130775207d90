/*
 * Draws the simulated camera's test picture, computes its microphone tone and compresses I420
 * frames to JPEG. PaintFrame turns the bar and ball colours into adjusted YUV, finds the ball's
 * place from the time stamp and passes both to the painter for the layout's pixel format.
 * LayoutFor supplies the strides and offsets those painters rely on, so it comes first. Picture
 * and sound depend only on their arguments, with no state kept between calls. EncodeJpeg drives
 * libjpeg through its own error and destination callbacks, which collect the output in a vector.
 */
#include "tools/camsim/picture.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

namespace tarsel::camsim {
namespace {

struct Yuv {
  std::uint8_t y, u, v;
};

std::uint8_t Clamp(double value) { return std::uint8_t(std::clamp(std::lround(value), 0L, 255L)); }

// Gives limited-range values: white (255, 255, 255) becomes y 235 with u and v at 128, and black
// becomes y 16.
Yuv FromRgb(int r, int g, int b) {
  return {Clamp(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256),
          Clamp(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256),
          Clamp(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256)};
}

// Contrast and saturation are neutral at 32 and scale around black (16) and grey (128). The white
// bar's y of 180 at contrast 64 gives 164 * 2 + 16 = 344, which Clamp limits to 255. Saturation 0
// leaves only grey.
Yuv Adjusted(Yuv c, const PictureAdjust& a) {
  return {Clamp((c.y - 16) * a.contrast / 32.0 + 16 + a.brightness), Clamp(128 + (c.u - 128) * a.saturation / 32.0),
          Clamp(128 + (c.v - 128) * a.saturation / 32.0)};
}

// B, G, R bytes of a colour, as a BGR frame stores them.
void ToBgr(Yuv c, std::uint8_t out[3]) {
  const double y = 1.164 * (c.y - 16), u = c.u - 128, v = c.v - 128;
  out[0] = Clamp(y + 2.017 * u);
  out[1] = Clamp(y - 0.392 * u - 0.813 * v);
  out[2] = Clamp(y + 1.596 * v);
}

constexpr int kBars = 8;

// The columns [x0, x1) a disc covers on one row; empty when x0 >= x1.
struct Span {
  int x0 = 0, x1 = 0;
};

struct Ball {
  double cx, cy, r;
  Span On(double rowCentre, int width) const {
    const double dy = rowCentre - cy;
    // Rows that miss the disc leave here, which also keeps the square root's argument positive.
    // With r 80 and dy 48, half is 64, so a centre at 320 covers columns 256 to 383.
    if (std::abs(dy) >= r) return {};
    const double half = std::sqrt(r * r - dy * dy);
    return {std::max(0, int(std::lround(cx - half))), std::min(width, int(std::lround(cx + half)))};
  }
};

Ball BallAt(std::uint64_t timeNs, int width, int height) {
  const double t = double(timeNs) / 1e9;
  const double r = height / 6.0;
  // Across and back in four seconds, up and down in three: visibly moving at any frame rate.
  const double across = std::fmod(t, 4.0) / 2.0;
  // Folds the second half of the cycle back: at 1 s and at 3 s u is 0.5, once on the way out and
  // once on the way back.
  const double u = across <= 1.0 ? across : 2.0 - across;
  // The radius is kept clear at both sides: at 640x480 r is 80 and the centre runs from 80 to 560.
  // Vertically it swings 120 around 240, so the disc stays inside the picture.
  return {r + u * (width - 2 * r), height / 2.0 + height / 4.0 * std::sin(2 * M_PI * t / 3.0), r};
}

// The bars are the same on every line, so one row per plane is built and copied down, and the disc
// is then drawn over it. Padding bytes beyond the width are not written.
void PaintI420(const FrameLayout& l, std::uint8_t* data, const Yuv* bars, Yuv ball, const Ball& disc) {
  std::vector<std::uint8_t> row[3];
  const int cw = l.width / 2;
  row[0].resize(l.width);
  row[1].resize(cw);
  row[2].resize(cw);
  for (int x = 0; x < l.width; ++x) row[0][x] = bars[x * kBars / l.width].y;
  for (int x = 0; x < cw; ++x) {
    // A chroma column takes the bar of its left luma pixel: at width 640, column 40 stands for
    // pixel 80, the first of bar 1.
    row[1][x] = bars[2 * x * kBars / l.width].u;
    row[2][x] = bars[2 * x * kBars / l.width].v;
  }
  for (int y = 0; y < l.height; ++y) {
    std::uint8_t* line = data + l.offset[0] + std::size_t(y) * l.stride[0];
    std::memcpy(line, row[0].data(), l.width);
    const Span s = disc.On(y + 0.5, l.width);
    if (s.x0 < s.x1) std::memset(line + s.x0, ball.y, s.x1 - s.x0);
  }
  for (int y = 0; y < l.height / 2; ++y) {
    // Chroma row y covers luma rows 2y and 2y + 1, whose common centre lies at 2y + 1.
    const Span s = disc.On(2 * y + 1.0, l.width);
    for (int p = 1; p <= 2; ++p) {
      std::uint8_t* line = data + l.offset[p] + std::size_t(y) * l.stride[p];
      std::memcpy(line, row[p].data(), cw);
      if (s.x0 < s.x1) {
        // Rounds outwards so that each covered pixel gets the ball's chroma: a span from 5 up to 9
        // becomes columns 2 to 4, which are pixels 4 to 9.
        const int c0 = s.x0 / 2, c1 = std::min(cw, (s.x1 + 1) / 2);
        std::memset(line + c0, p == 1 ? ball.u : ball.v, c1 - c0);
      }
    }
  }
}

void PaintBgr(const FrameLayout& l, std::uint8_t* data, const Yuv* bars, Yuv ball, const Ball& disc) {
  std::vector<std::uint8_t> row(std::size_t(l.width) * 3);
  std::uint8_t barBgr[kBars][3], ballBgr[3];
  // Colours are converted once per frame, not per pixel; the loops below only copy bytes.
  for (int i = 0; i < kBars; ++i) ToBgr(bars[i], barBgr[i]);
  ToBgr(ball, ballBgr);
  for (int x = 0; x < l.width; ++x) std::memcpy(&row[x * 3], barBgr[x * kBars / l.width], 3);
  for (int y = 0; y < l.height; ++y) {
    std::uint8_t* line = data + l.offset[0] + std::size_t(y) * l.stride[0];
    std::memcpy(line, row.data(), row.size());
    const Span s = disc.On(y + 0.5, l.width);
    for (int x = s.x0; x < s.x1; ++x) std::memcpy(line + x * 3, ballBgr, 3);
  }
}

void PaintYuy2(const FrameLayout& l, std::uint8_t* data, const Yuv* bars, Yuv ball, const Ball& disc) {
  std::vector<std::uint8_t> row(std::size_t(l.width) * 2);
  for (int x = 0; x < l.width; x += 2) {
    const Yuv a = bars[x * kBars / l.width], b = bars[(x + 1) * kBars / l.width];
    // Byte order is Y0 U Y1 V. Where a pair straddles two bars, each pixel keeps its own luma and
    // both take the left one's chroma.
    const std::uint8_t quad[4] = {a.y, a.u, b.y, a.v};
    std::memcpy(&row[x * 2], quad, 4);
  }
  const std::uint8_t ballQuad[4] = {ball.y, ball.u, ball.y, ball.v};
  for (int y = 0; y < l.height; ++y) {
    std::uint8_t* line = data + l.offset[0] + std::size_t(y) * l.stride[0];
    std::memcpy(line, row.data(), row.size());
    const Span s = disc.On(y + 0.5, l.width);
    // Pixels come in pairs sharing their chroma: widen the span to whole pairs.
    for (int x = s.x0 & ~1; x < s.x1; x += 2) std::memcpy(line + x * 2, ballQuad, 4);
  }
}

void Fill(const FrameLayout& l, std::uint8_t* data, Yuv c) {
  switch (l.format) {
    case PixelFormat::kI420:
      for (int y = 0; y < l.height; ++y) std::memset(data + l.offset[0] + std::size_t(y) * l.stride[0], c.y, l.width);
      for (int y = 0; y < l.height / 2; ++y) {
        std::memset(data + l.offset[1] + std::size_t(y) * l.stride[1], c.u, l.width / 2);
        std::memset(data + l.offset[2] + std::size_t(y) * l.stride[2], c.v, l.width / 2);
      }
      break;
    case PixelFormat::kBGR: {
      std::uint8_t bgr[3];
      ToBgr(c, bgr);
      for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) std::memcpy(data + std::size_t(y) * l.stride[0] + x * 3, bgr, 3);
      break;
    }
    case PixelFormat::kYUY2: {
      const std::uint8_t quad[4] = {c.y, c.u, c.y, c.v};
      for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; x += 2) std::memcpy(data + std::size_t(y) * l.stride[0] + x * 2, quad, 4);
      break;
    }
  }
}

int RoundUp4(int n) { return (n + 3) & ~3; }

}  // namespace

// Rows are padded to a multiple of four bytes: a BGR row of 642 pixels needs 1926 bytes and gets
// 1928. For I420 at 640x480 the planes start at 0, 307200 and 384000, and the size is 460800.
FrameLayout LayoutFor(PixelFormat format, int width, int height) {
  FrameLayout l;
  l.format = format;
  l.width = width;
  l.height = height;
  switch (format) {
    case PixelFormat::kI420:
      l.stride[0] = RoundUp4(width);
      l.stride[1] = l.stride[2] = RoundUp4(width / 2);
      l.offset[1] = std::size_t(l.stride[0]) * height;
      l.offset[2] = l.offset[1] + std::size_t(l.stride[1]) * (height / 2);
      l.size = l.offset[2] + std::size_t(l.stride[2]) * (height / 2);
      break;
    case PixelFormat::kBGR:
      l.stride[0] = RoundUp4(width * 3);
      l.size = std::size_t(l.stride[0]) * height;
      break;
    case PixelFormat::kYUY2:
      l.stride[0] = RoundUp4(width * 2);
      l.size = std::size_t(l.stride[0]) * height;
      break;
  }
  return l;
}

void PaintFrame(const FrameLayout& layout, std::uint8_t* data, std::uint64_t timeNs, bool flash,
                const PictureAdjust& adjust) {
  if (flash) {
    // The flash ignores the picture controls, so its brightness stays the same whatever contrast
    // or brightness is set.
    Fill(layout, data, FromRgb(255, 255, 255));
    return;
  }
  // 75 % colour bars: white, yellow, cyan, green, magenta, red, blue, black.
  static const int kRgb[kBars][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                     {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
  Yuv bars[kBars];
  for (int i = 0; i < kBars; ++i) bars[i] = Adjusted(FromRgb(kRgb[i][0], kRgb[i][1], kRgb[i][2]), adjust);
  const Yuv ball = Adjusted(FromRgb(255, 140, 0), adjust);
  const Ball disc = BallAt(timeNs, layout.width, layout.height);
  switch (layout.format) {
    case PixelFormat::kI420: PaintI420(layout, data, bars, ball, disc); break;
    case PixelFormat::kBGR: PaintBgr(layout, data, bars, ball, disc); break;
    case PixelFormat::kYUY2: PaintYuy2(layout, data, bars, ball, disc); break;
  }
}

bool IsFlashFrame(std::int64_t timeNs, std::int64_t previousNs) {
  // Whole seconds s >= 0 with s <= t; a frame is the flash when its capture passes one more.
  auto seconds = [](std::int64_t t) { return t < 0 ? 0 : t / 1000000000 + 1; };
  // From 966666667 to 1000000000 the count goes from 1 to 2, so that frame flashes. A negative
  // previous time counts 0, which makes a first frame at time 0 a flash as well.
  return seconds(timeNs) > seconds(previousNs);
}

std::int16_t MicrophoneSample(std::int64_t index, int rate, bool beep) {
  if (rate <= 0 || index < 0) return 0;
  const std::int64_t within = index % rate;
  const double frequency = beep ? 1000.0 : 440.0;
  // The phase from the sample's place in its second keeps the tone exact over hours.
  const double phase = 2 * M_PI * std::fmod(double(within) * frequency, double(rate)) / rate;
  // The beep sounds for the first kBeepMs of each second and is silent afterwards. At rate 48000,
  // index 48012 is sample 12 of its second, a quarter turn, giving 16000.
  if (beep) return within < std::int64_t(rate) * kBeepMs / 1000 ? std::int16_t(std::lround(16000 * std::sin(phase))) : 0;
  return std::int16_t(std::lround(3000 * std::sin(phase)));
}

namespace {

// libjpeg reports errors through a callback that must not return: jump back to the encoder.
struct JumpingError {
  // Has to stay the first member: libjpeg hands back a pointer to it, and ErrorExit casts that to
  // the whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JumpingError*>(cinfo->err)->jump, 1); }
void NoMessage(j_common_ptr) {}

// A destination that appends to a vector.
struct VectorDestination {
  // First for the same reason: the callbacks cast cinfo->dest back to VectorDestination.
  jpeg_destination_mgr mgr;
  std::vector<std::uint8_t>* out;
  std::uint8_t block[16384];
};

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  d->mgr.next_output_byte = d->block;
  d->mgr.free_in_buffer = sizeof d->block;
}
boolean EmptyOutput(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // libjpeg calls this when the block is full, so the whole block is taken without looking at
  // free_in_buffer.
  d->out->insert(d->out->end(), d->block, d->block + sizeof d->block);
  d->mgr.next_output_byte = d->block;
  d->mgr.free_in_buffer = sizeof d->block;
  return TRUE;
}
void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // Only the used part of the last block goes out: with 16000 of 16384 bytes still free, 384 are
  // appended.
  d->out->insert(d->out->end(), d->block, d->block + (sizeof d->block - d->mgr.free_in_buffer));
}

// Owns the compressor; jpeg_destroy_compress runs whatever way the encoder leaves.
struct Compressor {
  jpeg_compress_struct cinfo{};
  JumpingError error{};
  VectorDestination dest{};
  volatile bool created = false;  // set after setjmp: must survive the jump
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

}  // namespace

std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* i420, int width, int height, int quality) {
  // Each pass below reads 16 full luma rows, so both sides must be multiples of 16: 640x480 is
  // accepted, 1920x1080 returns an empty vector.
  if (!i420 || width <= 0 || height <= 0 || width % 16 || height % 16) return {};
  std::vector<std::uint8_t> out;
  Compressor c;
  // In place before jpeg_create_compress, which can already report an error. jpeg_std_error fills
  // the whole table, so the two overrides come after it.
  c.cinfo.err = jpeg_std_error(&c.error.mgr);
  c.error.mgr.error_exit = ErrorExit;
  c.error.mgr.output_message = NoMessage;
  // An error in a later libjpeg call lands here, and the partial bytes in out are discarded.
  if (setjmp(c.error.jump)) return {};
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  c.dest.out = &out;
  c.dest.mgr.init_destination = InitDestination;
  c.dest.mgr.empty_output_buffer = EmptyOutput;
  c.dest.mgr.term_destination = TermDestination;
  // Set after jpeg_create_compress, which clears the struct apart from a few fields such as err.
  c.cinfo.dest = &c.dest.mgr;
  c.cinfo.image_width = JDIMENSION(width);
  c.cinfo.image_height = JDIMENSION(height);
  c.cinfo.input_components = 3;
  c.cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_quality(&c.cinfo, quality, TRUE);
  // The planes go in as they are: 4:2:0, no colour conversion, no resampling.
  c.cinfo.raw_data_in = TRUE;
  // Follows jpeg_set_defaults, which sets up comp_info with sampling factors of its own.
  c.cinfo.comp_info[0].h_samp_factor = c.cinfo.comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < 3; ++i) c.cinfo.comp_info[i].h_samp_factor = c.cinfo.comp_info[i].v_samp_factor = 1;
  c.cinfo.dct_method = JDCT_IFAST;
  jpeg_start_compress(&c.cinfo, TRUE);
  // The planes are expected back to back without padding. For the accepted widths LayoutFor gives
  // just that: 640 has strides 640 and 320.
  const std::uint8_t* plane[3] = {i420, i420 + std::size_t(width) * height,
                                  i420 + std::size_t(width) * height + std::size_t(width / 2) * (height / 2)};
  const int planeStride[3] = {width, width / 2, width / 2};
  JSAMPROW rows[3][16];
  JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
  // One pass hands over 16 luma rows and 8 rows of each chroma plane; at y = 16 the chroma starts
  // at row 8.
  for (int y = 0; y < height; y += 16) {
    for (int i = 0; i < 16; ++i) rows[0][i] = const_cast<JSAMPROW>(plane[0] + std::size_t(y + i) * planeStride[0]);
    for (int p = 1; p < 3; ++p)
      for (int i = 0; i < 8; ++i)
        rows[p][i] = const_cast<JSAMPROW>(plane[p] + std::size_t(y / 2 + i) * planeStride[p]);
    jpeg_write_raw_data(&c.cinfo, arrays, 16);
  }
  jpeg_finish_compress(&c.cinfo);
  return out;
}

}  // namespace tarsel::camsim
