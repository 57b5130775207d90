// The skin and translation checks on broken copies of the default skin and of a table, and the
// tool's exit codes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include "imaging/loaders.h"
#include "tests/support/test_support.h"
#include "tools/check/translation_check.h"
#include "tools/skingen/skin_check.h"

namespace tarsel::check {
namespace {

// A copy of the default skin the build drew, to break one thing in. The skin files are links to the
// build's (copying them all for every case is slow): break them only through Replace and Remove.
class SkinCopy {
 public:
  SkinCopy() {
    const QString from = QStringLiteral(TARSEL_PROGRAM_FOLDER);
    QDirIterator it(from + "skin", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      const QString to = folder() + file.mid(from.size());
      QDir().mkpath(QFileInfo(to).absolutePath());
      QFile::link(file, to);
    }
    QFile::copy(from + "Tarsel.INI", profile());
  }
  QString folder() const { return dir_.path() + "/"; }
  QString profile() const { return folder() + "Tarsel.INI"; }
  // Puts a file of its own in place of a linked one.
  void Replace(const QString& path, const QByteArray& bytes) {
    QFile::remove(path);
    ASSERT_TRUE(test::WriteFile(path, bytes));
  }
  QString Text() const { return QString::fromUtf8(test::ReadFile(profile())); }
  void SetText(const QString& text) { test::WriteFile(profile(), text.toUtf8()); }
  // Replaces the value of section/key (the key must be in the file).
  void SetKey(const QString& section, const QString& key, const QString& value) {
    QString text = Text();
    const QRegularExpression re("(\\[" + QRegularExpression::escape(section) + "\\][^\\[]*?\\n" +
                                QRegularExpression::escape(key) + "=)[^\\n]*");
    ASSERT_TRUE(re.match(text).hasMatch()) << section.toStdString() << "/" << key.toStdString();
    text.replace(re, "\\1" + value);
    SetText(text);
  }
  QString File(const QString& section, const QString& key) const {
    const QRegularExpression re("\\[" + QRegularExpression::escape(section) + "\\][^\\[]*?\\n" +
                                QRegularExpression::escape(key) + "=([^\\n]*)");
    return folder() + re.match(Text()).captured(1).replace('\\', '/');
  }
  // With the program's own loaders, or (quicker, for the table of breakages) with Qt's reader.
  QStringList Check(bool programLoaders = true) const {
    return skingen::CheckSkin(profile(), folder(), [programLoaders](const QString& path) {
      QImage image;
      if (!programLoaders) return QImage(path);
      return LoadPictureBitmap(image, path) ? image : QImage();
    });
  }

 private:
  QTemporaryDir dir_;
};

// A small JPEG whose frame header says it is w x h pixels: what a reader sees before decoding.
QByteArray HugeJpeg(int w, int h) {
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(Qt::gray);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  const qsizetype sof = bytes.indexOf("\xFF\xC0");
  if (sof < 0) return {};
  qToBigEndian<quint16>(static_cast<quint16>(h), bytes.data() + sof + 5);
  qToBigEndian<quint16>(static_cast<quint16>(w), bytes.data() + sof + 7);
  return bytes;
}

TEST(SkinCheck, DefaultSkinHasNoProblem) {
  SkinCopy skin;
  EXPECT_EQ(skin.Check(), QStringList());
}

// Missing and undecodable bitmaps, malformed values, masks and sounds: tools/skingen/tests.
TEST(SkinCheck, EveryBreakageIsReportedWithItsSectionAndKey) {
  struct Case {
    const char* what;
    std::function<void(SkinCopy&)> breakIt;
    QString mustSay1, mustSay2;  // both must occur in one problem line
  };
  const Case cases[] = {
      {"bitmap that is a folder",
       [](SkinCopy& s) {
         const QString f = s.File("DSC_VIEW", "Background");
         QFile::remove(f);
         QDir().mkpath(f);
       },
       "[DSC_VIEW] Background", "is a folder"},
      {"20000x20000 picture",
       [](SkinCopy& s) { s.Replace(s.File("SPLASH", "Background"), HugeJpeg(20000, 20000)); },
       "[SPLASH] Background", "20000x20000"},
      {"colour out of range", [](SkinCopy& s) { s.SetKey("DIRECTORYTREE", "BackColor", "16777216"); },
       "[DIRECTORYTREE] BackColor", "not a colour"},
      {"button outside its view", [](SkinCopy& s) { s.SetKey("BTN_DSC_MAIL", "Location", "900,600"); },
       "[BTN_DSC_MAIL] Location=900,600", "outside the DSC_VIEW background"},
      {"live button outside the live view", [](SkinCopy& s) { s.SetKey("BTN_LIVE_SETTING", "Location", "-4,100"); },
       "[BTN_LIVE_SETTING]", "outside the LIVE_VIEW background"},
      {"missing section",
       [](SkinCopy& s) { s.SetText(s.Text().replace(QRegularExpression("\\[WND_SLD_VIEWER\\][^\\[]*"), "")); },
       "[WND_SLD_VIEWER]", "missing section"},
      {"unknown key", [](SkinCopy& s) { s.SetText(s.Text().replace("[WORKAREA]\n", "[WORKAREA]\nColour=5\n")); },
       "[WORKAREA] Colour", "unknown key"},
      {"unknown section", [](SkinCopy& s) { s.SetText(s.Text() + "\n[BTN_DSC_PRINT]\nLocation=1,1\n"); },
       "[BTN_DSC_PRINT]", "unknown section"},
      {"repeated section", [](SkinCopy& s) { s.SetText(s.Text() + "\n[program]\nTitle=Second\n"); }, "[program]",
       "repeated section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkinCopy skin;
    c.breakIt(skin);
    const QStringList problems = skin.Check(false);
    const QStringList hits =
        problems.filter(c.mustSay1, Qt::CaseSensitive).filter(c.mustSay2, Qt::CaseSensitive);
    EXPECT_FALSE(hits.isEmpty()) << problems.join('\n').toStdString();
  }
}

QByteArray Table(const QStringList& lines) { return lines.join('\n').toUtf8() + '\n'; }

TEST(TranslationCheck, ProblemsOfATable) {
  const QStringList texts = {"Delete", "Snap shot has saved '%s' to Album Folder", "Line one\nLine two",
                             "%d files left"};
  const QStringList complete = {
      "; a comment with \"quotes\" is fine",
      R"("Delete" = "Löschen")",
      R"("Snap shot has saved '%s' to Album Folder" = "'%s' wurde im Album gespeichert")",
      R"("Line one\nLine two" = "Zeile eins\nZeile zwei")",
      R"("%d files left" = "%d Dateien übrig")",
  };
  EXPECT_EQ(CheckTranslation(Table(complete), texts), QStringList());

  struct Case {
    const char* what;
    QByteArray table;
    QString mustSay1, mustSay2;
  };
  QStringList lacking = complete;
  lacking.removeAt(1);
  QStringList extra = complete;
  extra << R"("Delet" = "Löschen")";
  QStringList marks = complete;
  marks[2] = R"("Snap shot has saved '%s' to Album Folder" = "%d wurde gespeichert")";
  QStringList swapped = complete;
  swapped[4] = R"("%d files left" = "noch %s Dateien")";
  QStringList breaks = complete;
  breaks[3] = R"("Line one\nLine two" = "Zeile eins und zwei")";
  QStringList broken = complete;
  broken << R"("Delete" "no equals sign")";
  QByteArray latin1 = Table(complete);
  latin1.replace("Löschen", "L\xF6schen");
  const QString utf16Text = QString::fromUtf8(Table(complete));
  QByteArray utf16("\xFF\xFE");
  utf16.append(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
  const Case cases[] = {
      {"a text the table lacks", Table(lacking), "missing", "\"Delete\""},
      {"an entry matching no text", Table(extra), "line 6", "\"Delet\" matches no text"},
      {"different format marks", Table(marks), "line 3", "format marks (%d) differ from the text's (%s)"},
      {"%d turned into %s", Table(swapped), "line 5", "format marks (%s)"},
      {"a lost line break", Table(breaks), "line 4", "0 line breaks"},
      {"a line that does not parse", Table(broken), "line 6", "not an entry"},
      {"Latin-1 text", latin1, "line 2", "not UTF-8"},
      {"UTF-16 text", utf16, "UTF-16", "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QStringList problems = CheckTranslation(c.table, texts);
    EXPECT_FALSE(problems.filter(c.mustSay1).filter(c.mustSay2).isEmpty()) << problems.join('\n').toStdString();
  }
}

TEST(TranslationCheck, FormatMarks) {
  EXPECT_EQ(FormatMarks("%s of %02d, 100%% done %d"), QStringList({"%s", "%02d", "%d"}));
  EXPECT_EQ(FormatMarks("no marks"), QStringList());
}

TEST(TranslationCheck, ProgramTextsIncludeTheProfileTooltips) {
  QTemporaryDir dir;
  const QString profile = dir.path() + "/Tarsel.INI";
  test::WriteFile(profile, "[DSC_STATUS]\nSTATUS1=Looking for the camera\n[BTN_CLOSE]\nToolTip=Close it\n");
  const QStringList texts = ProgramTexts("; comment\nSelect All\nTwo\\nlines\n", profile);
  EXPECT_EQ(texts, QStringList({"Select All", "Two\nlines", "Looking for the camera", "Close it"}));
}

// Skin captions are drawn at run time from the table: a table without one leaves that caption in
// English in an otherwise translated window, and an empty translation does the same.
TEST(TranslationCheck, SkinCaptionsMissingOrEmptyAreReported) {
  QTemporaryDir dir;
  const QString profile = dir.path() + "/Tarsel.INI";
  test::WriteFile(profile,
                  "[DSC_VIEW]\nCaption=Camera disk and album\n[BTN_LIVE_VIDEORECORD]\nCaption=Record video\n"
                  "[BTN_LIVE_SNAPSHOT]\nCaption=Snapshot\n[BTN_DSC_DELETE]\nCaption=Delete\n[BTN_CLOSE]\nToolTip=Close\n");
  const QStringList captions = SkinCaptions(profile);
  // Views first, then the buttons in the order the program knows them.
  EXPECT_EQ(captions, QStringList({"Camera disk and album", "Delete", "Record video", "Snapshot"}));
  const QStringList texts = {"Delete"};  // a caption that is also a program text is reported once
  const QByteArray table = Table({R"("Delete" = "Löschen")", R"("Record video" = "Video aufnehmen")",
                                  R"("Snapshot" = "")"});
  const QStringList problems = CheckTranslation(table, texts, captions);
  EXPECT_EQ(problems.filter("missing skin caption: \"Camera disk and album\"").size(), 1) << problems.join('\n').toStdString();
  EXPECT_EQ(problems.filter("line 3: \"Snapshot\": the skin caption's translation is empty").size(), 1)
      << problems.join('\n').toStdString();
  EXPECT_TRUE(problems.filter("Record video").isEmpty());
  EXPECT_TRUE(problems.filter("matches no text").isEmpty());  // captions are texts of the program
  EXPECT_TRUE(problems.filter("Delete").isEmpty());
  EXPECT_EQ(problems.size(), 2);
  // Without the captions the same table's caption entries would match nothing.
  EXPECT_FALSE(CheckTranslation(table, texts).filter("matches no text").isEmpty());
}

// The tool itself: its exit codes and that it names the file.
TEST(CheckTool, ExitCodes) {
  SkinCopy good, bad;
  bad.SetKey("BTN_LOGO", "Location", "x");
  QTemporaryDir dir;
  test::WriteFile(dir.path() + "/translate.txt", "\"Nothing\" = \"Nichts\"\n");
  struct Case {
    QStringList args;
    int exitCode;
    QString says;
  };
  const Case cases[] = {
      {{"skin", good.profile()}, 0, "no problems found"},
      {{"skin", bad.profile()}, 1, "[BTN_LOGO] Location=x: not a point"},
      {{"skin", dir.path()}, 2, "is not a profile file"},
      {{"translation", dir.path() + "/translate.txt", good.profile()}, 1, "matches no text"},
      {{"translation", dir.path()}, 2, "cannot read"},
      {{"frobnicate"}, 2, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess p;
    p.start(QStringLiteral(TARSEL_CHECK_TOOL), c.args);
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.exitCode);
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
  }
}

}  // namespace
}  // namespace tarsel::check
