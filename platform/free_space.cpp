/*
 * Turns the file system's block counts into whole megabytes, capped to fit an int32_t.
 * FreeMegabytes finds the folder to ask about and leaves the arithmetic to MegabytesOf.
 */
#include "platform/free_space.h"

#include <sys/statvfs.h>

#include <QFileInfo>
#include <limits>

namespace tarsel {

// For example, 1,000,000 blocks of 4096 bytes are 4,096,000,000 bytes, which shifted right by 20
// gives 3906.
int32_t MegabytesOf(uint64_t availableBlocks, uint64_t blockSize) {
  constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
  if (blockSize == 0) return 0;
  // blocks x size may not fit 64 bits on a huge volume: divide first where needed.
  const uint64_t megabytes = availableBlocks > (std::numeric_limits<uint64_t>::max() / blockSize)
                                 ? (availableBlocks >> 20) * blockSize
                                 : (availableBlocks * blockSize) >> 20;
  return static_cast<int32_t>(std::min(megabytes, kMax));
}

std::optional<int32_t> FreeMegabytes(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const QFileInfo info(path);
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  if (!QFileInfo(folder).isDir()) return std::nullopt;
  struct statvfs st{};
  if (statvfs(QFile::encodeName(folder).constData(), &st) != 0) return std::nullopt;
  // f_bavail is counted in units of f_frsize; f_bsize stands in when that is reported as zero.
  return MegabytesOf(st.f_bavail, st.f_frsize ? st.f_frsize : st.f_bsize);
}

}  // namespace tarsel
