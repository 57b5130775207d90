#pragma once

#include <QString>

namespace tarsel {

// A capture format: colour space as GStreamer names it ("I420", "BGR" for 24-bit RGB, "YUY2"),
// size in pixels and frame rate in frames per second (0: the device's own rate).
struct StreamFormat {
  QString colourSpace;
  int width = 0;
  int height = 0;
  double frameRate = 0.0;
  bool operator==(const StreamFormat&) const = default;
};

}  // namespace tarsel
