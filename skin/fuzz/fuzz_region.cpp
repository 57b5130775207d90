// Arbitrary bytes as a mask bitmap: two bytes give its size (up to 64 x 64), three bytes each the key
// colour and the tolerance, the rest its pixels. The window shape built from it must be exactly the
// pixels that are not transparent, as Qt's own path from a one-bit picture to a region gives them.
#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QRegion>
#include <cstddef>
#include <cstdint>

#include "skin/region.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static int n = 1;
  static char name[] = "fuzz_region";
  static char* args[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(n, args);  // QBitmap needs one
  (void)argc;
  (void)argv;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
  const quint32 key = data[2] | data[3] << 8 | quint32(data[4]) << 16;
  const quint32 tolerance = data[5] | data[6] << 8 | quint32(data[7]) << 16;
  QImage mask(w, h, QImage::Format_RGB32);
  size_t at = 8;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      QRgb p = 0;
      for (int c = 0; c < 3; ++c) p = p << 8 | (at < size ? data[at++] : 0xFF);
      mask.setPixel(x, y, p);
    }
  const QRegion got = tarsel::CreateRegionFromMask(mask, key, tolerance);
  QImage mono(w, h, QImage::Format_MonoLSB);
  mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  mono.fill(0);
  auto inRange = [](int v, quint32 k, quint32 t) { return quint32(v) >= k && quint32(v) <= std::min<quint32>(255, k + t); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb p = mask.pixel(x, y);
      const bool transparent = inRange(qRed(p), key & 0xFF, tolerance & 0xFF) &&
                               inRange(qGreen(p), (key >> 8) & 0xFF, (tolerance >> 8) & 0xFF) &&
                               inRange(qBlue(p), (key >> 16) & 0xFF, (tolerance >> 16) & 0xFF);
      if (!transparent) mono.setPixel(x, y, 1);
    }
  const QRegion want(QBitmap::fromImage(mono));
  if (!got.xored(want).isEmpty()) __builtin_trap();
  return 0;
}
