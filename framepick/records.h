#pragma once
// The caller's stream records filled from what the media detector found.

#include "framepick/framepick.h"
#include "framepick/media_file.h"

namespace framepick {

// Clears the record and fills it from the facts, valid set.
void FillVideo(const VideoFacts& facts, VideoStreamInfo* record);
void FillAudio(const AudioFacts& facts, AudioStreamInfo* record);

}  // namespace framepick
