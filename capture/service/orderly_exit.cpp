#include "capture/service/orderly_exit.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <memory>

#include "capture/engine/capture_engine.h"
#include "platform/termination_watch.h"

namespace tarsel {
namespace {

struct OrderlyExit {
  std::unique_ptr<TerminationWatch> watch;
  std::function<void()> quit;
  std::function<void(int)> onRequest;
  bool ending = false;
  QtMessageHandler previousHandler = nullptr;
};

OrderlyExit*& Installed() {
  static OrderlyExit* installed = nullptr;  // lives until the process ends: exit paths use it
  return installed;
}

void Quit(OrderlyExit& e) {
  if (e.quit) e.quit();
  else QCoreApplication::quit();
}

void OnRequest(OrderlyExit& e, int signalNumber) {
  if (e.onRequest) e.onRequest(signalNumber);
  if (e.ending) return;  // a second request changes nothing: the first one is on its way
  e.ending = true;
  // Should the GUI thread be stuck after all, the process still ends; SIGALRM's default does that.
  ::alarm(unsigned(kOrderlyExitMs / 1000 + 2));
  CaptureEngine::StopAllRecordings();
  // The finalisers run on their own threads; the event loop turns on while they do, so the GUI
  // thread waits for nothing.
  auto* poll = new QTimer(QCoreApplication::instance());
  auto elapsed = std::make_shared<QElapsedTimer>();
  elapsed->start();
  QObject::connect(poll, &QTimer::timeout, poll, [&e, poll, elapsed] {
    if (CaptureEngine::PendingFinalisers() > 0 && elapsed->elapsed() < kOrderlyExitMs) return;
    poll->stop();
    poll->deleteLater();
    Quit(e);
  });
  poll->start(20);
}

void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  OrderlyExit* e = Installed();
  if (e && e->previousHandler) e->previousHandler(type, context, message);
  if (!e || !IsDisplayLossWarning(message)) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return;
  // exit() follows as soon as this returns: the files are finished now, on the finalisers' threads.
  e->ending = true;
  CaptureEngine::FinaliseRecordingsNow(kOrderlyExitMs);
}

}  // namespace

bool IsDisplayLossWarning(const QString& message) {
  // The windowing layer's words just before it calls exit().
  return message.startsWith(QLatin1String("The X11 connection broke"));
}

void InstallOrderlyExit(std::function<void()> quit, std::function<void(int)> onRequest) {
  if (Installed()) return;
  auto* e = new OrderlyExit;
  Installed() = e;
  e->quit = std::move(quit);
  e->onRequest = std::move(onRequest);
  e->watch = std::make_unique<TerminationWatch>();
  QObject::connect(e->watch.get(), &TerminationWatch::terminationRequested, [e](int number) { OnRequest(*e, number); });
  e->previousHandler = qInstallMessageHandler(OnMessage);
}

}  // namespace tarsel
