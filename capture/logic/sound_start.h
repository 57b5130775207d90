#pragma once
// Where a recording's sound begins. The AVI places sample 0 at the moment of frame 0, so the sound
// must start at the first recorded frame's capture time. The recording valves open on the GUI
// thread, but under load the first frame past the video valve can be one the camera took tens of
// milliseconds before the valves opened, while the first sound past the audio valve is newer. The
// sound that went by the closed valve is kept for a moment so the file's sound can start early
// enough. No GStreamer here: the engine hands in times and sample counts.

#include <cstdint>
#include <vector>

namespace tarsel {

// A buffer of sound: the capture time of its first sample and its length in samples.
struct SoundSpan {
  uint64_t ptsNs = 0;
  int64_t samples = 0;
};

// How long sound that went by the closed valve is kept for the start.
inline constexpr uint64_t kHeldSoundNs = 1'000'000'000;
// Silence in front of the sound is never made longer than this: a microphone that starts later than
// that has no sound worth aligning.
inline constexpr uint64_t kMaxLeadingSilenceNs = 60'000'000'000;

// The file's first sound, made of (in this order) `silence` samples of silence, the last `fromHeld`
// of the held buffers, and the first buffer past the valve, with `cut` samples taken off the front
// of all that. `drop`: the first buffer ends before the start, so nothing of it goes into the file
// (the next buffer is looked at instead).
struct SoundStart {
  int64_t silence = 0;
  std::size_t fromHeld = 0;
  int64_t cut = 0;
  bool drop = false;
  bool operator==(const SoundStart&) const = default;
};

// The plan for the file's sound to start at `startNs` (the first recorded frame's capture time),
// given the first buffer past the valve and the buffers held before it (oldest first, the newest
// just before `first`). Only held buffers that follow each other without a gap to `first` are used;
// where they do not reach back to the start, silence fills in.
SoundStart PlanSoundStart(const std::vector<SoundSpan>& held, SoundSpan first, uint64_t startNs, int rate);

// Drops the oldest held buffers while the newest still reaches kHeldSoundNs past the second
// oldest: the buffers left cover at least the last kHeldSoundNs. Returns how many to drop.
std::size_t HeldSoundToDrop(const std::vector<SoundSpan>& held, int rate);

}  // namespace tarsel
