#include "capture/ui/preview_picture.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarsel {
namespace {

void WidenScalar(const uint8_t* src, uint8_t* dst, int pixels) {
  for (int i = 0; i < pixels; ++i, src += 3, dst += 4) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = 0xFF;
  }
}

#if defined(__x86_64__)
// Four pixels per shuffle. Each 16-byte load takes 12 bytes; it stops while 4 more bytes still
// belong to the row, so nothing past the row is read.
__attribute__((target("ssse3"))) void WidenSsse3(const uint8_t* src, uint8_t* dst, int pixels) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
  int i = 0;
  for (; i + 6 <= pixels; i += 4, src += 12, dst += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(_mm_shuffle_epi8(in, spread), alpha));
  }
  WidenScalar(src, dst, pixels - i);
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

void WidenBgrRow(const uint8_t* src, uint8_t* dst, int pixels) {
#if defined(__x86_64__)
  if (HasSsse3()) {
    WidenSsse3(src, dst, pixels);
    return;
  }
#endif
  WidenScalar(src, dst, pixels);
}

const QImage& PreviewPicture::From(const QImage& frame) {
  if (frame.isNull() || frame.format() != QImage::Format_BGR888) {
    m_picture = QImage();
    return m_picture;
  }
  // A picture still shared with someone else is not written over.
  if (m_picture.size() != frame.size() || !m_picture.isDetached())
    m_picture = QImage(frame.size(), QImage::Format_RGB32);
  if (m_picture.isNull()) return m_picture;
  for (int y = 0; y < frame.height(); ++y) WidenBgrRow(frame.constScanLine(y), m_picture.scanLine(y), frame.width());
  return m_picture;
}

}  // namespace tarsel
