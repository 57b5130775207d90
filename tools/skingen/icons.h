#pragma once
// Line icons of the skin, drawn on a 24-unit grid and scaled to the box they are given.

#include <QColor>
#include <QRectF>

class QPainter;

namespace tarsel::skingen {

enum class Icon {
  kMinus, kClose, kDisk, kVideoCamera, kPhoto, kSparkle, kCheckSquare, kTrash, kMail, kFolderArrow,
  kChevronLeft, kChevronRight, kPlay, kPause, kStop, kEye, kSnapshot, kRecord, kStopRecord, kResize,
  kSliders, kGear, kWave, kMusic, kDocument, kFolder, kLens,
};

// Draws `icon` centred in `box` (kept square) in `color`; `stroke` is the line width in grid units.
void DrawIcon(QPainter& p, Icon icon, const QRectF& box, const QColor& color, double stroke = 2.0);

}  // namespace tarsel::skingen
