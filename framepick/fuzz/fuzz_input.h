#pragma once
// Layout of a fuzz input: one control byte, then the file's contents.
//   bits 0-1: the file's extension (.avi, .asf, .mp4, .AVI)
//   bit 2:    also run the key-frame search
//   bits 3-7: the frame number asked for
#include <cstdint>

namespace framepick_fuzz {

inline const char* const kExtensions[] = {".avi", ".asf", ".mp4", ".AVI"};

inline std::uint8_t ControlByte(int extension, bool keyFrame, int frame) {
  return static_cast<std::uint8_t>((extension & 3) | (keyFrame ? 4 : 0) | (frame & 31) << 3);
}

}  // namespace framepick_fuzz
