#pragma once
// Requests to end the program that arrive as signals: SIGTERM (logout, shutdown, kill), SIGINT
// (Ctrl-C in a terminal) and SIGHUP (the terminal went away). The handler only writes the signal's
// number into a pipe; a socket notifier on the GUI thread reads it and emits terminationRequested,
// so whatever the program does about it (finalising a recording) runs in the event loop, never in
// the signal's context.

#include <QObject>
#include <memory>
#include <vector>

namespace tarsel {

class TerminationWatch : public QObject {
  Q_OBJECT
 public:
  // The signals watched.
  static const std::vector<int>& Signals();

  // Installs the handlers for Signals(); at most one watch exists at a time (a second Install
  // while one lives fails). The previous dispositions come back when the watch goes.
  explicit TerminationWatch(QObject* parent = nullptr);
  ~TerminationWatch() override;
  // False when the pipe or a handler could not be set up (the signals then keep their defaults).
  bool isActive() const;

 Q_SIGNALS:
  // Emitted on the GUI thread once per signal received, with its number.
  void terminationRequested(int signalNumber);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace tarsel
