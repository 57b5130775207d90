#pragma once
// Captions drawn at run time over caption-less skin bitmaps, so that they come out in the language of
// the translation table (translate.txt) whichever table is in use, a user's own included. The
// profile names the English caption and how it looks; the table translates it like any other text.
//
// Keys, all in the control's own profile section (coordinates relative to the control):
//   Caption=Record video            the English text; no caption without it
//   CaptionRect=52,0,168,47         where it is drawn (x,y,w,h); the whole control when missing
//   CaptionFont=DejaVu Sans         face name
//   CaptionSize=14                  pixel size of the font (at most 200)
//   CaptionWeight=500               font weight, 100..900
//   CaptionAlign=left               left, center or right (vertically always centred)
//   CaptionColor=...                text colour, Windows colour reference (0x00BBGGRR, decimal)
//   CaptionHoverColor=..., CaptionPushedColor=..., CaptionDisabledColor=...   per look (default CaptionColor)
//   CaptionPushShift=0,1            how far the caption moves while the control is pushed

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

class QPainter;

namespace tarsel {

struct SkinCaption {
  enum Look { kNormal = 0, kHovered = 1, kPushed = 2, kDisabled = 3 };

  QString text;        // English, as the profile gives it
  QRect rect;          // empty: the whole control
  QFont font;
  Qt::Alignment align = Qt::AlignHCenter;
  QColor colors[4];
  QPoint pushShift;

  bool IsEmpty() const { return text.isEmpty(); }
  // The caption in the language of the translation table; the English text when the table gives
  // an empty translation (a control without its caption would be a riddle). Looked up once, when
  // the caption is loaded, as the control's tooltip is.
  const QString& Shown() const { return shown; }
  // Draws the caption of `look` into a control of size `controlRect`: the font shrinks to three
  // quarters of its size for a long translation, and what still does not fit ends in an ellipsis.
  // The fitting is worked out again only when the box's width changes, not on every paint.
  void Draw(QPainter& painter, const QRect& controlRect, Look look) const;

 private:
  friend SkinCaption LoadSkinCaption(const QString& section);
  void Fit(int width) const;

  QString shown;
  // The font and text that fit a box of `fittedWidth` pixels (-1: not worked out yet).
  mutable int fittedWidth = -1;
  mutable QFont fittedFont;
  mutable QString fittedText;
};

// Reads the caption keys of `section`; an empty caption when the section has no Caption key.
SkinCaption LoadSkinCaption(const QString& section);

// A caption over a view's background (its CaptionRect in the view's coordinates). Mouse presses go
// through it to the view (which moves the window), and it never takes the focus.
class CSkinCaptionLabel : public QWidget {
  Q_OBJECT
 public:
  explicit CSkinCaptionLabel(const SkinCaption& caption, QWidget* parent);
  const SkinCaption& caption() const { return m_caption; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  SkinCaption m_caption;
};

// Adds the caption of the profile section `section` over `view`; null when the section has none (or
// no CaptionRect).
CSkinCaptionLabel* AddViewCaption(QWidget* view, const QString& section);

}  // namespace tarsel
