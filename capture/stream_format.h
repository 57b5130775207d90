#pragma once
// The capture format the camera streams in, as the format page shows and edits it, and the rules by
// which the page's two lists map onto it. Plain data and functions, no Qt widgets.

#include <QString>
#include <cstdint>

namespace tarsel {

enum class VideoSubtype { Other, I420, RGB24, YUY2, MJPG };

// The video header of a capture format. Fields the page does not edit (frame time, format details the
// device reported) travel with it unchanged.
struct StreamFormat {
  VideoSubtype subtype = VideoSubtype::Other;
  int32_t width = 0;
  int32_t height = 0;
  int32_t planes = 1;
  int32_t bitCount = 0;
  uint32_t compression = 0;  // four characters, first in the low byte; 0 = uncompressed RGB
  int32_t imageSize = 0;
  int64_t frameTime100ns = 0;  // 0 = the device's default rate
  bool operator==(const StreamFormat&) const = default;
};

inline constexpr uint32_t kFourccIYUV = 0x56555949;

struct SizeRow {
  const char* name;
  int32_t width;
  int32_t height;
};
struct ColourRow {
  const char* name;
  VideoSubtype subtype;
  int32_t planes;
  int32_t bitCount;
  uint32_t compression;
};

inline constexpr SizeRow kSizeTable[] = {{"160 x 120", 160, 120}, {"320 x 240", 320, 240}, {"640 x 480", 640, 480}};
inline constexpr ColourRow kColourTable[] = {{"I420", VideoSubtype::I420, 1, 12, kFourccIYUV},
                                             {"RGB 24", VideoSubtype::RGB24, 1, 24, 0}};
inline constexpr int kSizeRows = 3;
inline constexpr int kColourRows = 2;

// The size row whose width and height equal the format's exactly; -1 when none does.
int SizeRowOf(const StreamFormat& format);
// The colour row whose planes, bits and compression all equal the format's; -1 when none does.
int ColourRowOf(const StreamFormat& format);

// The format after the page's OK with these rows chosen (-1 = nothing chosen): a chosen size sets
// width and height, a chosen colour sets subtype, planes, bits and compression, and then the image size
// is recomputed as bits x planes x height x width / 8. With no colour chosen the colour fields and the
// image size stay as the device reported them.
StreamFormat ApplyFormatRows(StreamFormat format, int colourRow, int sizeRow);

// A short text for status lines and tests ("640x480 I420").
QString DescribeFormat(const StreamFormat& format);

}  // namespace tarsel
