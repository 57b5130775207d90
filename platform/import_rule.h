#pragma once
// Copying a card a second time: a file the destination already holds under the same name is the same
// file when its size and last-write time (whole seconds) are the source's, or, when only the time
// differs (a file system that keeps times to two seconds, a copy made by another program), when its
// bytes are the same, read and compared only then. Such a file is skipped without asking; any other
// file of the same name gets the usual question before it is replaced.

#include <QString>
#include <functional>

namespace tarsel {

struct FileFacts {
  qint64 size = 0;
  qint64 modified = 0;  // last-write time, whole seconds
};

enum class ExistingTarget {
  kSameFile,   // skip it, and count it as already there
  kOtherFile,  // ask before replacing it
};

// `sameBytes` is called only when the sizes agree and the times do not.
ExistingTarget JudgeExistingTarget(const FileFacts& source, const FileFacts& target,
                                   const std::function<bool()>& sameBytes);

// Whether two regular files hold the same bytes: both read in blocks side by side, never more than
// their size at the start; false as soon as they differ or either cannot be read to its end.
bool SameFileBytes(const QString& a, const QString& b);

}  // namespace tarsel
