#pragma once
// Which family of the operating system's device interfaces the program talks to. Linux answers the
// NT family; the 98/Me branches stay reachable through a fake answer in tests.

namespace tarsel {

inline constexpr int kPlatformWin32s = 0;
inline constexpr int kPlatformWin9x = 1;
inline constexpr int kPlatformNT = 2;

// Read afresh on every call; kPlatformNT unless a test set another answer.
int PlatformFamilyId();
void SetPlatformFamilyForTesting(int id);  // negative restores the real answer

}  // namespace tarsel
