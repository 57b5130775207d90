#pragma once
// EXIF blocks written byte by byte, independently of the program's own EXIF code: correct ones for
// every orientation and damaged ones (values out of range, duplicated tags, directories that claim
// more than the block holds). Also the upright asymmetric picture the orientation tests turn.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <cstdint>
#include <vector>

namespace tarsel::test {

struct TiffEntry {
  uint16_t tag;
  uint16_t type;   // 3 SHORT, 4 LONG
  uint32_t count;
  uint32_t value;  // SHORT values sit in the first two bytes of the value field
};

struct ExifLayout {
  bool motorola = false;               // big-endian ("MM") instead of "II"
  std::vector<TiffEntry> ifd0;
  std::vector<TiffEntry> exifIfd;      // when not empty, IFD0 gets a pointer to it
  int ifd0CountOverride = -1;          // a directory entry count that lies
  int64_t ifd0OffsetOverride = -1;     // a first-directory offset that lies
};

// The APP1 payload: "Exif\0\0" and the TIFF structure.
QByteArray MakeExifPayload(const ExifLayout& layout);
// Only an orientation entry.
QByteArray OrientationPayload(int orientation, bool motorola = false);
// `jpeg` with an APP1 segment of `payload` right after its start marker; `lengthOverride` (when not
// -1) is written as the segment's length field instead of the true one.
QByteArray InsertApp1(const QByteArray& jpeg, const QByteArray& payload, int lengthOverride = -1);

// A picture whose four quarters have four colours (top left red, top right green, bottom left blue,
// bottom right yellow): every turn and every mirror of it differs.
inline const QColor kQuarterColors[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};
// The same layout in darker colours, for a second picture that must be told from the first.
inline const QColor kDarkQuarterColors[4] = {QColor(120, 0, 0), QColor(0, 120, 0), QColor(0, 0, 120),
                                             QColor(120, 120, 0)};
QImage QuarterImage(int width, int height, const QColor (&colors)[4] = kQuarterColors);
// The quarter colours found at the centres of the quarters of `image` (TL, TR, BL, BR).
std::vector<QColor> QuarterColors(const QImage& image);
// Whether two colours are within `tolerance` on every channel (JPEG keeps flat areas close).
bool Near(const QColor& a, const QColor& b, int tolerance = 40);

// The rows a camera stores for an upright picture together with `orientation`, made with Qt's own
// turns and mirrors from the tag's definition (row 0 and column 0 of the stored picture are the
// shown picture's ...): 1 top/left, 2 top/right, 3 bottom/right, 4 bottom/left, 5 left/top,
// 6 right/top, 7 right/bottom, 8 left/bottom.
QImage StoredForOrientation(const QImage& upright, int orientation);

}  // namespace tarsel::test
