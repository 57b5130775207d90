#pragma once
// One running copy per user and desktop. The first copy listens on a local socket named after the
// main window class; a later copy asks it to come forward and ends without showing anything.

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
  // asked to activate its window.
  bool Claim();

  // The window class plus the user id and the display: one running copy per user and desktop.
  static QString DefaultInstanceKey();

 Q_SIGNALS:
  // Another start asked this instance to show its window.
  void activationRequested();

 private:
  QString key_;
  QLocalServer* server_ = nullptr;
};

}  // namespace tarsel
