/*
 * Translates between a capture format and row numbers in the two tables, by linear search one way
 * and bounds-checked lookup the other.
 */
#include "capture/logic/format_table.h"

#include <algorithm>

namespace tarsel {

int SizeRowOf(const StreamFormat& format) {
  for (int i = 0; i < kSizeRows; ++i)
    if (kSizeTable[i].width == format.width && kSizeTable[i].height == format.height) return i;
  return -1;
}

int ColourRowOf(const StreamFormat& format) {
  for (int i = 0; i < kColourRows; ++i)
    if (format.colourSpace == QLatin1String(kColourTable[i].colourSpace)) return i;
  return -1;
}

int ShownColourRowOf(const StreamFormat& format) { return std::max(ColourRowOf(format), 0); }

StreamFormat ApplyFormatRows(StreamFormat format, int colourRow, int sizeRow) {
  // Any row outside the table, not just -1, leaves width and height alone; row 1 gives 320 x 240.
  if (sizeRow >= 0 && sizeRow < kSizeRows) {
    format.width = kSizeTable[sizeRow].width;
    format.height = kSizeTable[sizeRow].height;
  }
  if (colourRow >= 0 && colourRow < kColourRows) format.colourSpace = QString::fromLatin1(kColourTable[colourRow].colourSpace);
  return format;
}

}  // namespace tarsel
