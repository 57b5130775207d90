#pragma once
// The two lists of the video format page and how they map onto a capture format. Plain functions.

#include "capture/logic/stream_format.h"

namespace tarsel {

struct SizeRow {
  const char* name;
  int width;
  int height;
};
struct ColourRow {
  const char* name;
  const char* colourSpace;  // as the engine names it
};

inline constexpr SizeRow kSizeTable[] = {{"160 x 120", 160, 120}, {"320 x 240", 320, 240}, {"640 x 480", 640, 480}};
// "RGB 24" is 24-bit RGB stored blue first, which the engine calls BGR.
inline constexpr ColourRow kColourTable[] = {{"I420", "I420"}, {"RGB 24", "BGR"}};
inline constexpr int kSizeRows = 3;
inline constexpr int kColourRows = 2;

// The size row whose width and height equal the format's exactly; -1 when none does.
int SizeRowOf(const StreamFormat& format);
// The colour row of the format's colour space; -1 when it is none of the table's.
int ColourRowOf(const StreamFormat& format);
// The colour row the format page opens with: the format's own row, or row 0 ("I420") when its
// colour space is none of the table's (YUY2, motion JPEG), so confirming the page switches it to I420.
int ShownColourRowOf(const StreamFormat& format);

// The format after the page's OK with these rows chosen (-1: nothing chosen, that part stays): a size
// row sets width and height, a colour row the colour space. The frame rate always stays.
StreamFormat ApplyFormatRows(StreamFormat format, int colourRow, int sizeRow);

}  // namespace tarsel
