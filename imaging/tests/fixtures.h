#pragma once
// Picture fixtures written in code: BMP files of every layout the loader reads, JPEG files through
// libjpeg.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

namespace tarsel::test {

struct BmpSpec {
  int headerSize = 40;  // 12 (OS/2 core), 40, 108, 124
  int32_t width = 0;
  int32_t height = 0;   // negative: rows top-down
  int bits = 24;
  uint32_t compression = 0;
  uint32_t masks[3] = {0, 0, 0};  // for bit fields
  QVector<QRgb> colors;           // colour table
  uint32_t clrUsed = 0;
  QByteArray pixels;              // exactly as stored in the file
  int64_t pixelOffset = -1;       // -1: right after the colour table
  uint32_t sizeImage = 0;
};

QByteArray MakeBmp(const BmpSpec& spec);

// Rows of an uncompressed picture, bottom row first, each padded to 4 bytes; `pixel(x, y)` gives the
// bits of the pixel at (x, y) counted from the top (an index, or a packed 16/24/32-bit value).
QByteArray PackRows(int width, int height, int bits, const std::function<uint32_t(int, int)>& pixel,
                    bool topDown = false);

// A run-length stream (RLE8 or RLE4) of rows of palette indices, bottom row first.
QByteArray EncodeRle(int width, int height, bool rle4, const std::function<int(int, int)>& index);

struct JpegSpec {
  int quality = 90;
  bool progressive = false;
  bool grayscale = false;
  bool cmyk = false;  // Adobe-style inverted inks
};

// Encodes `image` as a JPEG file; true when written.
bool WriteJpeg(const QString& path, const QImage& image, const JpegSpec& spec = JpegSpec());
QByteArray EncodeJpeg(const QImage& image, const JpegSpec& spec = JpegSpec());

// Smooth gradients in all three channels (a JPEG round trip keeps them within a few levels).
QImage PatternImage(int width, int height);

// Largest channel difference between two pictures of the same size; -1 when sizes differ.
int MaxChannelDifference(const QImage& a, const QImage& b);

}  // namespace tarsel::test
