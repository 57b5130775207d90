#pragma once
// Free space on the file system that holds a file or folder, for the recording's disk watch.

#include <QString>
#include <cstdint>
#include <optional>

namespace tarsel {

// Megabytes available to this user (not counting blocks reserved for root) on the file system that
// holds `path`: the folder itself when `path` is an existing folder, otherwise the folder the file
// `path` is (or would be) in. nullopt when that folder does not exist or the system cannot say.
std::optional<int32_t> FreeMegabytes(const QString& path);

// availableBlocks x blockSize bytes in whole megabytes (shifted right by 20), at most INT32_MAX.
int32_t MegabytesOf(uint64_t availableBlocks, uint64_t blockSize);

}  // namespace tarsel
