#pragma once
// How many processors this process may keep busy: the ones its affinity mask allows, fewer when its
// control group's CPU quota grants less time than that. A machine's core count says nothing about a
// program started under `taskset` or in a container limited to two cores; pools sized by it would
// run more threads than can ever run at once, each holding its own buffers.

#include <QString>
#include <optional>

namespace tarsel {

// The processors the calling thread may run on (sched_getaffinity); at least 1.
int AffinityProcessorCount();

// The CPU time a cgroup v2 `cpu.max` file grants, in processors rounded up: "200000 100000" gives 2,
// "150000 100000" gives 2, "max 100000" and anything unreadable give nothing.
std::optional<int> ProcessorsOfCpuMax(const QString& cpuMaxText);
// The same for the cgroup v1 pair cpu.cfs_quota_us and cpu.cfs_period_us (a quota of -1: none).
std::optional<int> ProcessorsOfCfsQuota(const QString& quotaText, const QString& periodText);

// The smallest quota of the control group the process is in and of every group above it, read below
// `root` (the system's "/" unless a test lays out a tree): /proc/self/cgroup names the group, the
// unified hierarchy (/sys/fs/cgroup/<group>/cpu.max) or the v1 cpu controller
// (/sys/fs/cgroup/cpu/<group>/cpu.cfs_quota_us) holds its quota. Nothing when no quota is set.
std::optional<int> CgroupProcessorQuota(const QString& root = QStringLiteral("/"));

// min(AffinityProcessorCount(), CgroupProcessorQuota()), at least 1.
int UsableProcessorCount();

}  // namespace tarsel
