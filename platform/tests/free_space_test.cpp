#include <gtest/gtest.h>

#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>

#include "platform/free_space.h"

namespace tarsel {
namespace {

TEST(FreeSpace, MegabytesOfBlocksRoundDownAndStopAtTheLargestSignedValue) {
  struct Case {
    uint64_t blocks, size;
    int32_t expected;
  };
  const Case cases[] = {
      {256, 4096, 1},                       // exactly 1 MB
      {255, 4096, 0},                       // just under
      {20 * 256 + 255, 4096, 20},           // a 4 KB block short of 21 MB
      {1u << 20, 512, 512},
      {uint64_t{1} << 40, 4096, INT32_MAX}, // 4 EB would wrap as a 32-bit number
      {uint64_t{1} << 62, 1u << 16, INT32_MAX},  // the product does not fit 64 bits
      {1000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocks << " x " << c.size);
    EXPECT_EQ(MegabytesOf(c.blocks, c.size), c.expected);
  }
}

TEST(FreeSpace, ReadsTheTargetsFolderAndSaysWhenItCannot) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const int64_t reference = QStorageInfo(dir.path()).bytesAvailable() >> 20;
  ASSERT_GT(reference, 0);
  // Others write to the same disk meanwhile: allow a little drift.
  const QString targets[] = {dir.path(), dir.filePath("VIDEO01.AVI"), dir.path() + "/"};
  for (const QString& target : targets) {
    SCOPED_TRACE(target.toStdString());
    const std::optional<int32_t> free = FreeMegabytes(target);
    ASSERT_TRUE(free.has_value());
    EXPECT_NEAR(*free, std::min<int64_t>(reference, INT32_MAX), 64);
  }
  EXPECT_FALSE(FreeMegabytes(dir.filePath("no such folder/VIDEO01.AVI")).has_value());
  EXPECT_FALSE(FreeMegabytes(QString()).has_value());
}

}  // namespace
}  // namespace tarsel
