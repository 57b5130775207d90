#pragma once
// The About window: the splash bitmap with its notice, brand line and web link.

namespace tarsel {

// Sets the enable switch (the command line's show-splash flag); a disabled window never opens.
void EnableAboutWindow(bool enable);
bool IsAboutWindowEnabled();

}  // namespace tarsel
