/*
 * Checks how the next numbered file name follows from the files already in a folder. The table
 * cases each fill a fresh temporary folder and ask for the name twice; the plain tests cover
 * folders that cannot be listed and a number freed by deletion. The expected name carries the
 * highest number found plus one, so the folder itself is the only memory between calls.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/numbering.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

struct NumberingCase {
  // Becomes the last part of the generated test's name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  QStringList files;
  const char* prefix;
  const char* extension;
  const char* expected;
};

class NumberingTest : public testing::TestWithParam<NumberingCase> {};

TEST_P(NumberingTest, NextName) {
  const NumberingCase& c = GetParam();
  QTemporaryDir dir;
  for (const QString& f : c.files) ASSERT_TRUE(test::WriteFile(dir.path() + '/' + f, "x"));
  EXPECT_EQ(NextNumberedName(dir.path(), c.prefix, c.extension), QString(c.expected));
  // A trailing separator on the folder changes nothing.
  EXPECT_EQ(NextNumberedName(dir.path() + '/', c.prefix, c.extension), QString(c.expected));
}

// Numbers are compared by value: 100 beats 11, although IMAGE11 sorts after IMAGE100 as text.
// Reading stops at the first character after the digits, so IMAGE5X counts as 5 and gives 06. In
// the Huge case the number is held at 2147483647 and the expected name still adds one, so that
// addition must not be done in int.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberingTest,
    testing::Values(
        NumberingCase{"Empty", {}, "IMAGE", "BMP", "IMAGE01.BMP"},
        NumberingCase{"EmptyVideo", {}, "VIDEO", "AVI", "VIDEO01.AVI"},
        NumberingCase{"CaseIgnored", {"IMAGE09.BMP", "image10.bmp"}, "IMAGE", "BMP", "IMAGE11.BMP"},
        NumberingCase{"DottedExtension", {"IMAGE03.BMP"}, "IMAGE", ".BMP", "IMAGE04.BMP"},
        NumberingCase{"NoNumber", {"IMAGE.BMP", "IMAGE_OLD.BMP"}, "IMAGE", "BMP", "IMAGE01.BMP"},
        NumberingCase{"GapsNotFilled", {"IMAGE01.BMP", "IMAGE07.BMP"}, "IMAGE", "BMP", "IMAGE08.BMP"},
        NumberingCase{"TrailingJunk", {"IMAGE5X.BMP"}, "IMAGE", "BMP", "IMAGE06.BMP"},
        NumberingCase{"ThreeDigits", {"IMAGE99.BMP"}, "IMAGE", "BMP", "IMAGE100.BMP"},
        NumberingCase{"PastHundred", {"IMAGE100.BMP", "IMAGE10.BMP", "IMAGE11.BMP"}, "IMAGE", "BMP", "IMAGE101.BMP"},
        NumberingCase{"NegativeNeverCounts", {"IMAGE-7.BMP"}, "IMAGE", "BMP", "IMAGE01.BMP"},
        NumberingCase{"BlankAndSign", {"IMAGE 4.BMP", "IMAGE+6.BMP"}, "IMAGE", "BMP", "IMAGE07.BMP"},
        NumberingCase{"OtherExtensionIgnored", {"IMAGE30.JPG", "VIDEO40.BMP"}, "IMAGE", "BMP", "IMAGE01.BMP"},
        NumberingCase{"Huge", {"IMAGE99999999999999.BMP"}, "IMAGE", "BMP", "IMAGE2147483648.BMP"}),
    [](const testing::TestParamInfo<NumberingCase>& info) { return std::string(info.param.name); });

TEST(Numbering, UnreadableOrMissingFolderStartsAtOne) {
  EXPECT_EQ(HighestNumberInUse("/nonexistent/folder/for/tarsel", "IMAGE", "BMP"), 0);
  EXPECT_EQ(NextNumberedName("/nonexistent/folder/for/tarsel", "IMAGE", "BMP"), QString("IMAGE01.BMP"));
  EXPECT_EQ(NextNumberedName("", "VIDEO", "AVI"), QString("VIDEO01.AVI"));
}

TEST(Numbering, DeletingHighestLowersNext) {
  QTemporaryDir dir;
  ASSERT_TRUE(test::WriteFile(dir.path() + "/IMAGE01.BMP", "x"));
  ASSERT_TRUE(test::WriteFile(dir.path() + "/IMAGE07.BMP", "x"));
  EXPECT_EQ(HighestNumberInUse(dir.path(), "IMAGE", "BMP"), 7);
  QFile::remove(dir.path() + "/IMAGE07.BMP");
  // With 07 gone, 01 is the highest and 02 follows; a freed number is handed out again.
  EXPECT_EQ(NextNumberedName(dir.path(), "IMAGE", "BMP"), QString("IMAGE02.BMP"));
}

}  // namespace
}  // namespace tarsel
