/*
 * Turns an Icon value into pen strokes and filled shapes on a grid of 24 units. The helpers in the
 * unnamed namespace return QPainterPaths in grid coordinates and touch no painter. DrawIcon fits
 * the grid to the caller's box, sets one pen for the strokes, lets a single switch case draw the
 * shape, and puts the painter back as it was. Later shapes within a case paint over earlier ones,
 * so the order of calls there matters.
 */
#include "tools/skingen/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tarsel::skingen {
namespace {

// Joins the points in order and leaves the path open, so a stroke ends in two round caps. Callers
// that need an outline or a fillable shape call closeSubpath themselves, which turns the meeting
// point into a proper join. An empty list gives an empty path.
QPainterPath Polyline(std::initializer_list<QPointF> pts) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& pt : pts) {
    if (first) path.moveTo(pt);
    else path.lineTo(pt);
    first = false;
  }
  return path;
}

QPainterPath RoundRect(double x, double y, double w, double h, double r) {
  QPainterPath path;
  path.addRoundedRect(QRectF(x, y, w, h), r, r);
  return path;
}

QPainterPath Circle(double cx, double cy, double r) {
  QPainterPath path;
  path.addEllipse(QPointF(cx, cy), r, r);
  return path;
}

// Walks once round the centre (12, 12) in 32 points, four to a tooth: two on the outer radius 10,
// then two on the inner radius 7.6. The straight lines between them form the tooth's top, its
// flank and the gap.
QPainterPath GearOutline() {
  QPainterPath path;
  const int teeth = 8;
  for (int i = 0; i < teeth * 4; ++i) {
    // Points lie 11.25 degrees apart. Taking off a quarter turn starts the walk at the top, since
    // y grows downwards: i = 0 gives (12, 2), i = 1 is still on the outer radius, i = 2 drops to
    // 7.6.
    const double a = (i / double(teeth * 4)) * 2 * M_PI - M_PI / 2;
    const double r = (i % 4 == 0 || i % 4 == 1) ? 10.0 : 7.6;
    const QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
    if (i == 0) path.moveTo(pt);
    else path.lineTo(pt);
  }
  path.closeSubpath();
  return path;
}

}  // namespace

// The save here and the restore at the end keep the transform, pen, brush and render hint from
// leaking into the caller's later drawing, so a case must leave the switch by break and not
// return.
void DrawIcon(QPainter& p, Icon icon, const QRectF& box, const QColor& color, double stroke) {
  const double side = std::min(box.width(), box.height());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Centres the square in the longer direction. A box of 48 x 24 at the origin has side 24 and
  // centre (24, 12), so the grid starts at (12, 0).
  p.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  // The scale also applies to the pen, which is why the stroke is given in grid units: in a box of
  // side 12 a stroke of 2 comes out 1 wide.
  p.scale(side / 24.0, side / 24.0);
  QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Paints a path solid with no outline, so it keeps its exact grid size. Its own save and restore
  // bring the stroke pen back for whatever the case draws next.
  auto fill = [&](const QPainterPath& path) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
    p.restore();
  };
  switch (icon) {
    case Icon::kMinus:
      p.drawLine(QPointF(6, 12), QPointF(18, 12));
      break;
    case Icon::kClose:
      p.drawLine(QPointF(7, 7), QPointF(17, 17));
      p.drawLine(QPointF(17, 7), QPointF(7, 17));
      break;
    case Icon::kDisk: {
      // The closing line from (5, 6) back to (8, 3) makes the card's cut corner.
      QPainterPath card = Polyline({{8, 3}, {17, 3}, {19, 5}, {19, 21}, {5, 21}, {5, 6}});
      card.closeSubpath();
      p.drawPath(card);
      for (double x : {9.0, 12.0, 15.0}) p.drawLine(QPointF(x, 6.5), QPointF(x, 9.5));
      break;
    }
    case Icon::kVideoCamera:
      p.drawPath(RoundRect(2, 6, 14, 12, 2.5));
      p.drawPath([] {
        QPainterPath t = Polyline({{16, 10.5}, {22, 7}, {22, 17}, {16, 13.5}});
        t.closeSubpath();
        return t;
      }());
      break;
    case Icon::kPhoto:
      p.drawPath(RoundRect(3, 4, 18, 16, 2.5));
      p.drawPath(Circle(8.5, 9.5, 1.8));
      p.drawPath(Polyline({{21, 15}, {16, 10}, {5, 20}}));
      break;
    case Icon::kSparkle: {
      // Four curves run between the tips (11, 4), (18, 11), (11, 18) and (4, 11). Their control
      // points lie close to the centre (11, 11), which pulls the sides inwards. The last curve
      // ends on the first tip, so the outline needs no closing call.
      QPainterPath star;
      star.moveTo(11, 4);
      star.cubicTo(11.7, 8.6, 13.4, 10.3, 18, 11);
      star.cubicTo(13.4, 11.7, 11.7, 13.4, 11, 18);
      star.cubicTo(10.3, 13.4, 8.6, 11.7, 4, 11);
      star.cubicTo(8.6, 10.3, 10.3, 8.6, 11, 4);
      p.drawPath(star);
      p.drawLine(QPointF(19, 3), QPointF(19, 7));
      p.drawLine(QPointF(17, 5), QPointF(21, 5));
      p.drawLine(QPointF(18, 18), QPointF(18, 21));
      p.drawLine(QPointF(16.5, 19.5), QPointF(19.5, 19.5));
      break;
    }
    case Icon::kCheckSquare:
      p.drawPath(RoundRect(3, 3, 18, 18, 3));
      p.drawPath(Polyline({{8, 12}, {11, 15}, {16.5, 9}}));
      break;
    case Icon::kTrash:
      p.drawLine(QPointF(4, 7), QPointF(20, 7));
      p.drawPath(Polyline({{6, 7}, {7, 20}, {17, 20}, {18, 7}}));
      p.drawPath(Polyline({{9, 7}, {9, 4}, {15, 4}, {15, 7}}));
      p.drawLine(QPointF(10, 11), QPointF(10, 16));
      p.drawLine(QPointF(14, 11), QPointF(14, 16));
      break;
    case Icon::kMail:
      p.drawPath(RoundRect(3, 5, 18, 14, 2.5));
      p.drawPath(Polyline({{3.5, 7}, {12, 13}, {20.5, 7}}));
      break;
    case Icon::kFolderArrow:
    // Both folder icons share this outline. kFolder is filled and leaves the switch early;
    // kFolderArrow goes on to stroke the outline and the arrow inside it.
    case Icon::kFolder: {
      QPainterPath folder = Polyline({{3, 6}, {9.5, 6}, {11.5, 8.5}, {21, 8.5}, {21, 19}, {3, 19}});
      folder.closeSubpath();
      if (icon == Icon::kFolder) {
        fill(folder);
        break;
      }
      p.drawPath(folder);
      p.drawLine(QPointF(8.5, 13.5), QPointF(15.5, 13.5));
      p.drawPath(Polyline({{13, 11}, {15.5, 13.5}, {13, 16}}));
      break;
    }
    case Icon::kChevronLeft:
      p.drawPath(Polyline({{14.5, 6}, {8.5, 12}, {14.5, 18}}));
      break;
    case Icon::kChevronRight:
      p.drawPath(Polyline({{9.5, 6}, {15.5, 12}, {9.5, 18}}));
      break;
    case Icon::kPlay: {
      QPainterPath t = Polyline({{8.5, 5.5}, {18.5, 12}, {8.5, 18.5}});
      t.closeSubpath();
      // Stroking as well as filling rounds the triangle's corners and grows it by half the stroke
      // width on each side.
      p.drawPath(t);
      fill(t);
      break;
    }
    case Icon::kPause:
      fill(RoundRect(7, 5.5, 3.5, 13, 1));
      fill(RoundRect(13.5, 5.5, 3.5, 13, 1));
      break;
    case Icon::kStop:
      fill(RoundRect(6.5, 6.5, 11, 11, 2));
      break;
    case Icon::kEye:
      p.drawPath([] {
        QPainterPath eye;
        // Two curves from corner to corner. The control points at y 5.5 and 18.5 are not reached:
        // the lids peak at 7.125 and 16.875, which leaves room for the iris, from 9 to 15.
        eye.moveTo(2, 12);
        eye.cubicTo(5.5, 5.5, 18.5, 5.5, 22, 12);
        eye.cubicTo(18.5, 18.5, 5.5, 18.5, 2, 12);
        return eye;
      }());
      p.drawPath(Circle(12, 12, 3));
      break;
    case Icon::kSnapshot:
      p.drawPath([] {
        QPainterPath body = Polyline({{2.5, 8}, {7.5, 8}, {9.5, 5}, {14.5, 5}, {16.5, 8}, {21.5, 8}, {21.5, 19},
                                      {2.5, 19}});
        body.closeSubpath();
        return body;
      }());
      p.drawPath(Circle(12, 13, 3.5));
      break;
    case Icon::kRecord:
      p.drawPath(Circle(12, 12, 9));
      fill(Circle(12, 12, 5.5));
      break;
    case Icon::kStopRecord:
      p.drawPath(Circle(12, 12, 9));
      fill(RoundRect(8, 8, 8, 8, 1.5));
      break;
    case Icon::kResize:
      p.drawPath(RoundRect(3, 5, 18, 14, 2.5));
      p.drawLine(QPointF(8, 15), QPointF(16, 9));
      p.drawPath(Polyline({{12, 9}, {16, 9}, {16, 12}}));
      p.drawPath(Polyline({{8, 12}, {8, 15}, {12, 15}}));
      break;
    case Icon::kSliders:
      p.drawLine(QPointF(4, 7), QPointF(20, 7));
      p.drawLine(QPointF(4, 17), QPointF(20, 17));
      // The white brush makes the knobs hide the tracks, so the lines have to be drawn first.
      p.setBrush(Qt::white);
      p.drawPath(Circle(9, 7, 2.4));
      p.drawPath(Circle(15, 17, 2.4));
      break;
    case Icon::kGear:
      p.drawPath(GearOutline());
      p.drawPath(Circle(12, 12, 3));
      break;
    case Icon::kWave: {
      // Bar heights, centred on y = 12 and spaced 2 units from x = 3 to x = 21. The fifth, 15
      // high, runs from 4.5 to 19.5 at x = 11. The loop's bound has to match the number of
      // entries.
      const double heights[] = {3, 7, 12, 5, 15, 9, 4, 11, 6, 2};
      for (int i = 0; i < 10; ++i) {
        const double x = 3 + i * 2;
        p.drawLine(QPointF(x, 12 - heights[i] / 2), QPointF(x, 12 + heights[i] / 2));
      }
      break;
    }
    case Icon::kMusic: {
      p.drawLine(QPointF(9, 18), QPointF(9, 5));
      p.drawLine(QPointF(19, 16), QPointF(19, 3));
      p.drawLine(QPointF(9, 5), QPointF(19, 3));
      p.drawLine(QPointF(9, 9), QPointF(19, 7));
      QPainterPath a, b;
      // The note heads reach 0.3 units past their stems (6.3 + 3 = 9.3 against a stem at 9), so
      // head and stem join without a gap.
      a.addEllipse(QPointF(6.3, 18), 3, 2.4);
      b.addEllipse(QPointF(16.3, 16), 3, 2.4);
      fill(a);
      fill(b);
      break;
    }
    case Icon::kDocument: {
      QPainterPath doc = Polyline({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}});
      doc.closeSubpath();
      p.drawPath(doc);
      p.drawPath(Polyline({{14, 3}, {14, 8}, {19, 8}}));
      p.drawLine(QPointF(9, 13), QPointF(16, 13));
      p.drawLine(QPointF(9, 16.5), QPointF(16, 16.5));
      break;
    }
    case Icon::kLens:
      p.drawPath(Circle(12, 12, 9));
      p.drawPath(Circle(12, 12, 4.5));
      fill(Circle(13.6, 10.4, 1.3));
      break;
  }
  p.restore();
}

}  // namespace tarsel::skingen
