#pragma once
// Helpers shared by the tests of every subsystem.

#include <QString>
#include <cstddef>
#include <functional>
#include <QStringList>
#include <QTemporaryDir>

#include "platform/message_box.h"
#include "tests/support/copy_tree.h"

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

// Runs the event loop until `done` holds or `ms` milliseconds have passed; the final value of `done`.
bool WaitFor(const std::function<bool()>& done, int ms = 5000);

// Bytes the process has allocated on the heap and not yet freed (every library's allocations count).
std::size_t HeapBytesInUse();

// Sets (or, with `set` false, removes) an environment variable for the holder's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QString& value, bool set = true);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  QByteArray old_;
  bool had_;
};

// A program called `name`, first on PATH for the holder's lifetime, that appends the arguments of each
// call, one a line, and then a line "end" to record().
class RecordingProgramOnPath {
 public:
  explicit RecordingProgramOnPath(const QString& name);
  QString record() const { return dir_.path() + "/record.txt"; }
  // The arguments of the calls so far, "end" after each call.
  QStringList Calls() const;

 private:
  QTemporaryDir dir_;
  ScopedEnv path_;
};

// A temporary folder that is also installed as the program folder for the test's lifetime.
class ScopedProgramFolder {
 public:
  ScopedProgramFolder();
  ~ScopedProgramFolder();
  QString path() const;  // with trailing '/'
  QString file(const QString& name) const { return path() + name; }

 private:
  QTemporaryDir dir_;
};

// Three copies of one settings file, with the value the program must take from each: the user's
// settings folder's, the machine's, the program folder's.
struct SettingsCopies {
  QByteArray user, machine, program;
  QString userValue, machineValue, programValue;
};
// Lays out the copies of `fileName` in a program folder and two settings folders of its own, then
// removes the user's and then the machine's, asking `read` each time for the value the program takes.
// Empty when it took the user's, then the machine's, then the program folder's; otherwise what it
// took instead.
QString CheckSettingsFolderOrder(const QString& fileName, const SettingsCopies& copies,
                                 const std::function<QString()>& read);

}  // namespace tarsel::test
