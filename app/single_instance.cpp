#include "app/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarsel {
namespace {

// How long a later start keeps knocking while the first copy is still setting up its socket.
constexpr int kActivateDeadlineMs = 5000;

// Asks the running copy to come forward. False when nobody answered before the deadline.
bool AskRunningInstance(const QString& key, int deadlineMs) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    QLocalSocket probe;
    probe.connectToServer(key);
    if (probe.waitForConnected(500)) {
      probe.write("activate\n");
      probe.waitForBytesWritten(500);
      probe.disconnectFromServer();
      return true;
    }
    if (waited.elapsed() >= deadlineMs) return false;
    QThread::msleep(20);
  }
}

}  // namespace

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

SingleInstance::~SingleInstance() {
  // The socket goes before the lock, so a copy that takes the lock next finds no live socket.
  delete server_;
  server_ = nullptr;
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::LockFilePath(const QString& key) {
  const QString name = QDir::isAbsolutePath(key) ? key : QDir(QDir::tempPath()).filePath(key);
  return name + QStringLiteral(".lock");
}

SingleInstance::LockResult SingleInstance::TakeLock() {
  const QByteArray path = QFile::encodeName(LockFilePath(key_));
  // Never through a link planted in the shared temporary folder, and only a file of our own.
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return LockResult::Unavailable;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return LockResult::Unavailable;
  }
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? LockResult::HeldElsewhere : LockResult::Unavailable;
  }
  lockFd_ = fd;
  return LockResult::Taken;
}

bool SingleInstance::Claim() {
  // The lock decides who runs, atomically: the kernel gives it to one process and takes it back
  // when that process ends, however it ends. The socket only carries the request to come forward.
  switch (TakeLock()) {
    case LockResult::HeldElsewhere:
      AskRunningInstance(key_, kActivateDeadlineMs);
      return false;
    case LockResult::Unavailable:
      // No lock file to be had (a read-only or hostile temporary folder): fall back to the socket
      // alone, never removing one somebody answers on.
      if (AskRunningInstance(key_, 0)) return false;
      break;
    case LockResult::Taken:
      break;
  }
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(key_)) {
    // With the lock held, a socket file left behind belongs to a copy that is gone.
    if (lockFd_ >= 0) QLocalServer::removeServer(key_);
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
