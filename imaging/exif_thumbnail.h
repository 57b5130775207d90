#pragma once
// The small picture a camera embeds in its JPEG files (the EXIF thumbnail, typically 160 x 120),
// read with libexif. Making a grid thumbnail from it spares decoding the whole picture.

#include <QByteArray>
#include <QSize>
#include <cstddef>
#include <cstdint>

namespace tarsel {

struct EmbeddedThumbnail {
  bool present = false;     // the file has an EXIF block holding a JPEG thumbnail
  QByteArray jpeg;          // the thumbnail's JPEG stream
  int orientation = 1;      // the main picture's orientation tag (1 when absent)
  int thumbOrientation = 0; // the thumbnail's own orientation tag (0 when absent: it follows the picture)
};

// Reads the EXIF block of a JPEG file held in memory (only the APP1 segment before the first scan
// is looked at). Nothing present when the file has none or it does not parse.
EmbeddedThumbnail ReadEmbeddedThumbnail(const uint8_t* data, size_t size);
// The same from an EXIF segment's payload alone (the bytes after the APP1 length, "Exif\0\0" first).
EmbeddedThumbnail ReadEmbeddedThumbnailFromExif(const uint8_t* payload, size_t size);

// The size the JPEG header of `data` declares; an empty size when it does not read.
QSize JpegDeclaredSize(const uint8_t* data, size_t size);

// Whether a thumbnail of size `thumb` may stand for the picture: at least `target` in both
// directions, the picture's proportions within one pixel (a letterboxed thumbnail is refused) and no
// orientation of its own that differs from the picture's.
bool EmbeddedThumbnailFits(const QSize& picture, int orientation, const QSize& thumb, int thumbOrientation,
                           const QSize& target);

// A copy of the JPEG file `jpeg` with an EXIF block holding the picture's orientation and the
// thumbnail `thumbJpeg` (with its own orientation tag unless `thumbOrientation` is 0), inserted right
// after the start marker. An empty result when it cannot be built. The card generator and the tests
// write camera-like files with it.
QByteArray AddExifThumbnail(const QByteArray& jpeg, const QByteArray& thumbJpeg, int orientation = 1,
                            int thumbOrientation = 0);

}  // namespace tarsel
