#pragma once
#include <QStringList>
#include <optional>
#include <string>

namespace tarsel {

// The show-splash flag of the command line: true only for a plain new start, that is no file
// argument and none of the shell flags p, pt, dde, Automation, Embedding, Register (Regserver),
// Unregister (Unregserver) written with "/" or "-". `args` excludes the program name.
bool ShowSplashFromCommandLine(const QStringList& args);

// What the terminal is to print, and the status to exit with, before any window opens.
struct TerminalAnswer {
  std::string text;
  int exitCode = 0;
};
// The answer to a command line that asks a question: "--help" or "-h" gives the usage, "--version"
// the program's name and version, both with status 0; the first such option wins. std::nullopt for
// every other command line, which starts the program. `args` excludes the program name.
std::optional<TerminalAnswer> TerminalAnswerForCommandLine(const QStringList& args);

}  // namespace tarsel
