// Claims the single-instance marker named on the command line and says how it went: "first" or
// "second". An optional second argument, a time in milliseconds since the epoch, holds the claim
// back until then, so that copies started one after another claim at the same moment. The first copy then reports each activation request ("activated") and holds the claim
// until its standard input is closed.
#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

#include "app/single_instance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  tarsel::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
  if (argc > 2) {
    const qint64 at = QByteArray(argv[2]).toLongLong();
    while (QDateTime::currentMSecsSinceEpoch() < at) QThread::usleep(200);
  }
  const bool first = instance.Claim();
  std::printf("%s\n", first ? "first" : "second");
  std::fflush(stdout);
  if (!first) return 0;
  QObject::connect(&instance, &tarsel::SingleInstance::activationRequested, [] {
    std::printf("activated\n");
    std::fflush(stdout);
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}
