#pragma once
#include <QStringList>

namespace tarsel {

// The show-splash flag of the command line: true only for a plain new start, that is no file
// argument and none of the shell flags p, pt, dde, Automation, Embedding, Register (Regserver),
// Unregister (Unregserver) written with "/" or "-". `args` excludes the program name.
bool ShowSplashFromCommandLine(const QStringList& args);

}  // namespace tarsel
