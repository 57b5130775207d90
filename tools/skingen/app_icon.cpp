/*
 * Paints one icon and writes it out as the files of an icon theme. DrawAppIcon derives its
 * geometry from the size it is given, so the same drawing serves the PNG bitmaps made through
 * AppIconImage and the scalable SVG. WriteAppIcons creates folders as it goes and stops at the
 * first failure, leaving files already written in place.
 */
#include "tools/skingen/app_icon.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include "tools/skingen/art.h"
#include "tools/skingen/icons.h"

namespace tarsel::skingen {

void DrawAppIcon(QPainter& p, double size) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // A margin of 1/16 as icon themes expect, corners of a fifth of the size.
  const double m = size / 16.0;
  const QRectF box(m, m, size - 2 * m, size - 2 * m);
  QLinearGradient g(box.topLeft(), box.bottomRight());
  g.setColorAt(0, QColor(0x22, 0xC5, 0xB8));
  g.setColorAt(1, palette::kAccentDark);
  QPainterPath outline;
  outline.addRoundedRect(box, size / 5.0, size / 5.0);
  p.fillPath(outline, g);
  p.setPen(QPen(QColor(0, 0, 0, 40), size / 64.0));
  p.drawPath(outline);
  // Small sizes get a thicker line so the lens stays readable.
  const double stroke = size <= 24 ? 2.6 : 2.0;
  // Measured from the icon's edge, while box already starts at m, so only the difference is
  // applied. At size 64, m is 4 and inset 12.8: the lens fills a square of 38.4 starting at 12.8.
  const double inset = size * 0.2;
  DrawIcon(p, Icon::kLens, box.adjusted(inset - m, inset - m, m - inset, m - inset), Qt::white, stroke);
  p.restore();
}

QImage AppIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  DrawAppIcon(p, size);
  p.end();
  return image;
}

QList<int> AppIconSizes() { return {16, 22, 24, 32, 48, 64, 128, 256}; }

bool WriteAppIcons(const QString& folder, const QString& name, QString* error) {
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  for (int size : AppIconSizes()) {
    // The single arg(size) fills both %2 marks, as in 48x48.
    const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(folder).arg(size);
    if (!QDir().mkpath(dir)) return fail("cannot make " + dir);
    const QString path = dir + "/" + name + ".png";
    if (!AppIconImage(size).save(path, "PNG")) return fail("cannot write " + path);
  }
  const QString dir = folder + QStringLiteral("/hicolor/scalable/apps");
  if (!QDir().mkpath(dir)) return fail("cannot make " + dir);
  QSvgGenerator svg;
  svg.setFileName(dir + "/" + name + ".svg");
  svg.setSize(QSize(64, 64));
  svg.setViewBox(QRectF(0, 0, 64, 64));
  svg.setTitle(QStringLiteral("Tarsel"));
  QPainter p;
  if (!p.begin(&svg)) return fail("cannot write " + svg.fileName());
  DrawAppIcon(p, 64);
  // The generator writes its output when painting ends, so end() is called explicitly and checked
  // before success is reported.
  if (!p.end()) return fail("cannot write " + svg.fileName());
  return true;
}

}  // namespace tarsel::skingen
