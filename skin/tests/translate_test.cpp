#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "skin/translate.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// The reset beforehand discards a table left by earlier tests, and the one afterwards keeps this
// folder's entries from reaching later ones.
class TranslateTest : public testing::Test {
 protected:
  void SetUp() override { ResetTranslationTableForTesting(); }
  void TearDown() override { ResetTranslationTableForTesting(); }
  // A failed ASSERT leaves only this helper: the test is marked as failed but carries on.
  void Table(const QByteArray& text) { ASSERT_TRUE(test::WriteFile(prog_.file("translate.txt"), text)); }
  test::ScopedProgramFolder prog_;
};

// The table the user chose, then the administrator's, then the program folder's: reading only the
// program folder (which a user would then have to write into, and which a purge would leave behind
// with the copy in it), or the machine's before the user's, gives another word here.
TEST(TranslationTable, TheUsersThenTheMachinesThenTheProgramFoldersTable) {
  const test::SettingsCopies copies{"\"Delete\" = \"Benutzer\"\n", "\"Delete\" = \"Rechner\"\n",
                                    "\"Delete\" = \"Programmordner\"\n", "Benutzer", "Rechner", "Programmordner"};
  EXPECT_EQ(test::CheckSettingsFolderOrder("translate.txt", copies, [] {
              ResetTranslationTableForTesting();
              return TranslateText("Delete");
            }),
            QString());
  ResetTranslationTableForTesting();
}

// A line needs two quotes, an equals sign and two more quotes, in that order; other text between
// them is skipped. In the row lacking the quote after Delete, the quote before Löschen closes the
// source and no equals sign follows, so the line is refused. A semicolon makes a comment only as
// the very first character, so the row with a leading space still counts.
TEST(TranslationLine, Marks) {
  struct Case {
    const char* line;
    bool ok;
    const char* source;
    const char* translation;
  } cases[] = {
      {"\"Delete\" = \"Löschen\"", true, "Delete", "Löschen"},
      {"junk \"Delete\" junk = junk \"Löschen\" junk", true, "Delete", "Löschen"},
      {"\"Delete\"=\"Löschen\"", true, "Delete", "Löschen"},
      {";\"Delete\" = \"Löschen\"", false, "", ""},
      {" ;\"Delete\" = \"Löschen\"", true, "Delete", "Löschen"},
      {"\"Delete\" \"Löschen\"", false, "", ""},
      {"\"Delete\" = \"Löschen", false, "", ""},
      {"\"Delete = \"Löschen\"", false, "", ""},
      {"Delete = Löschen", false, "", ""},
      {"\"A\\nB\" = \"C\\nD\"", true, "A\nB", "C\nD"},
      {"\"\" = \"x\"", true, "", "x"},
  };
  for (const Case& c : cases) {
    QString s, t;
    EXPECT_EQ(ParseTranslationLine(QString::fromUtf8(c.line), s, t), c.ok) << c.line;
    // The outputs are compared only on success, because the parser leaves them untouched when it
    // returns false.
    if (c.ok) {
      EXPECT_EQ(s, QString::fromUtf8(c.source)) << c.line;
      EXPECT_EQ(t, QString::fromUtf8(c.translation)) << c.line;
    }
  }
}

TEST_F(TranslateTest, TableLookup) {
  // Mixes both line endings and repeats a source text, whose later entry must replace the earlier
  // one.
  Table("; German\r\n"
        "\"Delete\" = \"Entfernen\"\r\n"
        "\"Delete\" = \"Löschen\"\r\n"
        "\"A\\nB\" = \"Zwei\\nZeilen\"\n"
        "\"Same\" = \"Same\"\n");
  EXPECT_EQ(TranslateText("Delete"), QString::fromUtf8("Löschen"));
  // The lookup is case-sensitive.
  EXPECT_EQ(TranslateText("delete"), QString("delete"));
  EXPECT_EQ(TranslateText("A\nB"), QString("Zwei\nZeilen"));
  EXPECT_EQ(TranslateText("Unknown"), QString("Unknown"));
  EXPECT_EQ(TranslateText(""), QString(""));
}

TEST_F(TranslateTest, TableIsReadOnce) {
  Table("\"Delete\" = \"Löschen\"\n");
  EXPECT_EQ(TranslateText("Delete"), QString::fromUtf8("Löschen"));
  // Rewritten without a reset, so the lookup below must still answer from memory.
  Table("\"Delete\" = \"Changed\"\n");
  EXPECT_EQ(TranslateText("Delete"), QString::fromUtf8("Löschen"));
}

TEST_F(TranslateTest, MissingOrBinaryTableShowsOwnTexts) {
  EXPECT_EQ(TranslateText("Delete"), QString("Delete"));
  // The failed lookup above already counts as the one load, so the junk file would not be read
  // without this.
  ResetTranslationTableForTesting();
  // The junk has no line break and is parsed as one line: quotes at 0 and 1, the equals sign at
  // 700, quotes at 701 and 702. That yields an empty source with an empty translation, which must
  // not affect other lookups.
  QByteArray junk(2048, '"');
  junk[100] = '\0';
  junk[700] = '=';
  Table(junk);
  EXPECT_EQ(TranslateText("Delete"), QString("Delete"));
}

TEST_F(TranslateTest, DialogTranslatesLabelsButtonsAndGroupsOnly) {
  Table("\"Timer\" = \"Zeitgeber\"\n\"OK\" = \"Gut\"\n\"Slide Timer\" = \"Diaschau\"\n"
        "\"Label\" = \"Beschriftung\"\n\"Edit\" = \"Bearbeitet\"\n\"Check\" = \"Haken\"\n");
  QDialog dlg;
  dlg.setWindowTitle("Slide Timer");
  auto* group = new QGroupBox("Timer", &dlg);
  auto* inner = new QLabel("Label", group);
  auto* ok = new QPushButton("OK", &dlg);
  auto* check = new QCheckBox("Check", group);
  // The table does have an entry for "Edit", so the field keeps its text only because its type is
  // passed over; what a user typed must not be translated.
  auto* edit = new QLineEdit("Edit", &dlg);
  TranslateDialog(&dlg);
  EXPECT_EQ(dlg.windowTitle(), QString("Diaschau"));
  EXPECT_EQ(group->title(), QString("Zeitgeber"));
  EXPECT_EQ(inner->text(), QString("Beschriftung"));
  EXPECT_EQ(ok->text(), QString("Gut"));
  EXPECT_EQ(check->text(), QString("Haken"));
  EXPECT_EQ(edit->text(), QString("Edit"));
}

TEST_F(TranslateTest, LongWindowTextLookedUpByFirst1023) {
  const QString prefix(1023, 'x');
  Table("\"" + prefix.toUtf8() + "\" = \"short\"\n");
  // The label holds 1027 characters. The first 1023 match the entry, and the translation replaces
  // the whole text, tail included.
  QLabel label(prefix + "tail");
  TranslateWindowText(&label);
  EXPECT_EQ(label.text(), QString("short"));
}

// The marks of a translated text are filled in order, whichever of the two each is. Wrong: a search
// that starts again at the beginning (fills a mark an argument brought in), one that knows only
// "%s", or a format call (which would read "%1" or "%n" in a name).
TEST(FillMarks, FillsEachMarkInOrderAndNothingAnArgumentBrings) {
  EXPECT_EQ(FillMarks("between %d and %d.", {"1", "255"}), QString("between 1 and 255."));
  EXPECT_EQ(FillMarks("%s already exists (%d).", {"A %d %s.JPG", "2"}), QString("A %d %s.JPG already exists (2)."));
  // Surplus arguments are dropped, and in the next case marks without an argument stay as written.
  EXPECT_EQ(FillMarks("only %s", {"one", "two"}), QString("only one"));
  EXPECT_EQ(FillMarks("%s and %s and %x", {"%1"}), QString("%1 and %s and %x"));
}

}  // namespace
}  // namespace tarsel
