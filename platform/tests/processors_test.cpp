/*
 * Checks processor counts taken from three sources: quota texts passed in as strings, control
 * group files, and the affinity mask of the running thread. The control group tests build a small
 * file tree in a temporary folder and pass its path as the root, and they add or replace files
 * step by step, so an expectation depends on what was written before it. The last test narrows the
 * real mask and puts it back before it checks the counts.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "platform/processors.h"

namespace tarsel {
namespace {

// Opening with WriteOnly empties an existing file, which lets a test replace a limit it wrote
// earlier. A failed ASSERT leaves just this helper; the calling test goes on.
void WriteFile(const QString& path, const QByteArray& text) {
  QDir().mkpath(path.left(path.lastIndexOf('/')));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

TEST(Processors, QuotaTextsGiveWholeProcessorsRoundedUp) {
  struct Case {
    const char* text;
    std::optional<int> want;
  } cases[] = {
      {"200000 100000", 2}, {"150000 100000", 2}, {"50000 100000", 1}, {"100000 100000\n", 1},
      {"max 100000", std::nullopt}, {"", std::nullopt}, {"0 100000", std::nullopt}, {"100000", std::nullopt},
      {"-1 100000", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessorsOfCpuMax(QString::fromLatin1(c.text)), c.want) << c.text;
  EXPECT_EQ(ProcessorsOfCfsQuota("300000", "100000"), 3);
  EXPECT_EQ(ProcessorsOfCfsQuota("-1", "100000"), std::nullopt);
  // 2.5 processors round up to 3, and the line ends found in the real files do no harm.
  EXPECT_EQ(ProcessorsOfCfsQuota("250000\n", "100000\n"), 3);
}

// The group's own limit, or a parent's when that is smaller; no file, no limit.
TEST(Processors, TheSmallestQuotaOnTheWayUpTheUnifiedHierarchyCounts) {
  QTemporaryDir root;
  const QString r = root.path();
  WriteFile(r + "/proc/self/cgroup", "0::/box/app.scope\n");
  EXPECT_EQ(CgroupProcessorQuota(r), std::nullopt);
  WriteFile(r + "/sys/fs/cgroup/box/app.scope/cpu.max", "max 100000\n");
  EXPECT_EQ(CgroupProcessorQuota(r), std::nullopt);
  WriteFile(r + "/sys/fs/cgroup/box/cpu.max", "300000 100000\n");
  EXPECT_EQ(CgroupProcessorQuota(r), 3);
  // The group's own 1.5 rounds up to 2, which is below the parent's 3.
  WriteFile(r + "/sys/fs/cgroup/box/app.scope/cpu.max", "150000 100000\n");
  EXPECT_EQ(CgroupProcessorQuota(r), 2);
}

TEST(Processors, TheVersionOneCpuControllerIsReadUnderItsMountName) {
  QTemporaryDir root;
  const QString r = root.path();
  // The controllers are listed here as "cpuacct,cpu" but the folder below is "cpu,cpuacct", so the
  // list cannot simply be pasted into the path.
  WriteFile(r + "/proc/self/cgroup", "4:memory:/x\n2:cpuacct,cpu:/lxc/c1\n");
  WriteFile(r + "/sys/fs/cgroup/cpu,cpuacct/lxc/c1/cpu.cfs_quota_us", "-1\n");
  WriteFile(r + "/sys/fs/cgroup/cpu,cpuacct/lxc/c1/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(CgroupProcessorQuota(r), std::nullopt);
  // The child's -1 sets no limit, so the parent's 200000 / 100000 = 2 decides.
  WriteFile(r + "/sys/fs/cgroup/cpu,cpuacct/lxc/cpu.cfs_quota_us", "200000\n");
  WriteFile(r + "/sys/fs/cgroup/cpu,cpuacct/lxc/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(CgroupProcessorQuota(r), 2);
}

// A process started on two cores of a bigger machine counts two, whatever the machine has.
TEST(Processors, TheAffinityMaskIsCountedNotTheMachine) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  const int allowed = CPU_COUNT(&before);
  if (allowed < 2) GTEST_SKIP() << "needs two processors";
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first processor from the current mask, since processor 0 may not be in it.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int counted = AffinityProcessorCount();
  const int usable = UsableProcessorCount();
  // Restored before the checks, so the last one can also confirm that the count follows the mask
  // back up.
  sched_setaffinity(0, sizeof before, &before);
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(usable, 1);
  EXPECT_EQ(AffinityProcessorCount(), allowed);
}

}  // namespace
}  // namespace tarsel
