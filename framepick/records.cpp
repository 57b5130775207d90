/*
 * Copies detector facts into the caller's fixed-layout records, clearing each record first so that
 * no stale bytes remain, then marking it valid.
 */
#include "framepick/records.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace framepick {

void FillVideo(const VideoFacts& facts, VideoStreamInfo* record) {
  std::memset(record, 0, sizeof *record);
  record->valid = 1;
  record->width = facts.width;
  record->height = facts.height;
  // The fact is 64 bits wide and the field 32, so larger rates stop at INT32_MAX instead of
  // wrapping to a negative number.
  record->bytesPerSecond = static_cast<std::int32_t>(std::min<std::int64_t>(facts.bytesPerSecond, INT32_MAX));
  record->frameCount = facts.frameCount;
  record->bitsPerPixel = facts.bitsPerPixel;
  record->lengthSeconds = facts.lengthSeconds;
  record->frameRate = facts.frameRate;
}

void FillAudio(const AudioFacts& facts, AudioStreamInfo* record) {
  std::memset(record, 0, sizeof *record);
  record->valid = 1;
  record->formatTag = facts.formatTag;
  record->channels = facts.channels;
  record->samplesPerSecond = facts.samplesPerSecond;
  record->avgBytesPerSecond = facts.avgBytesPerSecond;
  record->blockAlign = facts.blockAlign;
  record->bitsPerSample = facts.bitsPerSample;
}

}  // namespace framepick
