#pragma once
// Window-manager hints of the program's fixed, borderless main window.

#include <cstdint>

class QWidget;

namespace tarsel {

// The _MOTIF_WM_HINTS property as window managers read it: five 32-bit words.
struct MotifWmHints {
  std::uint32_t flags = 0;
  std::uint32_t functions = 0;
  std::uint32_t decorations = 0;
  std::int32_t inputMode = 0;
  std::uint32_t status = 0;
};

inline constexpr std::uint32_t kMwmHintsFunctions = 1u << 0;
inline constexpr std::uint32_t kMwmHintsDecorations = 1u << 1;
inline constexpr std::uint32_t kMwmFuncAll = 1u << 0;
inline constexpr std::uint32_t kMwmFuncResize = 1u << 1;
inline constexpr std::uint32_t kMwmFuncMove = 1u << 2;
inline constexpr std::uint32_t kMwmFuncMinimize = 1u << 3;
inline constexpr std::uint32_t kMwmFuncMaximize = 1u << 4;
inline constexpr std::uint32_t kMwmFuncClose = 1u << 5;

// A frame that moves, minimises and closes but neither resizes nor maximises, with no decoration
// drawn by the window manager.
MotifWmHints FixedFrameMotifHints();

// Puts those hints on `window`'s native window when the program runs on X11 (the toolkit's own
// hints always allow resizing). False where there is no such property to set.
bool ApplyFixedFrameHints(QWidget* window);

}  // namespace tarsel
