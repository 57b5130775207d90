#pragma once
// The EXIF orientation tag (1..8): how the rows of a stored picture are to be turned and mirrored so
// that it shows upright. Cameras store a portrait picture in landscape rows and set the tag instead
// of turning the pixels.

#include <QByteArray>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarsel {

class COXDIB;

// "As stored": no orientation tag, or one that cannot be trusted.
inline constexpr int kOrientationAsStored = 1;

// The orientation tags of the picture's own directory (IFD0) found in one EXIF segment (the APP1
// payload that begins with "Exif\0\0"). Every entry, value and offset is read only within `size`.
struct ExifOrientationEntries {
  bool readable = false;  // the block is EXIF and its first directory lies wholly inside it
  int count = 0;          // orientation entries found in that directory
  int value = 0;          // the first one's value when it is a single SHORT; 0 otherwise
};
ExifOrientationEntries ReadExifOrientationEntries(const uint8_t* payload, size_t size);

// The orientation the picture should be shown in, taken from every EXIF segment `payloads` points to
// (in file order). A single orientation entry with a value of 1..8 counts; anything else (no tag, a
// value outside 1..8, the tag given twice, in one block or in two, a block whose sizes or offsets
// point outside itself) gives kOrientationAsStored.
int ResolveExifOrientation(const ExifOrientationEntries* blocks, size_t count);

// Whether the tag turns the picture by a quarter (5..8): its shown width is its stored height.
inline bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }
// The size of a stored picture as shown; also turns a shown size back into the stored one.
inline QSize OrientedSize(const QSize& size, int orientation) {
  return OrientationSwapsSides(orientation) ? size.transposed() : size;
}

// A copy of the EXIF segment `segment` whose pixel width and height entries (where present and
// readable) say `size`; everything else, the orientation tag and the thumbnail among it, kept byte for
// byte. The segment unchanged when those entries cannot be found.
std::vector<uint8_t> ExifWithPixelDimensions(const std::vector<uint8_t>& segment, const QSize& size);

// Turns and mirrors the pixels of a 24-bit picture so that a picture stored with `orientation` shows
// upright. True and unchanged for 1 and for tags outside 1..8; false (unchanged) when the picture is
// not 24 bits per pixel or memory runs out.
bool OrientDib(COXDIB& dib, int orientation);

}  // namespace tarsel
