#include "app/command_line.h"

namespace tarsel {

bool ShowSplashFromCommandLine(const QStringList& args) {
  static const QStringList kShellFlags = {
      QStringLiteral("p"),        QStringLiteral("pt"),         QStringLiteral("dde"),
      QStringLiteral("Automation"), QStringLiteral("Embedding"), QStringLiteral("Register"),
      QStringLiteral("Regserver"), QStringLiteral("Unregister"), QStringLiteral("Unregserver")};
  for (const QString& arg : args) {
    if (arg.startsWith('/') || arg.startsWith('-')) {
      if (kShellFlags.contains(arg.mid(1), Qt::CaseInsensitive)) return false;
      continue;  // other flags are the toolkit's or unknown: no effect on the splash
    }
    return false;  // a file argument
  }
  return true;
}

}  // namespace tarsel
