/*
 * Combines two limits into one processor count: the affinity mask and the tightest CPU quota of
 * the process's control groups. The quota search takes the groups from /proc/self/cgroup, walks
 * each up to the root of its hierarchy and keeps the smallest value the parsers return. A missing
 * or malformed quota file yields nothing and drops out, so affinity alone may decide.
 */
#include "platform/processors.h"

#include <sched.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace tarsel {
namespace {

// A file that cannot be opened gives an empty string, which the quota parsers turn into nothing.
QString ReadSmallFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(f.read(4096)).trimmed();
}

std::optional<int> ProcessorsOf(qint64 quota, qint64 period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  // Rounds up: 250000 over 100000 is 349999 / 100000 = 3. The cap of 65536 keeps the result within
  // int.
  return int(std::min<qint64>((quota + period - 1) / period, 1 << 16));
}

void Keep(std::optional<int>& smallest, std::optional<int> value) {
  if (value && (!smallest || *value < *smallest)) smallest = value;
}

// The group folder and each of its parents up to the hierarchy's root, below `mount`.
QStringList GroupFolders(const QString& mount, QString group) {
  QStringList folders;
  group = QDir::cleanPath(QStringLiteral("/") + group);
  for (;;) {
    folders << QDir::cleanPath(mount + group);
    if (group == QLatin1String("/")) break;
    // "/a/b" becomes "/a", then "/". Keeping at least one character preserves the final "/", the
    // only value that ends the loop.
    group = group.left(std::max<qsizetype>(1, group.lastIndexOf('/')));
  }
  return folders;
}

}  // namespace

int AffinityProcessorCount() {
  // Sized for machines beyond CPU_SETSIZE as well.
  for (size_t cpus = 1024; cpus <= (1u << 20); cpus *= 4) {
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    std::vector<unsigned char> mask(bytes);
    auto* set = reinterpret_cast<cpu_set_t*>(mask.data());
    if (::sched_getaffinity(0, bytes, set) == 0) return std::max(1, CPU_COUNT_S(bytes, set));
    // EINVAL means the mask is too small for the kernel, so the next round tries four times the
    // size; any other error falls back to 1.
    if (errno != EINVAL) break;
  }
  return 1;
}

std::optional<int> ProcessorsOfCpuMax(const QString& cpuMaxText) {
  const QStringList parts = cpuMaxText.simplified().split(' ');
  if (parts.size() != 2) return std::nullopt;
  bool quotaOk = false, periodOk = false;
  const qint64 quota = parts[0].toLongLong(&quotaOk), period = parts[1].toLongLong(&periodOk);
  if (!quotaOk || !periodOk) return std::nullopt;  // "max": no quota
  return ProcessorsOf(quota, period);
}

std::optional<int> ProcessorsOfCfsQuota(const QString& quotaText, const QString& periodText) {
  bool quotaOk = false, periodOk = false;
  const qint64 quota = quotaText.trimmed().toLongLong(&quotaOk), period = periodText.trimmed().toLongLong(&periodOk);
  if (!quotaOk || !periodOk) return std::nullopt;
  return ProcessorsOf(quota, period);
}

std::optional<int> CgroupProcessorQuota(const QString& root) {
  // "/" becomes an empty base, so the paths appended below start with a single slash.
  const QString base = root.endsWith('/') ? root.chopped(1) : root;
  const QString sysCgroup = base + QStringLiteral("/sys/fs/cgroup");
  std::optional<int> smallest;
  for (const QString& line : ReadSmallFile(base + QStringLiteral("/proc/self/cgroup")).split('\n')) {
    // hierarchy-id:controllers:path; the path may itself hold colons.
    const qsizetype first = line.indexOf(':');
    const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
    if (second < 0) continue;
    const QString controllers = line.mid(first + 1, second - first - 1);
    const QString group = line.mid(second + 1);
    // A line such as "0::/a/b", with id 0 and no controllers, belongs to the unified hierarchy.
    // Otherwise the controller list is split at commas, so "cpuset" is not taken for "cpu".
    if (line.left(first) == QLatin1String("0") && controllers.isEmpty()) {
      for (const QString& folder : GroupFolders(sysCgroup, group))
        Keep(smallest, ProcessorsOfCpuMax(ReadSmallFile(folder + QStringLiteral("/cpu.max"))));
    } else if (controllers.split(',').contains(QStringLiteral("cpu"))) {
      // Mounted as "cpu", "cpu,cpuacct" or "cpuacct,cpu" depending on the distribution.
      for (const QString& mount : {QStringLiteral("cpu"), QStringLiteral("cpu,cpuacct"), QStringLiteral("cpuacct,cpu")}) {
        const QString hierarchy = sysCgroup + '/' + mount;
        if (!QDir(hierarchy).exists()) continue;
        for (const QString& folder : GroupFolders(hierarchy, group))
          Keep(smallest, ProcessorsOfCfsQuota(ReadSmallFile(folder + QStringLiteral("/cpu.cfs_quota_us")),
                                              ReadSmallFile(folder + QStringLiteral("/cpu.cfs_period_us"))));
        // Only the first mount name that exists is searched, even when it holds no quota.
        break;
      }
    }
  }
  return smallest;
}

int UsableProcessorCount() {
  int count = AffinityProcessorCount();
  // A quota can only lower the count: 8 allowed processors with a quota of 2 give 2.
  if (const std::optional<int> quota = CgroupProcessorQuota()) count = std::min(count, *quota);
  return std::max(1, count);
}

}  // namespace tarsel
