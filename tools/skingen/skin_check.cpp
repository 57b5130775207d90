#include "tools/skingen/skin_check.h"

#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>

#include "platform/paths.h"
#include "skin/profile.h"
#include "tools/skingen/skin_layout.h"

namespace tarsel::skingen {
namespace {

bool IsDecimal(const QString& v, bool allowSign) {
  static const QRegularExpression plain(QStringLiteral("^[0-9]+$"));
  static const QRegularExpression sign(QStringLiteral("^[-+]?[0-9]+$"));
  return (allowSign ? sign : plain).match(v).hasMatch();
}

bool IsWav(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(44);
  return head.size() == 44 && head.startsWith("RIFF") && head.mid(8, 8) == "WAVEfmt ";
}

bool IsAvi(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(12);
  return head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "AVI ";
}

}  // namespace

QString SkinPath(const QString& programFolder, const QString& value) {
  return value.isEmpty() ? QString() : programFolder + ToLocalSeparators(value);
}

QStringList CheckSkin(const QString& profile, const QString& programFolder, const BitmapLoader& load) {
  QStringList problems;
  if (!QFileInfo::exists(profile)) return {"no profile at " + profile};
  QMap<QString, QSize> loaded;  // "SECTION/Key" -> bitmap size
  for (const ProfileKey& k : ProfileKeys()) {
    const QString v = GetPrivateProfileString(profile, k.section, k.key);
    const QString where = QStringLiteral("[%1] %2=%3").arg(k.section, k.key, v);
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
        if (!ParseRect(v, rc)) problems << where + ": not a rectangle x,y,w,h";
        else if (rc.width() <= 0 || rc.height() <= 0) problems << where + ": empty rectangle";
        break;
      case Syntax::kColor:
        if (!IsDecimal(v, false) || v.toLongLong() > 0xFFFFFF) problems << where + ": not a colour 0..16777215";
        break;
      case Syntax::kInt:
      case Syntax::kFlag:
        if (!IsDecimal(v, true)) problems << where + ": not a decimal integer";
        break;
      case Syntax::kBitmap: {
        const QString path = SkinPath(programFolder, v);
        const QImage image = QFileInfo::exists(path) ? load(path) : QImage();
        if (!QFileInfo::exists(path)) problems << where + ": no such file";
        else if (image.isNull()) problems << where + ": does not load";
        else loaded.insert(k.section + "/" + k.key, image.size());
        break;
      }
      case Syntax::kSound:
        if (!IsWav(SkinPath(programFolder, v))) problems << where + ": not a WAV file";
        break;
      case Syntax::kClip:
        if (!IsAvi(SkinPath(programFolder, v))) problems << where + ": not an AVI file";
        break;
    }
  }
  // A mask shapes what its bitmap shows, so the two must agree in size.
  auto sameSize = [&](const QString& section, const QString& base) {
    const QString maskKey = section + "/Mask", baseKey = section + "/" + base;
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
    sameSize(s, "Normal");
    for (const char* look : {"Hovered", "Pushed", "Disabled"})
      if (loaded.contains(s + "/" + look) && loaded.contains(s + "/Normal") &&
          loaded[s + "/" + look] != loaded[s + "/Normal"])
        problems << QStringLiteral("[%1] %2 differs in size from Normal").arg(s, look);
  }
  return problems;
}

}  // namespace tarsel::skingen
