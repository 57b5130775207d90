#pragma once
// Opening a file or web address with the desktop's associated program.

#include <QString>
#include <functional>

namespace tarsel {

// Hands `pathOrUrl` to the desktop's opener: an absolute local path as a file, anything with a
// scheme as a URL. True when the opener accepted it.
bool OpenWithDesktop(const QString& pathOrUrl);

// Answers OpenWithDesktop instead of the desktop (tests); an empty handler restores the desktop.
void SetDesktopOpenerForTesting(std::function<bool(const QString& pathOrUrl)> handler);

}  // namespace tarsel
