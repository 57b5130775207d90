#include "app/about_window.h"

namespace tarsel {
namespace {
bool g_aboutEnabled = true;
}

void EnableAboutWindow(bool enable) { g_aboutEnabled = enable; }
bool IsAboutWindowEnabled() { return g_aboutEnabled; }

}  // namespace tarsel
