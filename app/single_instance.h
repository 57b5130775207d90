#pragma once
// One running copy per user and desktop. The first copy holds a lock on a file beside its local
// socket (both named after the main window class) and listens on the socket; a later copy finds the
// lock taken, asks the first to come forward and ends without showing anything.

#include <QObject>
#include <QString>

class QLocalServer;

namespace tarsel {

inline constexpr const char* kMainWindowClass = "__TARSEL_WINDOWS_CLASS_";

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `key` names the instance; the default is DefaultInstanceKey().
  explicit SingleInstance(QString key = QString(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is now the running instance. False when another one runs: it has been
  // asked to activate its window. Of any number of simultaneous claims exactly one succeeds.
  bool Claim();

  // The lock file that decides the claim: the socket's path with ".lock" appended.
  static QString LockFilePath(const QString& key);

  // The window class plus the user id and the display: one running copy per user and desktop.
  static QString DefaultInstanceKey();

 Q_SIGNALS:
  // Another start asked this instance to show its window.
  void activationRequested();

 private:
  enum class LockResult { Taken, HeldElsewhere, Unavailable };
  LockResult TakeLock();

  QString key_;
  QLocalServer* server_ = nullptr;
  int lockFd_ = -1;
};

}  // namespace tarsel
