#pragma once
// The detail test of the key-frame search: a sampled variance check telling a flat fade from a scene.

#include <cstddef>
#include <cstdint>

namespace framepick {

// True when the packed DIB has detail by threshold (see Framepick_HasDetail in framepick.h for the
// sampling and the depths examined). Draws 110 values from rand(); never seeds it.
bool HasDetail(const std::uint8_t* dib, std::size_t bytes, int threshold);

}  // namespace framepick
