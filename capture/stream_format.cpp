/*
 * Translates a stream format to row numbers of the size and colour tables and back, and words it
 * for display. A lookup's -1 can go straight into ApplyFormatRows, which then leaves that part of
 * its copy alone.
 */
#include "capture/stream_format.h"

namespace tarsel {

int SizeRowOf(const StreamFormat& format) {
  for (int i = 0; i < kSizeRows; ++i)
    if (kSizeTable[i].width == format.width && kSizeTable[i].height == format.height) return i;
  return -1;
}

// The subtype is not compared, so a format marked Other still finds its row when the three fields
// match.
int ColourRowOf(const StreamFormat& format) {
  for (int i = 0; i < kColourRows; ++i) {
    const ColourRow& row = kColourTable[i];
    if (row.planes == format.planes && row.bitCount == format.bitCount && row.compression == format.compression)
      return i;
  }
  return -1;
}

StreamFormat ApplyFormatRows(StreamFormat format, int colourRow, int sizeRow) {
  // Size goes first because the image size below uses it: RGB 24 at 320 x 240 gives 24 x 1 x 240 x
  // 320 / 8 = 230400 bytes.
  if (sizeRow >= 0 && sizeRow < kSizeRows) {
    format.width = kSizeTable[sizeRow].width;
    format.height = kSizeTable[sizeRow].height;
  }
  if (colourRow >= 0 && colourRow < kColourRows) {
    const ColourRow& row = kColourTable[colourRow];
    // Picked by row number, not read from the row, so I420 must stay row 0 of kColourTable.
    format.subtype = colourRow == 0 ? VideoSubtype::I420 : VideoSubtype::RGB24;
    format.planes = row.planes;
    format.bitCount = row.bitCount;
    format.compression = row.compression;
    // Computed in 64 bits and narrowed, so a large size cannot overflow on the way.
    const int64_t bytes = int64_t{format.bitCount} * format.planes * format.height * format.width / 8;
    format.imageSize = static_cast<int32_t>(bytes);
  }
  return format;
}

QString DescribeFormat(const StreamFormat& format) {
  QString name;
  // Without a default, a subtype lacking a case leaves the name empty.
  switch (format.subtype) {
    case VideoSubtype::I420: name = QStringLiteral("I420"); break;
    case VideoSubtype::RGB24: name = QStringLiteral("RGB 24"); break;
    case VideoSubtype::YUY2: name = QStringLiteral("YUY2"); break;
    case VideoSubtype::MJPG: name = QStringLiteral("MJPG"); break;
    case VideoSubtype::Other: name = QStringLiteral("other"); break;
  }
  return QStringLiteral("%1x%2 %3").arg(format.width).arg(format.height).arg(name);
}

}  // namespace tarsel
