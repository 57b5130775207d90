#pragma once
// The program's icon for the desktop's menus and task bars: the logo button's lens on a rounded
// square, drawn in code like the rest of the skin.

#include <QImage>
#include <QString>

class QPainter;

namespace tarsel::skingen {

// Draws the icon into the square (0, 0, size, size) of `p`.
void DrawAppIcon(QPainter& p, double size);

// The icon as a square picture of `size` pixels with a transparent background.
QImage AppIconImage(int size);

// Writes the icon theme's files below `folder`: hicolor/<n>x<n>/apps/<name>.png for every size of
// AppIconSizes() and hicolor/scalable/apps/<name>.svg. False with `error` filled on failure.
bool WriteAppIcons(const QString& folder, const QString& name, QString* error);

// The bitmap sizes the desktop's icon theme asks for.
QList<int> AppIconSizes();

}  // namespace tarsel::skingen
