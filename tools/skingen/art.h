#pragma once
// The look of the default skin, drawn in code: the views' backgrounds and outlines, every button
// in its four looks, the thumbnail cells, placeholders and type badges, the About picture, the
// progress clip's frames and the button sounds.
//
// Positions come from the profile (the caller passes them in a Layout), so moving a control in
// Tarsel.INI moves its well in the background too.

#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <vector>

namespace tarsel::skingen {

// The colours of the design; the profile's colour values name the same ones.
namespace palette {
inline const QColor kHeaderTop{0x1B, 0x25, 0x36};
inline const QColor kHeaderBottom{0x26, 0x34, 0x4C};
inline const QColor kBody{0xE9, 0xED, 0xF3};
inline const QColor kPanel{0xFF, 0xFF, 0xFF};
inline const QColor kGridBack{0xF7, 0xF9, 0xFC};
inline const QColor kStatusStrip{0xE3, 0xE8, 0xEF};
inline const QColor kBorder{0xD3, 0xDA, 0xE4};
inline const QColor kText{0x2D, 0x37, 0x48};
inline const QColor kMuted{0x71, 0x80, 0x96};
inline const QColor kDisabledText{0x97, 0xA3, 0xB3};
inline const QColor kAccent{0x2F, 0x80, 0xED};
inline const QColor kAccentDark{0x1D, 0x5F, 0xC4};
inline const QColor kAccentTint{0xE6, 0xF0, 0xFD};
inline const QColor kDanger{0xE0, 0x3E, 0x4A};
}  // namespace palette

enum class Look { kNormal, kHovered, kPushed, kDisabled };

// While one lives, the drawing functions below draw their pictures at `scale` device pixels per
// pixel of the profile (the picture's devicePixelRatio), for the skin's double-resolution bitmaps:
// every coordinate stays the profile's, only the detail grows. Scopes nest; the outermost default is 1.
class ScopedRenderScale {
 public:
  explicit ScopedRenderScale(int scale);
  ~ScopedRenderScale();
  ScopedRenderScale(const ScopedRenderScale&) = delete;
  ScopedRenderScale& operator=(const ScopedRenderScale&) = delete;
  static int Current();

 private:
  int previous_;
};

// How a button is drawn: its shape decides its size.
enum class ButtonShape {
  kHeaderRound,  // 28 x 28 circle on the dark header
  kLogo,         // 40 x 40 circle
  kSegmentLeft,  // 140 x 32 halves of the mode switch
  kSegmentRight,
  kAction,       // 104 x 44 card with an icon over a caption
  kMedia,        // 40 x 40 round viewer button
  kWide,         // 228 x 48 card with an icon beside a caption
};
QSize ButtonSize(ButtonShape shape);
bool IsRound(ButtonShape shape);

struct ButtonArt {
  ButtonShape shape;
  int icon;         // an Icon value
  QString caption;  // empty for icon-only buttons
  bool active = false;  // a mode segment that shows the current view
  bool danger = false;  // red accents (close, delete, record)
};

// The profile's positions the backgrounds follow.
struct ViewLayout {
  QSize size;
  QList<QRect> buttons;  // every button's rectangle
  QRect tree;            // still-camera view: folder tree
  QRect grid;            // still-camera view: thumbnail grid window
  QRect camera;          // live view: the preview rectangle
  QRect status;          // status label
};

QImage DrawViewBackground(const ViewLayout& layout, bool liveView);

// How the program draws a caption over a caption-less bitmap: the profile's Caption* keys of the
// button's (or view's) section. Captions are not drawn into the bitmaps, so that they show in the
// language of the translation table in use.
struct CaptionStyle {
  QRect rect;             // within the button (or view)
  int pixelSize = 0;
  int weight = 400;
  QString align;          // left or center
  QColor colors[4];       // per Look
  QPoint pushShift;
};
CaptionStyle ButtonCaptionStyle(const ButtonArt& art);
// The header's subtitle (the view's mode).
CaptionStyle HeaderCaptionStyle();
inline const char* const kCaptionFont = "DejaVu Sans";
// White outside the window, black inside: a rounded outline of `size`.
QImage DrawViewMask(QSize size);
// The button over the part of `background` it covers (the skin draws button bitmaps unblended).
QImage DrawButton(const QImage& background, QPoint location, const ButtonArt& art, Look look);
// White outside, black inside: the circle of a round button.
QImage DrawRoundMask(QSize size);

// Thumbnail cells of `cell` size on the grid's background; `thumb` and `label` are the profile's
// rectangles inside a cell.
QImage DrawCellFrame(QSize cell, const QRect& thumb, const QRect& label, bool selected);
enum class Placeholder { kWave, kFolder, kMp3, kUnknown };
QImage DrawPlaceholder(QSize size, Placeholder kind);
// A type badge ("JPG", "AVI", ...) drawn over the thumbnail's bottom-left corner.
QImage DrawTypeBadge(const QString& type);

QImage DrawSplash(QSize size);
// The progress clip's frames are always drawn at scale 1: a clip has no variants.
QList<QImage> DrawProgressFrames(QSize size, int count);

// Short button sounds: a soft tick when the mouse rests on a button, a click when it is pressed.
std::vector<float> HoverSound(int sampleRate);
std::vector<float> ClickSound(int sampleRate);

}  // namespace tarsel::skingen
