/*
 * Resizes packed three-byte pixels behind a single C function. The entry point first checks
 * pointers, modes and sizes; Rescale then splits the source into three planes, has libswscale
 * resize them and packs the result into the caller's buffer. Planes and scaler context belong to
 * one call, so calls share no state.
 */
#include "hires/hires.h"

#include <memory>
#include <new>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int32_t kMaxSide = 16384;
// Tighter than the side limit alone: 8192 x 8192 just fits, while 16384 x 16384 is refused.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

struct ScaleFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

bool SizeOk(int32_t w, int32_t h, int32_t stride) {
  // The 64-bit products cannot overflow, and a negative stride fails the last test.
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && int64_t(w) * h <= kMaxPixels && int64_t(stride) >= int64_t(w) * 3;
}

// Planar copies of the three channels, so the filter works on each byte of the pixel on its own and
// never goes through a luma/chroma conversion.
struct Planes {
  std::vector<uint8_t> data[3];
  int linesize = 0;
  // Rounds the row length up to a multiple of 64: 100 becomes 128, 64 stays 64.
  Planes(int w, int h) : linesize((w + 63) & ~63) {
    for (auto& p : data) p.resize(size_t(linesize) * size_t(h));
  }
};

bool Rescale(const uint8_t* src, int sw, int sh, int sstride, uint8_t* dst, int dw, int dh, int dstride) {
  Planes in(sw, sh), out(dw, dh);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* s = src + int64_t(y) * sstride;
    uint8_t* p0 = in.data[0].data() + int64_t(y) * in.linesize;
    uint8_t* p1 = in.data[1].data() + int64_t(y) * in.linesize;
    uint8_t* p2 = in.data[2].data() + int64_t(y) * in.linesize;
    for (int x = 0; x < sw; ++x, s += 3) {
      p0[x] = s[0];
      p1[x] = s[1];
      p2[x] = s[2];
    }
  }
  // Source and target use the same planar format, so which channel lies in which plane does not
  // matter as long as packing keeps the order.
  std::unique_ptr<SwsContext, ScaleFreer> sws(sws_getContext(sw, sh, AV_PIX_FMT_GBRP, dw, dh, AV_PIX_FMT_GBRP,
                                                              SWS_LANCZOS | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  if (!sws) return false;
  const uint8_t* inPlanes[4] = {in.data[0].data(), in.data[1].data(), in.data[2].data(), nullptr};
  uint8_t* outPlanes[4] = {out.data[0].data(), out.data[1].data(), out.data[2].data(), nullptr};
  const int inSizes[4] = {in.linesize, in.linesize, in.linesize, 0};
  const int outSizes[4] = {out.linesize, out.linesize, out.linesize, 0};
  // The destination is written only after a full set of rows has come back, so a failure up to
  // here leaves it untouched.
  if (sws_scale(sws.get(), inPlanes, inSizes, 0, sh, outPlanes, outSizes) != dh) return false;
  for (int y = 0; y < dh; ++y) {
    uint8_t* d = dst + int64_t(y) * dstride;
    const uint8_t* p0 = out.data[0].data() + int64_t(y) * out.linesize;
    const uint8_t* p1 = out.data[1].data() + int64_t(y) * out.linesize;
    const uint8_t* p2 = out.data[2].data() + int64_t(y) * out.linesize;
    for (int x = 0; x < dw; ++x, d += 3) {
      d[0] = p0[x];
      d[1] = p1[x];
      d[2] = p2[x];
    }
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t RescaleLE_DoFunction(
    const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t bytesPerPixel, int32_t srcStride,
    int32_t sourceMode, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t detail,
    int32_t targetMode, int32_t reserved) {
  if (!src || !dst || bytesPerPixel != 3 || sourceMode != 1 || targetMode != 1 || reserved != 0) return 0;
  if (detail < 0 || detail > 100) return 0;
  if (!SizeOk(srcWidth, srcHeight, srcStride) || !SizeOk(dstWidth, dstHeight, dstStride)) return 0;
  // The plane buffers may fail to allocate, and an exception must not cross the C boundary.
  try {
    return Rescale(src, srcWidth, srcHeight, srcStride, dst, dstWidth, dstHeight, dstStride) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
