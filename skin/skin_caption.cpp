/*
 * Reads a caption's text, font, colours and placement from a profile section and paints it on one
 * line over a skin control. LoadSkinCaption fills a SkinCaption; Draw picks the box and colour for
 * the look and calls Fit when the box width differs from the one last fitted. Fit keeps its result
 * in the caption, so later paints at that width reuse it. A button draws its own caption, while
 * AddViewCaption places one on a view through a CSkinCaptionLabel child.
 */
#include "skin/skin_caption.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "skin/accessibility.h"
#include "skin/profile.h"
#include "skin/translate.h"

namespace tarsel {
namespace {

constexpr int kMaxCaptionPixels = 200;

}  // namespace

void SkinCaption::Fit(int width) const {
  fittedWidth = width;
  fittedFont = font;
  // A 13-pixel font is tried at 13 down to 9 (13 * 3 / 4); if none fits, 9 stays and the text is
  // cut.
  const int full = std::max(1, fittedFont.pixelSize());
  // A longer translation first gets a smaller font, down to three quarters, then an ellipsis.
  for (int px = full; px >= std::max(1, full * 3 / 4); --px) {
    fittedFont.setPixelSize(px);
    if (QFontMetrics(fittedFont).horizontalAdvance(shown) <= width) break;
  }
  fittedText = QFontMetrics(fittedFont).elidedText(shown, Qt::ElideRight, std::max(0, width));
}

void SkinCaption::Draw(QPainter& painter, const QRect& controlRect, Look look) const {
  if (IsEmpty()) return;
  QRect box = rect.isEmpty() ? controlRect : rect;
  if (look == kPushed) box.translate(pushShift);
  // Only the width is compared, so text and font must be final before the first fit; the pushed
  // shift keeps the width and needs no refit.
  if (box.width() != fittedWidth) Fit(box.width());
  painter.save();
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(fittedFont);
  const QColor c = colors[look].isValid() ? colors[look] : colors[kNormal];
  painter.setPen(c.isValid() ? c : QColor(Qt::black));
  painter.drawText(box, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, fittedText);
  painter.restore();
}

SkinCaption LoadSkinCaption(const QString& section) {
  SkinCaption c;
  c.text = GetProfileString(section, QStringLiteral("Caption"));
  if (c.text.isEmpty()) return c;
  const QString translated = TranslateText(c.text);
  // A blank translation falls back to the profile's own text.
  c.shown = translated.trimmed().isEmpty() ? c.text : translated;
  QRect rect;
  if (ParseRect(GetProfileString(section, QStringLiteral("CaptionRect")), rect)) c.rect = rect;
  const QString face = GetProfileString(section, QStringLiteral("CaptionFont"));
  if (!face.isEmpty()) c.font.setFamily(face.left(31));
  c.font.setPixelSize(std::clamp(GetProfileInt(section, QStringLiteral("CaptionSize"), 13), 1, kMaxCaptionPixels));
  c.font.setWeight(QFont::Weight(std::clamp(GetProfileInt(section, QStringLiteral("CaptionWeight"), 500), 100, 900)));
  const QString align = GetProfileString(section, QStringLiteral("CaptionAlign")).toLower();
  c.align = align == QLatin1String("left")    ? Qt::AlignLeft
            : align == QLatin1String("right") ? Qt::AlignRight
                                              : Qt::AlignHCenter;
  // In the order of the Look values, because Draw indexes colors by look.
  const char* keys[4] = {"CaptionColor", "CaptionHoverColor", "CaptionPushedColor", "CaptionDisabledColor"};
  for (int i = 0; i < 4; ++i) {
    const QString value = GetProfileString(section, QString::fromLatin1(keys[i]));
    bool ok = false;
    const int ref = value.toInt(&ok);
    // A missing or non-numeric value stores nothing, and Draw then falls back to the normal
    // colour, then to black.
    if (ok) c.colors[i] = ColorFromRef(ref);
  }
  QPoint shift;
  if (ParsePoint(GetProfileString(section, QStringLiteral("CaptionPushShift")), shift))
    c.pushShift = QPoint(std::clamp(shift.x(), -8, 8), std::clamp(shift.y(), -8, 8));
  return c;
}

CSkinCaptionLabel::CSkinCaptionLabel(const SkinCaption& caption, QWidget* parent)
    : QWidget(parent), m_caption(caption) {
  // Draw would otherwise apply the view's coordinates inside the label, shifting the text twice.
  m_caption.rect = QRect();  // the widget is the caption's rectangle
  InstallSkinAccessibility();
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

void CSkinCaptionLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  m_caption.Draw(painter, rect(), SkinCaption::kNormal);
}

CSkinCaptionLabel* AddViewCaption(QWidget* view, const QString& section) {
  if (!view) return nullptr;
  const SkinCaption caption = LoadSkinCaption(section);
  // Without CaptionRect a button's caption fills the button, but a label would have no place or
  // size.
  if (caption.IsEmpty() || caption.rect.isEmpty()) return nullptr;
  auto* label = new CSkinCaptionLabel(caption, view);
  label->setGeometry(caption.rect);
  label->show();
  return label;
}

}  // namespace tarsel
