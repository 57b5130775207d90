/*
 * Gives tests scoped changes to the environment and the program folder, message boxes that answer
 * themselves, small file helpers and waits on the event loop. Shown boxes and queued answers sit
 * in two process-wide lists, so what one test leaves there reaches the next until ClearShownBoxes
 * empties both. The larger helpers build on the small ones: the recording program is written with
 * WriteFile and read back with ReadFile, and the settings check runs inside a ScopedProgramFolder.
 */
#include "tests/support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts every allocation; GCC ships no header for this query.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <deque>

#include "platform/paths.h"

namespace tarsel::test {

// had_ is kept beside old_ because qgetenv gives an empty array both for an unset variable and for
// one set to nothing; the destructor needs the difference to restore the right one.
ScopedEnv::ScopedEnv(const char* name, const QString& value, bool set)
    : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
  if (set)
    qputenv(name, QFile::encodeName(value));
  else
    qunsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    qputenv(name_, old_);
  else
    qunsetenv(name_);
}

RecordingProgramOnPath::RecordingProgramOnPath(const QString& name)
    : path_("PATH", dir_.path() + ":" + qEnvironmentVariable("PATH")) {
  const QString program = dir_.path() + "/" + name;
  // A call with the arguments -x and "a b" appends the lines -x, a b and end. Both %1 markers take
  // the record's path, while printf's own %s is left alone by arg().
  WriteFile(program, QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '%1'\n"
                             "echo end >> '%1'\n")
                         .arg(record())
                         .toUtf8());
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList RecordingProgramOnPath::Calls() const {
  // Empty arguments leave empty lines, which are dropped here. Before the first call there is no
  // record, ReadFile gives nothing and the list is empty.
  return QString::fromUtf8(ReadFile(record())).split('\n', Qt::SkipEmptyParts);
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  // The condition is tested before the clock, so one that already holds succeeds without running
  // any events, even with ms at 0.
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  // Large blocks that malloc maps on their own are counted in hblkhd, not in uordblks, so both are
  // needed.
  return info.uordblks + info.hblkhd;
#endif
}
namespace {
QList<ShownBox>& Boxes() {
  static QList<ShownBox> boxes;
  return boxes;
}
std::deque<MsgResult>& Answers() {
  static std::deque<MsgResult> answers;
  return answers;
}
}  // namespace

void InstallMessageBoxRecorder() {
  SetMessageBoxHandler([](QWidget*, const QString& text, const QString& caption, MsgButtons buttons, MsgIcon) {
    Boxes().append({text, caption});
    // A queued answer is returned as it is, whichever buttons the box offers; the defaults below
    // apply only once the queue is empty.
    if (!Answers().empty()) {
      MsgResult r = Answers().front();
      Answers().pop_front();
      return r;
    }
    return buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoCancel ? MsgResult::Yes : MsgResult::Ok;
  });
}

const QList<ShownBox>& ShownBoxes() { return Boxes(); }
void ClearShownBoxes() {
  Boxes().clear();
  Answers().clear();
}
void QueueMessageBoxAnswer(MsgResult answer) { Answers().push_back(answer); }

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

ScopedProgramFolder::ScopedProgramFolder() { SetProgramFolderForTesting(path()); }
ScopedProgramFolder::~ScopedProgramFolder() { SetProgramFolderForTesting(QString()); }
QString ScopedProgramFolder::path() const { return dir_.path() + '/'; }

QString CheckSettingsFolderOrder(const QString& fileName, const SettingsCopies& copies,
                                 const std::function<QString()>& read) {
  ScopedProgramFolder program;
  QTemporaryDir user, machine;
  SetCameraSettingsFoldersForTesting(QStringList{user.path(), machine.path()});
  // Declared after the temporary folders, so it is destroyed before them and the settings folders
  // are reset while those still exist.
  struct Restore {
    ~Restore() { SetCameraSettingsFoldersForTesting(QStringList{}); }
  } restore;
  if (!WriteFile(program.file(fileName), copies.program) || !WriteFile(machine.filePath(fileName), copies.machine) ||
      !WriteFile(user.filePath(fileName), copies.user))
    return QStringLiteral("cannot write the copies");
  QString wrong;
  auto expect = [&](const char* state, const QString& want) {
    const QString got = read();
    if (got != want) wrong += QStringLiteral("%1: took %2, not %3; ").arg(QLatin1String(state), got, want);
  };
  expect("all three", copies.userValue);
  QFile::remove(user.filePath(fileName));
  expect("without the user's", copies.machineValue);
  QFile::remove(machine.filePath(fileName));
  expect("only the program folder's", copies.programValue);
  return wrong;
}

}  // namespace tarsel::test
