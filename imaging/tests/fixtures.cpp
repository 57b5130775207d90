/*
 * Builds pictures for tests: BMP bytes from a spec of header fields, pixel data to go in them,
 * JPEG data encoded through libjpeg, and a gradient with a comparison to measure how far a decoded
 * picture strays. PackRows and EncodeRle yield pixel bytes in the form MakeBmp appends after its
 * headers and palette. MakeBmp takes the spec's fields mostly as given, so a header may contradict
 * its pixels. WriteJpeg and EncodeJpeg share one encoder and differ in the stream they hand it.
 */
#include "imaging/tests/fixtures.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/jpeg_handles.h"

namespace tarsel::test {
namespace {

// Low byte first whatever the host's byte order: 0x1234 is appended as 34 12.
void Put16(QByteArray& b, uint16_t v) {
  b.append(char(v & 0xFF));
  b.append(char(v >> 8));
}
void Put32(QByteArray& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

QByteArray MakeBmp(const BmpSpec& s) {
  QByteArray info;
  // The 12-byte header has 16-bit dimensions and three-byte palette entries; the longer ones use
  // 32-bit dimensions and a fourth, zero byte per entry.
  const bool core = s.headerSize == 12;
  Put32(info, uint32_t(s.headerSize));
  if (core) {
    Put16(info, uint16_t(s.width));
    Put16(info, uint16_t(s.height));
    Put16(info, 1);
    Put16(info, uint16_t(s.bits));
  } else {
    Put32(info, uint32_t(s.width));
    Put32(info, uint32_t(s.height));
    Put16(info, 1);
    Put16(info, uint16_t(s.bits));
    Put32(info, s.compression);
    // Zero stands for "use the real byte count", so a spec cannot put a literal zero in this
    // field.
    Put32(info, s.sizeImage ? s.sizeImage : uint32_t(s.pixels.size()));
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, s.clrUsed);
    Put32(info, 0);
    // Longer headers hold the masks inside their declared size and are zero-filled up to it. With
    // a 40-byte header the masks come after it and push the palette and pixels back.
    if (s.headerSize > 40) {
      for (uint32_t m : s.masks) Put32(info, m);
      while (info.size() < s.headerSize) info.append('\0');
    } else if (s.compression == 3) {
      for (uint32_t m : s.masks) Put32(info, m);
    }
  }
  for (QRgb c : s.colors) {
    info.append(char(qBlue(c)));
    info.append(char(qGreen(c)));
    info.append(char(qRed(c)));
    if (!core) info.append('\0');
  }
  const int64_t natural = 14 + info.size();
  // A negative pixelOffset means directly after the palette: a 40-byte header with two colours
  // gives 14 + 40 + 8 = 62. A larger offset is reached with zero bytes; a smaller one is only
  // written in the header, and the pixels still start at 62.
  const int64_t offset = s.pixelOffset >= 0 ? s.pixelOffset : natural;
  QByteArray file("BM");
  Put32(file, uint32_t(std::max<int64_t>(offset, natural) + s.pixels.size()));
  Put32(file, 0);
  Put32(file, uint32_t(offset));
  file += info;
  while (file.size() < offset) file.append('\0');
  file += s.pixels;
  return file;
}

QByteArray PackRows(int width, int height, int bits, const std::function<uint32_t(int, int)>& pixel, bool topDown) {
  // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, so 16 bytes with one
  // unused.
  const int stride = ((width * bits + 31) / 32) * 4;
  QByteArray out(stride * height, '\0');
  for (int r = 0; r < height; ++r) {
    const int y = topDown ? r : height - 1 - r;
    auto* row = reinterpret_cast<uint8_t*>(out.data()) + r * stride;
    for (int x = 0; x < width; ++x) {
      const uint32_t v = pixel(x, y);
      switch (bits) {
        // The leftmost pixel takes the highest bit, so x = 10 lands in byte 1, shifted by 5. The
        // OR relies on the zero-filled buffer.
        case 1: row[x / 8] |= uint8_t((v & 1) << (7 - x % 8)); break;
        case 4: row[x / 2] |= uint8_t((v & 0xF) << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = uint8_t(v); break;
        default:
          for (int i = 0; i < bits / 8; ++i) row[x * (bits / 8) + i] = uint8_t(v >> (8 * i));
      }
    }
  }
  return out;
}

// Writes count and value pairs only, bottom row first. The count is one byte, so 300 equal pixels
// become runs of 255 and 45.
QByteArray EncodeRle(int width, int height, bool rle4, const std::function<int(int, int)>& index) {
  QByteArray out;
  for (int r = 0; r < height; ++r) {
    const int y = height - 1 - r;
    for (int x = 0; x < width;) {
      const int v = index(x, y);
      int n = 1;
      while (x + n < width && n < 255 && index(x + n, y) == v) ++n;
      out.append(char(n));
      // An RLE4 value byte holds two alternating pixels, so the index fills both halves: 5 becomes
      // 0x55.
      out.append(char(rle4 ? (v << 4) | v : v));
      x += n;
    }
    out.append('\0');
    // After the zero escape, 0 ends a row and 1 ends the bitmap; the last row gets only the
    // latter.
    out.append(r + 1 == height ? '\1' : '\0');
  }
  return out;
}

namespace {

struct MemStream {
  char* data = nullptr;
  size_t size = 0;
  ~MemStream() { std::free(data); }
};

bool Encode(std::FILE* file, const QImage& source, const JpegSpec& spec) {
  const QImage img = source.convertToFormat(QImage::Format_RGB32);
  const int components = spec.grayscale ? 1 : spec.cmyk ? 4 : 3;
  std::vector<uint8_t> row(size_t(img.width()) * 4);
  jpeg::Compressor comp;
  if (!comp.Open(file)) return false;
  j_compress_ptr c = comp.get();
  uint8_t* rowData = row.data();
  return jpeg::Guarded(comp.err(), [&] {
    c->image_width = JDIMENSION(img.width());
    c->image_height = JDIMENSION(img.height());
    c->input_components = components;
    c->in_color_space = spec.grayscale ? JCS_GRAYSCALE : spec.cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; quality and progression
    // then adjust them.
    jpeg_set_defaults(c);
    jpeg_set_quality(c, spec.quality, TRUE);
    if (spec.progressive) jpeg_simple_progression(c);
    jpeg_start_compress(c, TRUE);
    while (c->next_scanline < c->image_height) {
      const QRgb* s = reinterpret_cast<const QRgb*>(img.constScanLine(int(c->next_scanline)));
      for (int x = 0; x < img.width(); ++x) {
        const int r = qRed(s[x]), g = qGreen(s[x]), b = qBlue(s[x]);
        if (spec.grayscale) {
          rowData[x] = uint8_t(qGray(s[x]));
        } else if (spec.cmyk) {
          // Scaling by the brightest channel lets ink * k / 255 restore the colour to within
          // rounding: red 100 with k = 200 is stored as 127 and returns as 99. Black has k = 0 and
          // must skip the division.
          const int k = std::max({r, g, b});  // inverted inks: 255 means none
          uint8_t* p = rowData + 4 * x;
          p[0] = uint8_t(k ? r * 255 / k : 0);
          p[1] = uint8_t(k ? g * 255 / k : 0);
          p[2] = uint8_t(k ? b * 255 / k : 0);
          p[3] = uint8_t(k);
        } else {
          rowData[3 * x] = uint8_t(r);
          rowData[3 * x + 1] = uint8_t(g);
          rowData[3 * x + 2] = uint8_t(b);
        }
      }
      JSAMPROW rp = rowData;
      jpeg_write_scanlines(c, &rp, 1);
    }
    jpeg_finish_compress(c);
    return true;
  });
}

}  // namespace

bool WriteJpeg(const QString& path, const QImage& image, const JpegSpec& spec) {
  jpeg::FilePtr file = jpeg::OpenFile(path, "wb");
  return file && Encode(file.get(), image, spec);
}

QByteArray EncodeJpeg(const QImage& image, const JpegSpec& spec) {
  // Declared outside the block because the stream writes to its members until it is closed; data
  // and size are read only after that.
  MemStream mem;
  bool ok = false;
  {
    jpeg::FilePtr file(open_memstream(&mem.data, &mem.size));
    if (!file) return QByteArray();
    ok = Encode(file.get(), image, spec);
  }
  return ok ? QByteArray(mem.data, qsizetype(mem.size)) : QByteArray();
}

QImage PatternImage(int width, int height) {
  QImage img(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // The divisor is at least 1, so a picture one pixel wide or high does not divide by zero.
      const int r = x * 255 / std::max(1, width - 1);
      const int g = y * 255 / std::max(1, height - 1);
      const int b = (x + y) * 255 / std::max(1, width + height - 2);
      line[x] = qRgb(r, g, b);
    }
  }
  return img;
}

int MaxChannelDifference(const QImage& a0, const QImage& b0) {
  // Different sizes give -1, which an upper-bound check alone would accept.
  if (a0.size() != b0.size()) return -1;
  const QImage a = a0.convertToFormat(QImage::Format_RGB32), b = b0.convertToFormat(QImage::Format_RGB32);
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      worst = std::max({worst, std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                        std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
  }
  return worst;
}

}  // namespace tarsel::test
