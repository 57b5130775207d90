#include "platform/detached_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/native_file.h"

extern char** environ;

namespace tarsel {

bool StartDetachedProgram(const QString& program, const QStringList& arguments) {
  if (program.isEmpty()) return false;
  // Everything the child needs is built before the fork: after it only async-signal-safe calls run.
  std::vector<QByteArray> storage;
  storage.reserve(static_cast<size_t>(arguments.size()) + 1);
  storage.push_back(EncodeFileName(program));
  for (const QString& a : arguments) storage.push_back(EncodeFileName(a));
  std::vector<char*> argv;
  for (QByteArray& b : storage) argv.push_back(b.data());
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through a close-on-exec pipe: EOF means it started.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::execve(argv[0], argv.data(), environ);
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

}  // namespace tarsel
