#pragma once
// The capture formats a video device offers: pixel formats, frame sizes (a list, or a stepwise range)
// and frame rates (a list, or a range), read from the driver's enumeration or from the caps GStreamer
// reports for the device. The engine checks a requested format against them before applying it.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include <gst/gst.h>

namespace tarsel {

class V4l2Io;

// A frame rate in frames per second as a fraction (30000/1001 for NTSC rates).
struct FrameRate {
  uint32_t numerator = 0;
  uint32_t denominator = 1;
  double fps() const { return denominator ? double(numerator) / denominator : 0.0; }
  bool operator==(const FrameRate&) const = default;  // reduced fractions compare exactly
};

struct FrameRates {
  std::vector<FrameRate> list;       // discrete rates, as the device lists them
  std::optional<FrameRate> min, max; // a continuous or stepwise range instead of a list
  bool unknown() const { return list.empty() && !min; }
};

// One frame size (minimum equals maximum) or a stepwise range of sizes.
struct FrameSizes {
  uint32_t minWidth = 0, maxWidth = 0, stepWidth = 1;
  uint32_t minHeight = 0, maxHeight = 0, stepHeight = 1;
  FrameRates rates;  // for a range: the rates at its largest size
  bool discrete() const { return minWidth == maxWidth && minHeight == maxHeight; }
  bool Contains(uint32_t width, uint32_t height) const;
};

struct PixelFormat {
  // GStreamer's name for the format ("I420", "YUY2", "BGR", ...); "MJPG" for motion JPEG; the
  // four characters of the V4L2 code for formats GStreamer has no name for.
  QString name;
  uint32_t fourcc = 0;  // the V4L2 code; 0 when read from caps
  QString description;  // the driver's description; empty from caps
  std::vector<FrameSizes> sizes;
};
using DeviceFormats = std::vector<PixelFormat>;

// Enumerates the device's capture formats with VIDIOC_ENUM_FMT, VIDIOC_ENUM_FRAMESIZES and
// VIDIOC_ENUM_FRAMEINTERVALS (intervals turned into rates). Stops a list at the first error;
// an unreadable device gives an empty list.
DeviceFormats EnumerateV4l2Formats(V4l2Io& device);

// The same from caps: video/x-raw structures give their format(s), image/jpeg gives "MJPG"; int and
// int-range sizes, fraction, fraction-list and fraction-range rates. Other structures are skipped.
DeviceFormats FormatsFromCaps(const GstCaps* caps);

// The formats of a GStreamer device, from the caps it reports.
DeviceFormats FormatsOfDevice(GstDevice* device);

// GStreamer's name of a V4L2 pixel format code (YU12 -> "I420", YUYV -> "YUY2", MJPG -> "MJPG", ...).
QString FormatNameOfFourcc(uint32_t fourcc);

// True when the device offers `format` (names compare ignoring case) at width x height and, when
// given, at `rate` (rates compare as fractions; a format with unknown rates accepts any rate).
bool SupportsFormat(const DeviceFormats& formats, const QString& format, uint32_t width, uint32_t height,
                    std::optional<FrameRate> rate = std::nullopt);

// Reduces a fraction; a zero denominator gives 0/1.
FrameRate MakeFrameRate(uint64_t numerator, uint64_t denominator);

}  // namespace tarsel
