/*
 * Checks a skin's INI profile against the table of ProfileKeys() and gathers each problem as one
 * line of text. CheckSkin gives up at once when the profile is absent or holds no section;
 * otherwise CheckSections compares the names in the file with the table, and a loop over the table
 * then tests each value by its syntax. That loop records the size of each bitmap that loads, and
 * the last steps, which compare masks, looks and button places, work from those records. They must
 * therefore run after the loop, and they pass over a bitmap that did not load.
 */
#include "tools/skingen/skin_check.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>

#include "platform/paths.h"
#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "tools/skingen/skin_layout.h"

namespace tarsel::skingen {
namespace {

// The patterns are anchored and need at least one digit, so an empty value, "0x10" and "1 0" all
// fail. With allowSign "-5" and "+5" pass as well; colours are checked without it.
bool IsDecimal(const QString& v, bool allowSign) {
  static const QRegularExpression plain(QStringLiteral("^[0-9]+$"));
  static const QRegularExpression sign(QStringLiteral("^[-+]?[0-9]+$"));
  return (allowSign ? sign : plain).match(v).hasMatch();
}

// Why a file the profile names cannot serve, or an empty string when it can be opened.
QString FileProblem(const QString& path) {
  // The tests go from the plainest reason to the least plain, so that the message names the real
  // cause. Only opening the file shows whether it may be read; it is closed again when `f` goes
  // out of scope.
  const QFileInfo info(path);
  if (!info.exists()) return QStringLiteral("no such file");
  if (info.isDir()) return QStringLiteral("is a folder, not a file");
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("cannot be read (%1)").arg(f.errorString());
  return QString();
}

// Bytes 4 to 7 hold the RIFF size and are not compared. The eight bytes from offset 8 cover both
// the form type and the first chunk's name, so a WAV with another chunk ahead of "fmt " is
// refused, as is a file shorter than 44 bytes.
bool IsWav(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(44);
  return head.size() == 44 && head.startsWith("RIFF") && head.mid(8, 8) == "WAVEfmt ";
}

// The form type at offset 8 is four bytes long, so the space that ends "AVI " is part of the
// match.
bool IsAvi(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(12);
  return head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "AVI ";
}

// Sections the program reads that the file lacks, sections and keys it would never read, and
// repeated sections (only the first of a name counts).
QStringList CheckSections(const QList<ProfileSectionKeys>& sections) {
  QStringList problems;
  // Both sides are folded to upper case, so [splash] in a file matches SPLASH in the table;
  // `spelled` keeps the table's own form for the messages.
  QMap<QString, QSet<QString>> known;  // upper-case section -> upper-case keys
  QMap<QString, QString> spelled;      // upper-case section -> as the table writes it
  for (const ProfileKey& k : ProfileKeys()) {
    known[k.section.toUpper()].insert(k.key.toUpper());
    spelled.insert(k.section.toUpper(), k.section);
  }
  QSet<QString> seen;
  for (const ProfileSectionKeys& s : sections) {
    const QString upper = s.section.toUpper();
    // This test comes before the one for repeats, and its `continue` skips the keys: an unknown
    // section gives one line, not one more for each key in it.
    if (!known.contains(upper)) {
      problems << QStringLiteral("[%1]: unknown section, the program reads nothing from it").arg(s.section);
      continue;
    }
    // The keys of a repeat are not looked at, because the values in it are not read either.
    if (seen.contains(upper)) {
      problems << QStringLiteral("[%1]: repeated section, only the first one is read").arg(s.section);
      continue;
    }
    seen.insert(upper);
    for (const QString& key : s.keys)
      if (!known[upper].contains(key.toUpper()))
        problems << QStringLiteral("[%1] %2: unknown key, the program does not read it").arg(s.section, key);
  }
  // A QMap iterates in key order, so missing sections are reported alphabetically, not in the
  // order of the table.
  for (auto it = spelled.cbegin(); it != spelled.cend(); ++it)
    if (!seen.contains(it.key())) problems << QStringLiteral("[%1]: missing section").arg(it.value());
  return problems;
}

}  // namespace

// The two parts are simply joined, so the folder has to bring its closing '/'. An empty value
// gives an empty path; without that case it would name the program folder itself.
QString SkinPath(const QString& programFolder, const QString& value) {
  return value.isEmpty() ? QString() : programFolder + ToLocalSeparators(value);
}

QStringList CheckSkin(const QString& profile, const QString& programFolder, const BitmapLoader& load) {
  QStringList problems;
  // Both early returns keep one cause from turning into a long list: without them every section
  // and every required key would be reported as missing.
  if (!QFileInfo(profile).isFile()) return {"no profile at " + profile};
  const QList<ProfileSectionKeys> sections = ListProfileSections(profile);
  if (sections.isEmpty()) return {profile + ": holds no section or cannot be read"};
  problems << CheckSections(sections);
  // The keys use the table's spelling, not the profile's, so the fixed names looked up further
  // down match whatever case the file uses.
  QMap<QString, QSize> loaded;  // "SECTION/Key" -> bitmap size
  for (const ProfileKey& k : ProfileKeys()) {
    const QString v = GetPrivateProfileString(profile, k.section, k.key);
    // The three-argument arg() fills all places in one pass, so a value that itself contains "%1"
    // is shown as it stands.
    const QString where = QStringLiteral("[%1] %2=%3").arg(k.section, k.key, v);
    // An empty value counts as missing, even if the key is written in the file. An optional key
    // without a value ends here, before any syntax test.
    if (v.isEmpty()) {
      if (k.required) problems << where + ": missing";
      continue;
    }
    QPoint pt;
    QRect rc;
    switch (k.syntax) {
      case Syntax::kText:
        break;
      case Syntax::kPoint:
        if (!ParsePoint(v, pt)) problems << where + ": not a point x,y";
        break;
      case Syntax::kRect:
        // A rectangle can parse and still have no area, which is reported separately.
        if (!ParseRect(v, rc)) problems << where + ": not a rectangle x,y,w,h";
        else if (rc.width() <= 0 || rc.height() <= 0) problems << where + ": empty rectangle";
        break;
      case Syntax::kColor:
        // IsDecimal has to come first: toLongLong() returns 0 for text that is no number, which
        // would pass as a colour. 16777215 passes and 16777216 is reported.
        if (!IsDecimal(v, false) || v.toLongLong() > 0xFFFFFF) problems << where + ": not a colour 0..16777215";
        break;
      // A flag gets the same test as an integer and is not limited to 0 and 1, so "2" passes.
      case Syntax::kInt:
      case Syntax::kFlag:
        if (!IsDecimal(v, true)) problems << where + ": not a decimal integer";
        break;
      // Each failed step leaves the switch, so a bitmap gives at most one line, and its variant is
      // looked at only once the bitmap itself has loaded.
      case Syntax::kBitmap: {
        const QString path = SkinPath(programFolder, v);
        if (const QString why = FileProblem(path); !why.isEmpty()) {
          problems << where + ": " + why;
          break;
        }
        // The header's size first: a huge picture would cost gigabytes before it failed.
        QImageReader header(path);
        header.setDecideFormatFromContent(true);  // a name's extension may lie
        // When the reader cannot tell the size it returns an invalid one, -1 by -1. That passes
        // the limit, and the decision is left to `load` below.
        const QSize declared = header.size();
        if (declared.width() > kMaxSkinBitmapSide || declared.height() > kMaxSkinBitmapSide) {
          problems << where + QStringLiteral(": the picture is %1x%2 pixels, more than %3 on a side")
                                  .arg(declared.width())
                                  .arg(declared.height())
                                  .arg(kMaxSkinBitmapSide);
          break;
        }
        const QImage image = load(path);
        if (image.isNull()) {
          problems << where + ": does not load as a picture";
          break;
        }
        // Recorded before the variant is examined, so a bad variant does not keep the bitmap out
        // of the size comparisons below.
        loaded.insert(k.section + "/" + k.key, image.size());
        // A double-resolution variant is optional, but one the program would ignore is a mistake.
        const QString doubledPath = DoubleResolutionPath(path);
        if (!QFileInfo::exists(doubledPath)) break;
        const QString doubledName = QFileInfo(doubledPath).fileName();
        if (const QString why = FileProblem(doubledPath); !why.isEmpty()) {
          problems << where + ": " + doubledName + " " + why;
          break;
        }
        const QSize doubledDeclared = QImageReader(doubledPath).size();
        // The limit holds for the variant's own pixels: a bitmap 4096 wide can have a variant of
        // 8192, while one of 4100 would need 8200 and be reported.
        if (doubledDeclared.width() > kMaxSkinBitmapSide || doubledDeclared.height() > kMaxSkinBitmapSide) {
          problems << where + ": " + doubledName + QStringLiteral(" is more than %1 pixels on a side").arg(kMaxSkinBitmapSide);
          break;
        }
        // Both sides must be exactly doubled: a 33x20 bitmap needs a variant of 66x40.
        const QImage doubled = load(doubledPath);
        if (doubled.isNull())
          problems << where + ": " + doubledName + " does not load as a picture";
        else if (doubled.size() != image.size() * 2)
          problems << where + QStringLiteral(": %1 is %2x%3, not twice the bitmap's %4x%5; the program ignores it")
                                  .arg(doubledName)
                                  .arg(doubled.width())
                                  .arg(doubled.height())
                                  .arg(image.width())
                                  .arg(image.height());
        break;
      }
      case Syntax::kSound: {
        const QString path = SkinPath(programFolder, v);
        if (const QString why = FileProblem(path); !why.isEmpty()) problems << where + ": " + why;
        else if (!IsWav(path)) problems << where + ": not a WAV file";
        break;
      }
      // Only the container is tested; the codec of the video inside is not looked at.
      case Syntax::kClip: {
        const QString path = SkinPath(programFolder, v);
        if (const QString why = FileProblem(path); !why.isEmpty()) problems << where + ": " + why;
        else if (!IsAvi(path)) problems << where + ": not an AVI file";
        break;
      }
    }
  }
  // A mask shapes what its bitmap shows, so the two must agree in size.
  auto sameSize = [&](const QString& section, const QString& base) {
    const QString maskKey = section + "/Mask", baseKey = section + "/" + base;
    // Both sizes must be present: a bitmap that failed has its own line already, and a mask may be
    // optional. Testing with contains() first also matters because operator[] would insert an
    // empty size for an absent key.
    if (loaded.contains(maskKey) && loaded.contains(baseKey) && loaded[maskKey] != loaded[baseKey])
      problems << QStringLiteral("[%1] Mask is %2x%3 but %4 is %5x%6")
                      .arg(section)
                      .arg(loaded[maskKey].width())
                      .arg(loaded[maskKey].height())
                      .arg(base)
                      .arg(loaded[baseKey].width())
                      .arg(loaded[baseKey].height());
  };
  sameSize("DSC_VIEW", "Background");
  sameSize("LIVE_VIEW", "Background");
  for (const ButtonSection& b : ButtonSections()) {
    const QString s = QString::fromLatin1(b.section);
    // A button is drawn over its view's background: all of it must be on it.
    QPoint at;
    // A Location that does not parse was reported in the loop above, so the button is passed over
    // here.
    if (loaded.contains(s + "/Normal") && ParsePoint(GetPrivateProfileString(profile, s, "Location"), at)) {
      const QRect button(at, loaded[s + "/Normal"]);
      for (const char* view : {"DSC_VIEW", "LIVE_VIEW"}) {
        // The table, not the profile, says which views a button is on. One that is on both, such
        // as BTN_CLOSE, is tested against each background and can give two lines.
        const bool onView = QLatin1String(view) == QLatin1String("DSC_VIEW") ? b.dscView : b.liveView;
        const QString backKey = QString::fromLatin1(view) + "/Background";
        if (!onView || !loaded.contains(backKey)) continue;
        // Touching the edge is allowed: on a background 932 wide, a button 40 wide fits at x=892,
        // where its last column is 931, but not at 893. A negative position is reported too.
        if (!QRect(QPoint(0, 0), loaded[backKey]).contains(button))
          problems << QStringLiteral("[%1] Location=%2,%3: the button (%4x%5) reaches outside the %6 background (%7x%8)")
                          .arg(s)
                          .arg(at.x())
                          .arg(at.y())
                          .arg(button.width())
                          .arg(button.height())
                          .arg(QString::fromLatin1(view))
                          .arg(loaded[backKey].width())
                          .arg(loaded[backKey].height());
      }
    }
    sameSize(s, "Normal");
    // The place on the background was tested with Normal's size alone, so that result holds for
    // the other looks only if they are equally large.
    for (const char* look : {"Hovered", "Pushed", "Disabled"})
      if (loaded.contains(s + "/" + look) && loaded.contains(s + "/Normal") &&
          loaded[s + "/" + look] != loaded[s + "/Normal"])
        problems << QStringLiteral("[%1] %2 differs in size from Normal").arg(s, look);
  }
  return problems;
}

}  // namespace tarsel::skingen
