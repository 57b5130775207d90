/*
 * Draws the skin's bitmaps with QPainter and computes two short sounds as sample arrays. Pictures
 * start in NewImage, which enlarges them by the current ScopedRenderScale and sets a matching
 * device pixel ratio, so the drawing code works in profile pixels. DrawButton instead cuts its
 * ground out of a finished view background, which must therefore be drawn first. Button captions
 * are not painted; ButtonCaptionStyle and HeaderCaptionStyle only describe their place and look.
 * The scale is a plain global, so threads cannot draw at different scales at once.
 */
#include "tools/skingen/art.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "tools/skingen/icons.h"

namespace tarsel::skingen {
namespace {

using namespace palette;

// DrawViewBackground also sorts buttons by this height: those starting above it belong to the
// header.
constexpr int kHeaderHeight = 60;
// Shared by the outline in DrawViewBackground and the shape in DrawViewMask; with different radii
// the outline would leave the window's edge at the corners.
constexpr int kCornerRadius = 14;
const char* const kFontFamily = "DejaVu Sans";

QFont Font(int pixelSize, QFont::Weight weight = QFont::Normal) {
  QFont font(QString::fromLatin1(kFontFamily));
  // A pixel size, unlike a point size, does not depend on the screen's DPI, so text keeps its
  // proportion to the fixed layout.
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

QColor WithAlpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

// Image pixels per profile pixel. Only ScopedRenderScale changes it, and never to less than 1.
int g_renderScale = 1;

// A picture of `size` profile pixels at the current render scale.
QImage NewImage(QSize size, const QColor& fill) {
  const int scale = ScopedRenderScale::Current();
  // At scale 2 a picture of 34 by 16 becomes 68 by 32 pixels with ratio 2, and painters still use
  // coordinates up to 34 by 16. RGB32 has no transparency: translucent colours blend with the fill
  // as they are drawn.
  QImage image(size * scale, QImage::Format_RGB32);
  image.setDevicePixelRatio(scale);
  image.fill(fill);
  return image;
}

// A soft drop shadow under a rounded rectangle.
void DrawShadow(QPainter& p, const QRectF& r, double radius, int strength) {
  p.save();
  p.setPen(Qt::NoPen);
  // Four shapes from largest to smallest, with alpha rising inward: strength 40 gives 10, 13, 20
  // and 40, and the overlaps add up. The largest reaches 3.6 pixels below the card but only 1
  // above, so light seems to come from the top. Antialiasing is left to the caller.
  for (int i = 4; i >= 1; --i) {
    p.setBrush(QColor(15, 23, 42, strength / i));
    p.drawRoundedRect(r.adjusted(-i * 0.5, -i * 0.25, i * 0.5, i * 0.9), radius + i * 0.5, radius + i * 0.5);
  }
  p.restore();
}

void DrawCard(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& border,
              double borderWidth = 1.0) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Width 0 must mean no pen at all, since Qt draws a pen of width 0 as a one-pixel line.
  p.setPen(borderWidth > 0 ? QPen(border, borderWidth) : Qt::NoPen);
  p.setBrush(fill);
  // A pen is centred on its path, so moving in by half its width keeps the whole border inside r.
  const double inset = borderWidth / 2;
  p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius, radius);
  p.restore();
}

void DrawHeader(QPainter& p, int width) {
  QLinearGradient g(0, 0, 0, kHeaderHeight);
  g.setColorAt(0, kHeaderTop);
  g.setColorAt(1, kHeaderBottom);
  p.fillRect(QRect(0, 0, width, kHeaderHeight), g);
  QLinearGradient line(0, 0, width, 0);
  line.setColorAt(0, kAccent);
  line.setColorAt(1, QColor(0x22, 0xC5, 0xB8));
  // The accent line takes the header's last two rows, 58 and 59, so the body still starts at
  // kHeaderHeight.
  p.fillRect(QRect(0, kHeaderHeight - 2, width, 2), line);

  p.setPen(Qt::white);
  p.setFont(Font(20, QFont::Bold));
  p.drawText(QRect(66, 8, 220, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tarsel"));
  // The subtitle below the name is the view's caption, drawn by the program in the user's language.
}

// The track behind a group of buttons, a little larger than their union.
void DrawTrack(QPainter& p, const QList<QRect>& buttons, int pad, const QColor& fill, double radius) {
  QRect u;
  for (const QRect& r : buttons) u = u.united(r);
  // Without buttons there is no track; the padding would otherwise grow the null rectangle into a
  // small blob.
  if (u.isNull()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(u.adjusted(-pad, -pad, pad, pad)), radius, radius);
  p.restore();
}

void DrawStatusStrip(QPainter& p, const QSize& size, const QRect& status) {
  // The strip starts six pixels above the status rectangle and runs to the window's bottom edge,
  // whatever lies between.
  const int top = status.top() - 6;
  p.fillRect(QRect(0, top, size.width(), size.height() - top), kStatusStrip);
  p.fillRect(QRect(0, top, size.width(), 1), kBorder);
}

}  // namespace

// The old scale is saved before the body replaces it and comes back on destruction, so scopes may
// nest as long as they end in reverse order, as local variables do. A scale below 1 counts as 1,
// which keeps NewImage from making empty pictures.
ScopedRenderScale::ScopedRenderScale(int scale) : previous_(g_renderScale) { g_renderScale = std::max(1, scale); }
ScopedRenderScale::~ScopedRenderScale() { g_renderScale = previous_; }
int ScopedRenderScale::Current() { return g_renderScale; }

// Sizes in profile pixels. DrawButton and ButtonCaptionStyle lay out their contents from them, and
// DrawViewBackground recognises the mode switch by its width, so a change here reaches all three.
QSize ButtonSize(ButtonShape shape) {
  switch (shape) {
    case ButtonShape::kHeaderRound: return {28, 28};
    case ButtonShape::kLogo: return {40, 40};
    case ButtonShape::kSegmentLeft:
    case ButtonShape::kSegmentRight: return {140, 32};
    case ButtonShape::kAction: return {104, 44};
    case ButtonShape::kMedia: return {40, 40};
    case ButtonShape::kWide: return {228, 48};
  }
  // A shape not listed above gets an invalid QSize of -1 by -1.
  return {};
}

// Must agree with the shapes that DrawButton paints as ellipses.
bool IsRound(ButtonShape shape) {
  return shape == ButtonShape::kHeaderRound || shape == ButtonShape::kLogo || shape == ButtonShape::kMedia;
}

// Paints from back to front: header, tracks and cards, then the status strip, and last the window
// outline, so that nothing covers it. The buttons themselves are not drawn, only the ground
// DrawButton later cuts from.
QImage DrawViewBackground(const ViewLayout& layout, bool liveView) {
  QImage image = NewImage(layout.size, kBody);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  DrawHeader(p, layout.size.width());

  // The mode switch sits in a darker track in the header; the header buttons need nothing.
  QList<QRect> segments;
  // The layout's buttons are plain rectangles here, so the segments are told by place and width
  // alone; any other header button 140 pixels wide would join the track.
  for (const QRect& r : layout.buttons)
    if (r.top() < kHeaderHeight && r.width() == ButtonSize(ButtonShape::kSegmentLeft).width()) segments << r;
  DrawTrack(p, segments, 3, QColor(0, 0, 0, 70), 18);

  if (!liveView) {
    // Folder tree and thumbnail grid as white cards; the viewer buttons in a track below the tree.
    DrawShadow(p, QRectF(layout.tree).adjusted(-1, -1, 1, 1), 8, 40);
    // Grown by one pixel on each side, the card has its one-pixel border entirely outside the
    // tree's rectangle.
    DrawCard(p, QRectF(layout.tree).adjusted(-1, -1, 1, 1), 8, kPanel, kBorder);
    DrawShadow(p, QRectF(layout.grid).adjusted(-1, -1, 1, 1), 8, 40);
    DrawCard(p, QRectF(layout.grid).adjusted(-1, -1, 1, 1), 8, kGridBack, kBorder);
    QList<QRect> media;
    for (const QRect& r : layout.buttons)
      if (r.top() > layout.tree.bottom() && r.right() < layout.grid.left()) media << r;
    DrawTrack(p, media, 4, QColor(0xDA, 0xE0, 0xE9), 24);
  } else {
    // A dark screen with a bezel around the preview rectangle and a camera where no picture comes.
    const QRectF bezel = QRectF(layout.camera).adjusted(-8, -8, 8, 8);
    DrawShadow(p, bezel, 12, 60);
    DrawCard(p, bezel, 12, QColor(0x10, 0x17, 0x26), QColor(0x0B, 0x11, 0x1C));
    p.fillRect(layout.camera, QColor(0x17, 0x20, 0x31));
    const QRect hint(layout.camera.center().x() - 48, layout.camera.center().y() - 48, 96, 96);
    DrawIcon(p, Icon::kVideoCamera, hint, QColor(0x3A, 0x48, 0x60), 1.5);

    // The command column: one card, split between capture and camera commands.
    QList<QRect> column;
    for (const QRect& r : layout.buttons)
      if (r.top() >= kHeaderHeight && r.left() > layout.camera.right()) column << r;
    if (!column.isEmpty()) {
      QRect u;
      for (const QRect& r : column) u = u.united(r);
      const QRectF card = QRectF(u).adjusted(-8, -8, 8, 8);
      DrawShadow(p, card, 10, 30);
      DrawCard(p, card, 10, kPanel, kBorder);
      // A divider in the widest gap between two buttons.
      std::sort(column.begin(), column.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
      // The search compares neighbours only, which is why the column had to be sorted by top edge
      // first.
      int bestGap = 0, dividerY = -1;
      for (int i = 1; i < column.size(); ++i) {
        // bottom() is the last row inside a QRect, so touching buttons have a gap of 1. A bottom
        // of 199 and a next top of 230 give 31, and the divider lands on row 214. Of equal gaps
        // the upper one wins.
        const int gap = column[i].top() - column[i - 1].bottom();
        if (gap > bestGap) bestGap = gap, dividerY = column[i - 1].bottom() + gap / 2;
      }
      // Gaps up to 16 pass as ordinary spacing and get no divider. A single button leaves bestGap
      // at 0.
      if (dividerY > 0 && bestGap > 16) p.fillRect(QRect(u.left() + 8, dividerY, u.width() - 16, 1), kBorder);
    }
  }
  DrawStatusStrip(p, layout.size, layout.status);

  // A thin outline along the rounded window edge.
  p.setPen(QPen(QColor(0x0F, 0x17, 0x2A, 160), 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel offset centres the pen on the outermost pixels, so the straight edges come out
  // sharp and uncut.
  p.drawRoundedRect(QRectF(0.5, 0.5, layout.size.width() - 1, layout.size.height() - 1), kCornerRadius,
                    kCornerRadius);
  return image;
}

// Black covers the rounded window shape and white remains in the corners outside it.
QImage DrawViewMask(QSize size) {
  QImage mask = NewImage(size, Qt::white);
  QPainter p(&mask);
  // Smoothing would put grey pixels along the curve, and a mask needs each pixel to be clearly in
  // or out.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawRoundedRect(QRect(QPoint(0, 0), size), kCornerRadius, kCornerRadius);
  return mask;
}

// Uses the colours of DrawViewMask. Antialiasing stays at its default, off, so the edge has no
// grey pixels.
QImage DrawRoundMask(QSize size) {
  QImage mask = NewImage(size, Qt::white);
  QPainter p(&mask);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawEllipse(QRect(QPoint(0, 0), size));
  return mask;
}

// Starts from the piece of background under the button, so translucent fills and the corners
// around round shapes show the view behind them. The location is in profile pixels and has to
// match the button's place in the layout.
QImage DrawButton(const QImage& background, QPoint location, const ButtonArt& art, Look look) {
  const QSize size = ButtonSize(art.shape);
  // The background may be drawn at another scale than the one in force: cut by its own.
  const qreal backScale = background.devicePixelRatio();
  // With a background at scale 2, a button of 40 by 40 at (10, 20) is cut from (20, 40) with 80 by
  // 80 pixels.
  QImage image = background.copy(QRect(location * backScale, size * backScale)).convertToFormat(QImage::Format_RGB32);
  image.setDevicePixelRatio(backScale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF box(0, 0, size.width(), size.height());
  // The cast checks nothing, so art.icon has to hold a valid Icon value.
  const Icon icon = static_cast<Icon>(art.icon);
  const bool pushed = look == Look::kPushed;
  const bool disabled = look == Look::kDisabled;
  const bool hovered = look == Look::kHovered;
  // A pushed icon sinks by one pixel; pushShift in ButtonCaptionStyle moves the caption equally,
  // and the two must stay in step.
  const QPointF press = pushed ? QPointF(0, 1) : QPointF(0, 0);

  switch (art.shape) {
    case ButtonShape::kHeaderRound: {
      // Low alpha lets the header's gradient show through. Hovering and pushing raise it, except
      // on a danger button, which turns to a solid colour. Since look holds one value, at most one
      // of the tests applies.
      QColor fill = WithAlpha(Qt::white, 28);
      if (hovered) fill = art.danger ? kDanger : WithAlpha(Qt::white, 60);
      if (pushed) fill = art.danger ? kDanger.darker(125) : WithAlpha(Qt::white, 90);
      if (disabled) fill = WithAlpha(Qt::white, 12);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
      DrawIcon(p, icon, box.adjusted(6, 6, -6, -6).translated(press),
               disabled ? WithAlpha(Qt::white, 80) : Qt::white, 2.2);
      break;
    }
    case ButtonShape::kLogo: {
      // The centre of the gradient lies 10 pixels up and left of the button's. Its radius is 32
      // and the farthest point of the disc 29 away, so the colour keeps changing right to the
      // edge.
      QRadialGradient g(box.center() - QPointF(6, 8), size.width() * 0.8);
      QColor a = kAccent, b = QColor(0x22, 0xC5, 0xB8);
      if (hovered) a = a.lighter(115), b = b.lighter(115);
      if (pushed) a = a.darker(120), b = b.darker(120);
      if (disabled) a = QColor(0x64, 0x74, 0x8B), b = QColor(0x47, 0x55, 0x69);
      g.setColorAt(0, b);
      g.setColorAt(1, a);
      p.setPen(hovered ? QPen(WithAlpha(Qt::white, 200), 2) : Qt::NoPen);
      p.setBrush(g);
      p.drawEllipse(box.adjusted(1, 1, -1, -1));
      // The logo shows the lens whatever art.icon holds.
      DrawIcon(p, Icon::kLens, box.adjusted(7, 7, -7, -7).translated(press), Qt::white, 2.0);
      break;
    }
    case ButtonShape::kSegmentLeft:
    case ButtonShape::kSegmentRight: {
      // An inactive segment is fully transparent at rest, leaving the dark track of
      // DrawViewBackground visible.
      QColor fill = art.active ? kAccent : QColor(0, 0, 0, 0);
      QColor text = art.active ? Qt::white : QColor(0xC3, 0xCE, 0xDD);
      // The comma binds loosest, so the text turns white for active and inactive segments alike.
      if (hovered) fill = art.active ? kAccent.lighter(110) : WithAlpha(Qt::white, 30), text = Qt::white;
      if (pushed) fill = art.active ? kAccentDark : WithAlpha(Qt::white, 18), text = Qt::white;
      if (disabled) fill = art.active ? QColor(0x47, 0x55, 0x69) : QColor(0, 0, 0, 0), text = QColor(0x7A, 0x88, 0x9C);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 15, 15);
      const QRectF iconBox(16, 7, 18, 18);
      DrawIcon(p, icon, iconBox.translated(press), text, 2.0);
      break;
    }
    case ButtonShape::kAction:
    case ButtonShape::kWide:
    case ButtonShape::kMedia: {
      const bool round = art.shape == ButtonShape::kMedia;
      QColor fill = kPanel, border = kBorder, fore = kText;
      QColor iconColor = art.danger ? kDanger : kAccent;
      if (hovered) fill = kAccentTint, border = kAccent, fore = kAccentDark, iconColor = art.danger ? kDanger : kAccentDark;
      // Commas run left to right: border is darkened from the fill just assigned, not from kPanel.
      if (pushed) fill = art.danger ? kDanger : kAccent, border = fill.darker(115), fore = Qt::white, iconColor = Qt::white;
      if (disabled) fill = QColor(0xEE, 0xF1, 0xF5), border = QColor(0xE0, 0xE5, 0xEC), fore = kDisabledText,
                    iconColor = kDisabledText;
      // A faint shadow that shows below the body, which ends 1.75 pixels above the bottom edge. A
      // pushed button loses it and so looks pressed in.
      if (!pushed && !disabled && !round) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(15, 23, 42, 22));
        p.drawRoundedRect(box.adjusted(1, 2, -1, 0), 9, 9);
      }
      p.setPen(QPen(border, hovered ? 1.5 : 1.0));
      p.setBrush(fill);
      if (round) p.drawEllipse(box.adjusted(1, 1, -1, -1));
      else p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -1.75), 9, 9);
      if (round) {
        DrawIcon(p, icon, box.adjusted(10, 10, -10, -10).translated(press), iconColor, 2.2);
      } else if (art.shape == ButtonShape::kAction) {
        // The icon ends at row 23 and the caption rectangle of ButtonCaptionStyle starts at 24, so
        // neither can move without the other.
        DrawIcon(p, icon, QRectF(size.width() / 2.0 - 9, 5, 18, 18).translated(press), iconColor, 2.0);
      } else {
        DrawIcon(p, icon, QRectF(16, size.height() / 2.0 - 11, 22, 22).translated(press), iconColor, 2.0);
      }
      break;
    }
  }
  return image;
}

// Describes the text that belongs on a picture from DrawButton: each rectangle leaves room for the
// icon painted there. The colours are indexed by the numeric value of Look, so that array and the
// enum must change together.
CaptionStyle ButtonCaptionStyle(const ButtonArt& art) {
  CaptionStyle style;
  // A button without a caption gets the untouched default style.
  if (art.caption.isEmpty()) return style;
  const QSize size = ButtonSize(art.shape);
  style.pushShift = QPoint(0, 1);
  switch (art.shape) {
    case ButtonShape::kSegmentLeft:
    case ButtonShape::kSegmentRight: {
      // The icon takes columns 16 to 34. The text starts four pixels after it and is 94 wide,
      // ending at 132, eight short of the edge.
      style.rect = QRect(38, 0, size.width() - 46, size.height());
      style.pixelSize = 13;
      style.weight = art.active ? QFont::DemiBold : QFont::Medium;
      style.align = QStringLiteral("left");
      const QColor disabled(0x7A, 0x88, 0x9C);
      style.colors[int(Look::kNormal)] = art.active ? QColor(Qt::white) : QColor(0xC3, 0xCE, 0xDD);
      style.colors[int(Look::kHovered)] = Qt::white;
      style.colors[int(Look::kPushed)] = Qt::white;
      style.colors[int(Look::kDisabled)] = disabled;
      break;
    }
    case ButtonShape::kAction:
    case ButtonShape::kWide:
      if (art.shape == ButtonShape::kAction) {
        style.rect = QRect(2, 24, size.width() - 4, 16);
        style.pixelSize = 12;
        style.align = QStringLiteral("center");
      } else {
        style.rect = QRect(52, 0, size.width() - 60, size.height() - 1);
        style.pixelSize = 14;
        style.align = QStringLiteral("left");
      }
      style.weight = QFont::Medium;
      style.colors[int(Look::kNormal)] = kText;
      style.colors[int(Look::kHovered)] = kAccentDark;
      style.colors[int(Look::kPushed)] = Qt::white;
      style.colors[int(Look::kDisabled)] = kDisabledText;
      break;
    // Round shapes have no room for text: their style keeps its defaults apart from pushShift.
    default:
      break;
  }
  return style;
}

CaptionStyle HeaderCaptionStyle() {
  CaptionStyle style;
  style.rect = QRect(67, 32, 240, 18);
  style.pixelSize = 12;
  style.weight = QFont::Normal;
  style.align = QStringLiteral("left");
  // All looks get one colour, so the caption reads the same whichever entry is used.
  for (QColor& c : style.colors) c = QColor(0xA9, 0xB8, 0xCC);
  return style;
}

QImage DrawCellFrame(QSize cell, const QRect& thumb, const QRect& label, bool selected) {
  QImage image = NewImage(cell, kGridBack);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The margins leave room for DrawShadow, whose largest shape reaches 3.6 pixels below the card
  // and 2 to each side.
  const QRectF card = QRectF(0, 0, cell.width(), cell.height()).adjusted(4, 3, -4, -4);
  if (selected) {
    DrawCard(p, card, 10, QColor(0xDD, 0xEA, 0xFC), kAccent, 2.5);
    // The label sits on a stronger tint so a selected name reads as selected too.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC2, 0xD9, 0xFA));
    p.drawRoundedRect(QRectF(label).adjusted(1, 0, -1, 0), 6, 6);
  } else {
    DrawShadow(p, card, 10, 28);
    DrawCard(p, card, 10, kPanel, QColor(0xDC, 0xE2, 0xEA));
  }
  // The picture well: visible only while the thumbnail is being made.
  p.setPen(Qt::NoPen);
  p.setBrush(selected ? QColor(0xC9, 0xDB, 0xF5) : QColor(0xEE, 0xF2, 0xF7));
  p.drawRect(QRectF(thumb).adjusted(-1, -1, 1, 1));
  return image;
}

QImage DrawPlaceholder(QSize size, Placeholder kind) {
  struct Style {
    QColor top, bottom, ink;
    Icon icon;
  };
  // Calling the lambda at once allows style to be const. kUnknown leaves the switch and shares the
  // document style with any value not listed.
  const Style style = [kind]() -> Style {
    switch (kind) {
      case Placeholder::kWave: return {QColor(0xE3, 0xF6, 0xEC), QColor(0xC9, 0xEC, 0xD8), QColor(0x1F, 0x9D, 0x5C), Icon::kWave};
      case Placeholder::kFolder: return {QColor(0xFF, 0xF6, 0xE0), QColor(0xFD, 0xE9, 0xB8), QColor(0xE8, 0xA3, 0x17), Icon::kFolder};
      case Placeholder::kMp3: return {QColor(0xF1, 0xE9, 0xFD), QColor(0xE1, 0xD3, 0xFA), QColor(0x7C, 0x4D, 0xD9), Icon::kMusic};
      case Placeholder::kUnknown: break;
    }
    return {QColor(0xF1, 0xF4, 0xF8), QColor(0xE2, 0xE7, 0xEE), QColor(0x7B, 0x88, 0x9C), Icon::kDocument};
  }();
  QImage image = NewImage(size, style.bottom);
  QPainter p(&image);
  QLinearGradient g(0, 0, 0, size.height());
  g.setColorAt(0, style.top);
  g.setColorAt(1, style.bottom);
  p.fillRect(QRect(QPoint(0, 0), size), g);
  // Multiplying first matters in integers, as 6 / 10 alone is 0. For 160 by 120 the side is 72 and
  // the box starts at (44, 24).
  const int side = std::min(size.width(), size.height()) * 6 / 10;
  const QRect box(size.width() / 2 - side / 2, size.height() / 2 - side / 2, side, side);
  DrawIcon(p, style.icon, box, style.ink, kind == Placeholder::kWave ? 2.0 : 1.6);
  return image;
}

QImage DrawTypeBadge(const QString& type) {
  // Upper case makes the comparisons below independent of how the type is spelled; a type not
  // listed keeps the accent colour.
  const QString t = type.toUpper();
  QColor color = kAccent;
  if (t == "BMP") color = QColor(0x0E, 0x9F, 0x9A);
  if (t == "AVI") color = QColor(0xEA, 0x7A, 0x12);
  if (t == "ASF") color = QColor(0xD9, 0x4F, 0x1E);
  if (t == "WAV") color = QColor(0x1F, 0x9D, 0x5C);
  if (t == "MP3") color = QColor(0x7C, 0x4D, 0xD9);
  const QSize size(34, 16);
  QImage image = NewImage(size, color);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(Qt::white);
  p.setFont(Font(10, QFont::Bold));
  p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, t);
  return image;
}

QImage DrawSplash(QSize size) {
  QImage image = NewImage(size, QColor(0xF7, 0xF9, 0xFC));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const int band = 118;
  QLinearGradient g(0, 0, size.width(), band);
  g.setColorAt(0, kHeaderTop);
  g.setColorAt(1, QColor(0x1E, 0x3A, 0x5F));
  p.fillRect(QRect(0, 0, size.width(), band), g);
  QLinearGradient line(0, 0, size.width(), 0);
  line.setColorAt(0, kAccent);
  line.setColorAt(1, QColor(0x22, 0xC5, 0xB8));
  p.fillRect(QRect(0, band, size.width(), 3), line);

  // The logo: the lens of the header button, large.
  QRadialGradient lens(QPointF(64, 52), 48);
  lens.setColorAt(0, QColor(0x22, 0xC5, 0xB8));
  lens.setColorAt(1, kAccent);
  p.setPen(Qt::NoPen);
  p.setBrush(lens);
  // The disc and the lens icon share the centre (64, 59); move them together.
  p.drawEllipse(QRectF(30, 25, 68, 68));
  DrawIcon(p, Icon::kLens, QRectF(42, 37, 44, 44), Qt::white, 1.8);

  p.setPen(Qt::white);
  p.setFont(Font(38, QFont::Bold));
  p.drawText(QRect(116, 22, size.width() - 130, 46), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tarsel"));
  p.setPen(QColor(0xB4, 0xC3, 0xD8));
  p.setFont(Font(14));
  p.drawText(QRect(118, 68, size.width() - 130, 22), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Camera disk and live camera in one window"));

  // A small fan of prints in the lower left, clear of the notice text the window writes on the right.
  const QColor skies[] = {QColor(0xCF, 0xE3, 0xF7), QColor(0xF8, 0xDD, 0xC8), QColor(0xD4, 0xEE, 0xDD)};
  const QColor hills[] = {QColor(0x8F, 0xB3, 0xD9), QColor(0xE3, 0xA7, 0x86), QColor(0x86, 0xC2, 0x9C)};
  for (int i = 0; i < 3; ++i) {
    p.save();
    // Moving before rotating makes (100, 214) the pivot of every print. The angles are -14, -2 and
    // 10 degrees, and later prints cover earlier ones.
    p.translate(100, 214);
    p.rotate(-14 + i * 12);
    const QRectF card(-48, -40, 96, 76);
    p.setPen(QPen(QColor(0xD5, 0xDC, 0xE6), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 5, 5);
    // The bottom margin is 16 against 6 elsewhere, like the white strip of an instant print,
    // leaving a picture of 84 by 54.
    const QRectF pic = card.adjusted(6, 6, -6, -16);
    p.setPen(Qt::NoPen);
    p.fillRect(pic, skies[i]);
    QPainterPath hill;
    hill.moveTo(pic.bottomLeft());
    hill.lineTo(pic.left() + pic.width() * 0.35, pic.top() + pic.height() * 0.45);
    hill.lineTo(pic.left() + pic.width() * 0.55, pic.top() + pic.height() * 0.7);
    hill.lineTo(pic.left() + pic.width() * 0.8, pic.top() + pic.height() * 0.35);
    hill.lineTo(pic.bottomRight());
    hill.closeSubpath();
    p.setBrush(hills[i]);
    p.drawPath(hill);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QPointF(pic.left() + pic.width() * 0.2, pic.top() + pic.height() * 0.3), 5, 5);
    p.restore();
  }
  // A hairline edge keeps the borderless window apart from whatever light surface it opens over.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QColor(0x94, 0xA3, 0xB8));
  p.setBrush(Qt::NoBrush);
  // A one-pixel pen makes the drawn frame one larger than its rectangle, hence the minus 1 to keep
  // the right and bottom lines inside.
  p.drawRect(QRect(0, 0, size.width() - 1, size.height() - 1));
  return image;
}

QList<QImage> DrawProgressFrames(QSize size, int count) {
  // Files travel from the camera to a folder: a camera on the left, a folder on the right and a
  // row of dots between them lit one after the other.
  const ScopedRenderScale clipScale(1);
  // While clipScale lives, NewImage makes frames of exactly the given size; the caller's scale
  // returns when the function ends.
  QList<QImage> frames;
  const QColor back(0xEF, 0xEF, 0xEF);
  const int dots = 9;
  // A count of 0 gives an empty list, and the division by count below is never reached.
  for (int f = 0; f < count; ++f) {
    QImage image = NewImage(size, back);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int h = size.height();
    DrawIcon(p, Icon::kSnapshot, QRectF(4, 4, h - 8, h - 8), kText, 1.8);
    DrawIcon(p, Icon::kFolder, QRectF(size.width() - h + 4, 4, h - 8, h - 8), QColor(0xE8, 0xA3, 0x17), 1.8);
    const double x0 = h + 6, x1 = size.width() - h - 6;
    // Runs from 0 to just under 12, so the brightest point, at phase - 1.5, starts before the
    // first dot and leaves past the last. In frame 6 of 12 it lies between dots 4 and 5, each with
    // a glow of 0.75.
    const double phase = double(f) / count * (dots + 3);
    for (int i = 0; i < dots; ++i) {
      const double x = x0 + (x1 - x0) * (i + 0.5) / dots;
      const double d = std::abs(phase - 1.5 - i);
      const double glow = std::max(0.0, 1.0 - d / 2.0);
      // A weighted mean of the accent colour and a pale grey-blue, so each component stays between
      // 0 and 1 as fromRgbF requires.
      QColor c = QColor::fromRgbF(kAccent.redF() * glow + 0.78 * (1 - glow), kAccent.greenF() * glow + 0.81 * (1 - glow),
                                  kAccent.blueF() * glow + 0.86 * (1 - glow));
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      const double r = 3.0 + 1.8 * glow;
      p.drawEllipse(QPointF(x, h / 2.0), r, r);
    }
    frames << image;
  }
  return frames;
}

std::vector<float> HoverSound(int sampleRate) {
  // 30 milliseconds, rounded down to whole samples: 661 at 22050 Hz.
  const int n = sampleRate * 30 / 1000;
  std::vector<float> s(n);
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / sampleRate;
    // The decay brings the tone below one percent of its starting level by the end, so it stops
    // without an audible step.
    s[i] = float(0.12 * std::sin(2 * M_PI * 2400 * t) * std::exp(-t * 160));
  }
  return s;
}

std::vector<float> ClickSound(int sampleRate) {
  const int n = sampleRate * 70 / 1000;
  std::vector<float> s(n);
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / sampleRate;
    const double f = 1400 - 6000 * t;  // a short downward chirp reads as a soft click
    // Since f is itself multiplied by t, the pitch heard falls twice as fast as f, from 1400 to
    // 560 Hz over the 70 milliseconds. The second term is a brief high tick that dies within about
    // 10. Together the amplitudes stay below 0.43, well clear of clipping at 1.
    s[i] = float(0.35 * std::sin(2 * M_PI * f * t) * std::exp(-t * 70) +
                 0.08 * std::sin(2 * M_PI * 3200 * t) * std::exp(-t * 400));
  }
  return s;
}

}  // namespace tarsel::skingen
