#pragma once
// Helpers shared by the tests of every subsystem.

#include <QString>
#include <cstddef>
#include <QStringList>
#include <QTemporaryDir>

#include "platform/message_box.h"

namespace tarsel::test {

// Every message box shown so far (text and caption), answered with the queued replies or Ok/Yes.
struct ShownBox {
  QString text;
  QString caption;
};
void InstallMessageBoxRecorder();
const QList<ShownBox>& ShownBoxes();
void ClearShownBoxes();
// The next message box gets this answer (first in, first out).
void QueueMessageBoxAnswer(MsgResult answer);

// Writes bytes to a file, creating parent folders; true on success.
bool WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);

// A temporary folder that is also installed as the program folder for the test's lifetime.
// Bytes the process has allocated on the heap and not yet freed (every library's allocations count).
std::size_t HeapBytesInUse();

class ScopedProgramFolder {
 public:
  ScopedProgramFolder();
  ~ScopedProgramFolder();
  QString path() const;  // with trailing '/'
  QString file(const QString& name) const { return path() + name; }

 private:
  QTemporaryDir dir_;
};

}  // namespace tarsel::test
