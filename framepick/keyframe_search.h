#pragma once
// The key-frame search: from the start of a clip, the first picture with detail, one second at a time,
// refined by looking half and three quarters of a second back.

#include "framepick/dib.h"

namespace framepick {

class FrameGrabber {
 public:
  virtual ~FrameGrabber() = default;
  // The picture of frame number frame; false when it cannot be had.
  virtual bool Grab(int frame, Dib& picture) = 0;
  // The last grab gave the stream's last picture (every later frame number gives it again).
  virtual bool PastLastPicture() const { return false; }
};

struct KeyFrameRequest {
  // Not positive when the file's header gives no usable length (missing, or absurd: a file whose
  // sizes were never written); the search then goes by the pictures it can decode, up to the last.
  int frameCount = 0;
  double frameRate = 0.0;
  int threshold = 30;
  int maxSteps = 10;
};

// Runs the search; picture receives the chosen picture and frameOut (when given) its frame number,
// updated as the search goes. False when a needed grab fails.
bool SearchKeyFrame(FrameGrabber& grabber, const KeyFrameRequest& request, int* frameOut, Dib& picture);

}  // namespace framepick
