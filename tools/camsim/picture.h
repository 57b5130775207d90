#pragma once
// What the simulated camera sees and hears: a picture with a moving ball over colour bars, a white
// frame at each whole second in flash mode, a quiet tone or a beep at each whole second for the
// microphone, and the MJPEG encoding a webcam does in hardware. Plain C++, no GStreamer.

#include <cstdint>
#include <vector>

namespace tarsel::camsim {

enum class PixelFormat { kI420, kBGR, kYUY2 };

// Where the planes of one raw frame lie in its buffer (GStreamer's layout: BGR and YUY2 rows padded
// to 4 bytes, I420 chroma planes at half size).
struct FrameLayout {
  PixelFormat format = PixelFormat::kI420;
  int width = 0;
  int height = 0;
  int stride[3] = {0, 0, 0};
  std::size_t offset[3] = {0, 0, 0};
  std::size_t size = 0;
};

// The layout GStreamer uses for `format` at that size; width and height must be even and positive.
FrameLayout LayoutFor(PixelFormat format, int width, int height);

// Picture adjustments from the camera's controls, each at its neutral value by default.
struct PictureAdjust {
  int brightness = 0;    // added to the luma, -64..64
  int contrast = 32;     // luma scale in 32nds around mid grey
  int saturation = 32;   // chroma scale in 32nds
};

// Paints the picture at running time `timeNs` into `data` (layout.size bytes). A flash frame is
// white all over; any other frame shows colour bars with a ball whose place follows the time.
void PaintFrame(const FrameLayout& layout, std::uint8_t* data, std::uint64_t timeNs, bool flash,
                const PictureAdjust& adjust = {});

// Whether the frame captured at `timeNs` is the first one at or after a whole second of running
// time, given that the frame before it was captured at `previousNs` (negative: no frame before).
// On a frame grid exactly one frame per second is a flash frame.
bool IsFlashFrame(std::int64_t timeNs, std::int64_t previousNs);

// Length of the microphone's beep in flash mode.
inline constexpr int kBeepMs = 100;

// Sample `index` (counted from running time 0 at `rate` samples per second) of the microphone:
// with `beep`, a loud 1 kHz tone during the first kBeepMs of every second and silence otherwise;
// without, a quiet 440 Hz tone.
std::int16_t MicrophoneSample(std::int64_t index, int rate, bool beep);

// Encodes an I420 frame (tightly packed planes, width and height multiples of 16) as a baseline
// JPEG the way a webcam's MJPEG stream carries it. Empty on failure.
std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* i420, int width, int height, int quality = 80);

}  // namespace tarsel::camsim
