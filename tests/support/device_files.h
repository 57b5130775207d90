#pragma once
// Files as today's cameras and phones write them, made in code for tests, fuzz seeds and the lab's
// card: HEIC pictures through libheif's encoder (a thumbnail item, the rotation as irot/imir, an
// EXIF block), PNG files with an eXIf chunk, and camera raw files of the common layouts holding
// JPEG previews where those cameras keep them. Independent of the program's own readers.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <cstdint>

namespace tarsel::test {

// `stored` is the picture as the sensor lays it out; `orientation` (EXIF numbering, 1..8) says how it
// is to be turned to show upright.
struct HeicSpec {
  int orientation = 1;         // written as the file's irot/imir properties
  bool exifOrientation = true; // an EXIF block repeating the orientation, as phones write it
  int thumbnailBox = 320;      // the thumbnail item fits this square; 0: none
  int quality = 70;
};
QByteArray MakeHeic(const QImage& stored, const HeicSpec& spec = HeicSpec());

// A PNG file of `image` (with its alpha channel when it has one) and, when `exifOrientation` is 1..8,
// an eXIf chunk holding that orientation before the picture data.
QByteArray MakePng(const QImage& image, int exifOrientation = 0);

enum class RawLayout { kDng, kCr2, kNef, kArw, kRw2, kRaf, kCr3 };

struct RawSpec {
  RawLayout layout = RawLayout::kDng;
  QImage preview;     // the large preview, as stored
  QImage thumbnail;   // a small one (may be null)
  int orientation = 1;
};

struct RawFile {
  QByteArray bytes;
  // Where the large preview's JPEG starts, and where the file stores that position (a 32-bit field in
  // the file's own byte order), for damaging it.
  uint32_t previewOffset = 0;
  uint32_t previewOffsetField = 0;
  bool bigEndian = false;
};
RawFile MakeRaw(const RawSpec& spec);

// The file's extension for a layout (".dng", ".CR2", ...), as the cameras name their files.
const char* RawExtension(RawLayout layout);

// A JPEG stream of `image` (Qt's encoder), optionally with an EXIF block holding `orientation`.
QByteArray JpegOf(const QImage& image, int orientation = 0, int quality = 85);

}  // namespace tarsel::test
