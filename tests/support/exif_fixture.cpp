/*
 * Assembles EXIF blocks as raw bytes, puts them into JPEG data, and makes and checks the
 * four-colour pictures used with them. MakeExifPayload lays out the TIFF structure through Writer,
 * which applies the chosen byte order; OrientationPayload is its one-entry case, and InsertApp1
 * wraps a payload in a segment. StoredForOrientation turns an upright picture into the rows that
 * belong with an orientation value.
 */
#include "tests/support/exif_fixture.h"

#include <QPainter>
#include <QTransform>
#include <cstdlib>

namespace tarsel::test {
namespace {

struct Writer {
  bool motorola;
  QByteArray out;
  void U16(uint32_t v) {
    if (motorola) {
      out.append(char(v >> 8)).append(char(v));
    } else {
      out.append(char(v)).append(char(v >> 8));
    }
  }
  // The value 8 becomes 00 00 00 08 in Motorola order and 08 00 00 00 in Intel order.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.append(char(v >> (8 * (motorola ? 3 - i : i))));
  }
  void Entry(const TiffEntry& e) {
    U16(e.tag);
    U16(e.type);
    U32(e.count);
    // A single SHORT fills the first two bytes of the four-byte field. In Motorola order 6 has to
    // be 00 06 00 00; written as a LONG it would read back as 0.
    if (e.type == 3 && e.count == 1) {
      U16(e.value);
      U16(0);
    } else {
      U32(e.value);
    }
  }
};

}  // namespace

QByteArray MakeExifPayload(const ExifLayout& layout) {
  Writer w{layout.motorola, {}};
  w.out.append(layout.motorola ? "MM" : "II");
  w.U16(42);
  w.U32(layout.ifd0OffsetOverride >= 0 ? uint32_t(layout.ifd0OffsetOverride) : 8u);
  std::vector<TiffEntry> ifd0 = layout.ifd0;
  // Two bytes of count, 12 per entry and 4 for the next-directory offset. One entry plus the
  // pointer makes 2 + 24 + 4 = 30, so the second directory starts at 8 + 30 = 38. The overrides
  // change only the written numbers, not this layout.
  const uint32_t ifd0Size = uint32_t(2 + 12 * (ifd0.size() + (layout.exifIfd.empty() ? 0 : 1)) + 4);
  if (!layout.exifIfd.empty()) ifd0.push_back({0x8769, 4, 1, 8 + ifd0Size});
  w.U16(layout.ifd0CountOverride >= 0 ? uint32_t(layout.ifd0CountOverride) : uint32_t(ifd0.size()));
  for (const TiffEntry& e : ifd0) w.Entry(e);
  w.U32(0);  // no next directory
  if (!layout.exifIfd.empty()) {
    w.U16(uint32_t(layout.exifIfd.size()));
    for (const TiffEntry& e : layout.exifIfd) w.Entry(e);
    w.U32(0);
  }
  // The length is given because the text holds NUL bytes, at which the constructor would otherwise
  // stop. TIFF offsets count from after these six bytes.
  return QByteArray("Exif\0\0", 6) + w.out;
}

QByteArray OrientationPayload(int orientation, bool motorola) {
  ExifLayout layout;
  layout.motorola = motorola;
  layout.ifd0 = {{0x0112, 3, 1, uint32_t(orientation)}};
  return MakeExifPayload(layout);
}

QByteArray InsertApp1(const QByteArray& jpeg, const QByteArray& payload, int lengthOverride) {
  // The length field counts its own two bytes but not the marker: the 32-byte orientation payload
  // gives 34.
  const int length = lengthOverride >= 0 ? lengthOverride : int(payload.size()) + 2;
  QByteArray out = jpeg.left(2);
  out.append(char(0xFF)).append(char(0xE1)).append(char(length >> 8)).append(char(length & 0xFF));
  out.append(payload);
  out.append(jpeg.mid(2));
  return out;
}

QImage QuarterImage(int width, int height, const QColor (&colors)[4]) {
  QImage img(width, height, QImage::Format_RGB32);
  QPainter p(&img);
  // With an odd size the right and bottom parts take the extra pixel (5 splits into 2 and 3), so
  // the four rectangles cover the whole uninitialised image.
  const int hw = width / 2, hh = height / 2;
  p.fillRect(0, 0, hw, hh, colors[0]);
  p.fillRect(hw, 0, width - hw, hh, colors[1]);
  p.fillRect(0, hh, hw, height - hh, colors[2]);
  p.fillRect(hw, hh, width - hw, height - hh, colors[3]);
  return img;
}

std::vector<QColor> QuarterColors(const QImage& image) {
  const int w = image.width(), h = image.height();
  return {image.pixelColor(w / 4, h / 4), image.pixelColor(3 * w / 4, h / 4), image.pixelColor(w / 4, 3 * h / 4),
          image.pixelColor(3 * w / 4, 3 * h / 4)};
}

bool Near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

QImage StoredForOrientation(const QImage& upright, int orientation) {
  // QTransform::rotate(90) turns clockwise on the screen (y grows downwards).
  const QImage cw = upright.transformed(QTransform().rotate(90));
  // A viewer undoes what is done here, so 6, shown with a clockwise turn, is stored turned
  // anticlockwise: quarters A B / C D become B D / A C. Values 5 to 8 swap width and height.
  const QImage ccw = upright.transformed(QTransform().rotate(-90));
  switch (orientation) {
    case 2: return upright.mirrored(true, false);
    case 3: return upright.mirrored(true, true);
    case 4: return upright.mirrored(false, true);
    case 5: return cw.mirrored(true, false);   // the transpose: stored row 0 is the shown left column
    case 6: return ccw;                        // shown turned a quarter clockwise
    case 7: return cw.mirrored(false, true);   // the transverse
    case 8: return cw;                         // shown turned a quarter anticlockwise
    default: return upright;
  }
}

}  // namespace tarsel::test
