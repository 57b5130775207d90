#pragma once
// The image object: a packed device-independent bitmap in memory (a 40-byte BITMAPINFOHEADER, the
// colour table, then the pixel rows bottom row first, each padded to 4 bytes) plus, for 8 bits per
// pixel or fewer, the palette built from its colour table. Skin bitmaps, thumbnails, the thumbnail
// cache files and the slide show's picture all pass through it.

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>
#include <cstddef>
#include <cstdint>
#include <vector>

class QPainter;

namespace tarsel {

// Values of biCompression the object understands.
enum : uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3 };

// Pictures larger than this many pixels are refused by every loader: a header may claim anything,
// and a run-length stream of a few bytes can describe a huge picture.
inline constexpr int64_t kMaxDibPixels = int64_t(1) << 26;

// Bytes per row of a DIB: rounded up to a multiple of 4.
inline int64_t DibStride(int64_t width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }

class COXDIB {
 public:
  COXDIB() = default;

  bool IsEmpty() const { return m_dib.empty(); }
  void Empty();

  // Reads a Windows BMP file ("BM", a 40-byte info header, a 12-byte OS/2 core header or one of the
  // longer later headers, colour table, pixels; 1/4/8/16/24/32 bits, RLE4/RLE8, bit-field masks,
  // top-down rows). True with the picture loaded; false leaves the object empty. Damaged or hostile
  // files fail without reading or allocating beyond what the file holds.
  bool LoadBmpFile(const QString& path);
  bool LoadBmpData(const uint8_t* data, size_t size);

  // Takes a packed DIB (info header, colour table, rows) with the same checks. False leaves the
  // object empty.
  bool LoadPackedDib(const uint8_t* data, size_t size);

  // Writes the picture as a BMP file with a 40-byte header; the file is replaced only once it has
  // been written completely. False when empty or the file cannot be written.
  bool SaveBmpFile(const QString& path) const;

  // Width and height in pixels; 0 x 0 when empty.
  QSize GetSize() const;
  int GetBitCount() const;
  uint32_t GetCompression() const;

  // Draws the whole picture into `target`: pixel for pixel when the sizes match, otherwise stretched
  // by nearest-pixel sampling. An empty object draws nothing.
  void PaintTo(QPainter& painter, const QRect& target) const { PaintTo(painter, target, 1.0); }
  // The same for a picture of `pixelRatio` pixels per logical pixel (one made for a screen at 200 %
  // has 2): `target` stays in logical pixels, and a picture of the target's size times the painter's
  // ratio is drawn device pixel for device pixel.
  void PaintTo(QPainter& painter, const QRect& target, qreal pixelRatio) const;

  // A device bitmap of the picture, owned by the caller; a null image when the object is empty.
  QImage CreateDeviceBitmap() const;
  // Frees the device bitmap kept for painting (small pictures are cheaper to convert again than to
  // keep twice).
  void DropDeviceBitmap() const {
    m_cache = QImage();
    m_cacheValid = false;
  }

  // Rescales in place by nearest-neighbour sampling: whole source pixels repeated or dropped, evenly
  // spread. False and unchanged when empty, below 8 bits per pixel, run-length encoded, the size is
  // not positive or too large.
  bool ResizeTo(int width, int height);

  // Rescales a 24-bit picture in place for thumbnails: each new pixel is the average of the source
  // pixels it covers (a box filter), so fine detail does not alias; where a side grows, pixels repeat
  // as with ResizeTo. False and unchanged when empty, not 24 bits per pixel, or the size is not
  // positive or too large.
  bool ReduceTo(int width, int height);

  // Replaces the contents by the bitmap's pixels: depth 1 stays 1, up to 4 becomes 4, up to 8 becomes
  // 8 (256 colours), anything deeper becomes 24. False leaves the object empty.
  bool CopyFromBitmap(const QImage& bitmap);

  // The packed DIB and the palette (empty above 8 bits per pixel).
  const std::vector<uint8_t>& PackedDib() const { return m_dib; }
  const QVector<QRgb>& Palette() const { return m_palette; }
  // Pixel rows, bottom row first; null when empty.
  const uint8_t* Bits() const;
  uint8_t* Bits();
  int64_t Stride() const;

  // Makes an uncompressed bottom-up picture of the given size and depth (1, 4, 8, 16, 24 or 32),
  // pixels zeroed; for 8 bits or fewer the colour table has 2^depth black entries.
  bool Create(int width, int height, int bitCount);
  // Sets colour table entry `index` (8 bits or fewer) and its palette entry.
  void SetColor(int index, QRgb color);

 private:
  size_t TableBytes() const;
  void BuildPalette();

  std::vector<uint8_t> m_dib;
  QVector<QRgb> m_palette;
  // The device bitmap last made: handed out again while the picture is unchanged, and its memory
  // refilled when the picture changed but kept its size.
  mutable QImage m_cache;
  mutable bool m_cacheValid = false;
};

}  // namespace tarsel
