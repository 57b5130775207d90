#pragma once
// The key frame of an ".asf" file: the pictures every half second from the start until one has
// detail; when that search gives no picture, the pictures in order from the start until one has.

#include "framepick/dib.h"
#include "framepick/framepick.h"
#include "framepick/media_file.h"

namespace framepick {

// True for a path whose part after its last dot is "asf" in any case.
bool IsAsfPath(const char* path);

// The fallback on its own: the pictures in order from the start, the first with detail or the last
// within the clip's length. `video` (when given) is filled as the graph of the platform's player reports
// the stream: length in whole seconds, no frame rate, no frame count.
bool AsfSequentialSearch(const char* path, VideoStreamInfo* video, MediaFile::Clock::time_point deadline,
                         Dib& picture);

// Both searches share `deadline`: the work stops when it has passed, whichever search runs then.
// False when neither search gave a picture.
bool AsfKeyFrame(const char* path, VideoStreamInfo* video, AudioStreamInfo* audio,
                 MediaFile::Clock::time_point deadline, Dib& picture);

}  // namespace framepick
