#include "app/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

namespace tarsel {

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent), key_(std::move(key)) {
  if (key_.isEmpty()) key_ = DefaultInstanceKey();
}

QString SingleInstance::DefaultInstanceKey() {
  // One copy per desktop: the same user on another display (a second seat, a virtual display for
  // screenshots) gets an instance of its own.
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
  for (QChar& c : display)
    if (!c.isLetterOrNumber()) c = '_';
  QString key = QString::fromLatin1(kMainWindowClass) + QString::number(::getuid());
  if (!display.isEmpty()) key += '-' + display;
  return key;
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::Claim() {
  {
    QLocalSocket probe;
    probe.connectToServer(key_);
    if (probe.waitForConnected(500)) {
      probe.write("activate\n");
      probe.waitForBytesWritten(500);
      probe.disconnectFromServer();
      return false;
    }
  }
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(key_)) {
    // A socket file left by a crashed instance: nobody answered on it, so it is safe to replace.
    QLocalServer::removeServer(key_);
    if (!server_->listen(key_)) return true;  // run without the marker rather than not at all
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      Q_EMIT activationRequested();
    }
  });
  return true;
}

}  // namespace tarsel
