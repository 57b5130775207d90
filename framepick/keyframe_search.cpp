#include "framepick/keyframe_search.h"

#include <algorithm>
#include <cmath>

#include "framepick/detail.h"

namespace framepick {
namespace {

bool Detailed(const Dib& picture, int threshold) { return HasDetail(picture.data(), picture.size(), threshold); }

}  // namespace

bool SearchKeyFrame(FrameGrabber& grabber, const KeyFrameRequest& request, int* frameOut, Dib& picture) {
  // Without a length from the header the end of the stream says where the clip ends.
  const bool countKnown = request.frameCount > 0;
  // One second in whole frames. A rate below one frame per second would never move the position:
  // step at least one frame so the search always advances.
  const double truncated = std::trunc(request.frameRate);
  const int step = truncated >= 1.0 ? static_cast<int>(std::min(truncated, 1e9)) : 1;
  long long position = 0;
  int steps = 0;
  for (;;) {
    Dib grabbed;
    if (!grabber.Grab(static_cast<int>(position), grabbed)) return false;
    if (frameOut) *frameOut = static_cast<int>(position);
    picture = std::move(grabbed);
    if (!Detailed(picture, request.threshold)) {
      if (steps > request.maxSteps) return true;
      ++steps;
      position += step;
      if (countKnown ? position < request.frameCount : !grabber.PastLastPicture()) continue;
      return true;
    }
    if (position == 0) return true;

    // Detail here: look back for where the detailed part begins.
    const int halfBack = static_cast<int>(std::max<long long>(0, position - step / 2));
    Dib earlier;
    if (!grabber.Grab(halfBack, earlier) || !Detailed(earlier, request.threshold)) return true;
    if (frameOut) *frameOut = halfBack;
    picture = std::move(earlier);
    const int threeQuartersBack = static_cast<int>(std::max<long long>(0, position - (3LL * step) / 4));
    Dib earliest;
    if (grabber.Grab(threeQuartersBack, earliest) && Detailed(earliest, request.threshold)) {
      if (frameOut) *frameOut = threeQuartersBack;
      picture = std::move(earliest);
    }
    return true;
  }
}

}  // namespace framepick
