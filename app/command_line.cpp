/*
 * Reads the start-up arguments for two separate answers: whether the splash may show, and whether
 * the terminal gets a text instead of a window. Each function walks the arguments in order and
 * returns at the first one that decides; neither depends on the other having run.
 */
#include "app/command_line.h"

#include "app/version.h"

namespace tarsel {

bool ShowSplashFromCommandLine(const QStringList& args) {
  static const QStringList kShellFlags = {
      QStringLiteral("p"),        QStringLiteral("pt"),         QStringLiteral("dde"),
      QStringLiteral("Automation"), QStringLiteral("Embedding"), QStringLiteral("Register"),
      QStringLiteral("Regserver"), QStringLiteral("Unregister"), QStringLiteral("Unregserver")};
  for (const QString& arg : args) {
    if (arg.startsWith('/') || arg.startsWith('-')) {
      // Only the first character is cut off, and the rest must equal a whole entry in any case:
      // "/PT" becomes "PT" and suppresses the splash, while "--pt" becomes "-pt" and is passed
      // over.
      if (kShellFlags.contains(arg.mid(1), Qt::CaseInsensitive)) return false;
      continue;  // other flags are the toolkit's or unknown: no effect on the splash
    }
    return false;  // a file argument
  }
  return true;
}

std::optional<TerminalAnswer> TerminalAnswerForCommandLine(const QStringList& args) {
  for (const QString& arg : args) {
    // Matched whole and case-sensitively; other arguments before it are skipped.
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      return TerminalAnswer{
          "Usage: tarsel [--help | --version]\n"
          "Manages a dual-mode USB camera. Plugged in as a disk, its folders and your album show as\n"
          "thumbnails; plugged in as a webcam, it is previewed, snapped and recorded.\n"
          "\n"
          "  -h, --help     show this help and exit\n"
          "      --version  show the version and exit\n"
          "\n"
          "The camera's settings (Tarsel.INI, USB_CAM.INI, PC Camera.ini) and a translation table\n"
          "(translate.txt) are read from ~/.config/tarsel/ and /etc/tarsel/ before the program folder;\n"
          "the album is kept in ~/.local/share/tarsel/WorkTemp. See man tarsel.\n",
          0};
    }
    if (arg == QLatin1String("--version")) {
      return TerminalAnswer{"Tarsel " + std::to_string(kVersionMajor) + '.' + std::to_string(kVersionMinor) + '.' +
                                std::to_string(kVersionPatch) + '\n',
                            0};
    }
  }
  return std::nullopt;
}

}  // namespace tarsel
