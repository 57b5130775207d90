#pragma once
// The program's end when it is asked to go rather than closed by the user: SIGTERM (logout and
// shutdown send it), SIGINT, SIGHUP, and the loss of the display connection. A running recording is
// stopped and its AVI finalised (header sizes, frame count, index) before the process ends, so it
// plays without a repair.
//
// Signals: the handler only writes a byte (TerminationWatch); on the GUI thread the recordings are
// stopped, their finalisers run on their own threads, and the event loop keeps turning until they
// are done or kOrderlyExitMs has passed; then `quit` runs. Should the GUI thread be stuck, an alarm
// ends the process kOrderlyExitMs + 2 s after the request (the file is then repaired at the next
// start).
//
// Display loss: the windowing layer ends the process with exit() from inside its event processing,
// never returning to the event loop. It announces that with a warning first; at that warning the
// recordings are stopped and their finalisers waited for (at most kOrderlyExitMs) before exit goes
// on. Other ways a library might call exit() are not seen.

#include <QObject>
#include <QString>
#include <functional>

namespace tarsel {

// How long an orderly end waits for the recordings' files at most.
inline constexpr int kOrderlyExitMs = 6000;

// True for the warning with which the display connection's loss is announced before the process
// is ended.
bool IsDisplayLossWarning(const QString& message);

// Installs the handling for the whole process (once; later calls do nothing). `quit` ends the
// event loop (null: QCoreApplication::quit). Call on the GUI thread after the application object
// exists. `onRequest`, when set, is told of every request (the signal's number) before anything
// is stopped.
void InstallOrderlyExit(std::function<void()> quit = nullptr, std::function<void(int)> onRequest = nullptr);

}  // namespace tarsel
