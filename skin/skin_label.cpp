#include "skin/skin_label.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QPalette>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "skin/accessibility.h"
#include "skin/profile.h"

namespace tarsel {

QFont MakeSkinFont(const QString& faceName, int cellHeight) {
  QFont font;
  font.setFamily(faceName.left(31));
  font.setWeight(QFont::Weight(500));
  if (cellHeight > 0) {
    // No taller than a label can be on a screen.
    cellHeight = std::min(cellHeight, kMaxSkinCoordinate);
    // The profile gives the character cell height, internal leading included; Qt sizes fonts by em.
    font.setPixelSize(cellHeight);
    const int cell = QFontMetrics(font).height();
    if (cell > 0 && cell != cellHeight) {
      const int em = ClampToScreen(std::max<qint64>(1, std::llround(double(cellHeight) * cellHeight / cell)));
      font.setPixelSize(em);
    }
  }
  return font;
}

CSkinLabel::CSkinLabel(QWidget* parent) : QLabel(parent) {}

bool CSkinLabel::Create(QWidget* parent, int id) {
  InstallSkinAccessibility();
  m_id = id;
  setParent(parent);
  setObjectName(QString::number(id));
  setText(QString());
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setGeometry(QRect());
  show();
  return true;
}

bool CSkinLabel::LoadSkin(const QString& section) {
  QRect rect;
  if (!ParseRect(GetProfileString(section, QStringLiteral("LabelRect")), rect)) return false;
  const QString faceName = GetProfileString(section, QStringLiteral("FontName"));
  const int fontSize = GetProfileInt(section, QStringLiteral("FontSize"), 14);
  m_textColor = ColorFromRef(GetProfileInt(section, QStringLiteral("FontColor"), 0));
  m_backColor = ColorFromRef(GetProfileInt(section, QStringLiteral("BackColor"), 16777215));
  const QString defaultText = GetProfileString(section, QStringLiteral("DefaultText"));

  setFont(MakeSkinFont(faceName, fontSize));
  // The background brush fills the label; the text is drawn over it without a background of its own.
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, m_textColor);
  pal.setColor(QPalette::Window, m_backColor);
  setPalette(pal);
  setAutoFillBackground(true);

  setText(defaultText);
  setGeometry(rect);
  return true;
}

void CSkinLabel::Announce(const QString& text, int holdMs) {
  const bool same = text == this->text();
  m_hasWaiting = false;
  setText(text);
  // The label tells of a changed text itself; the same text again must still be heard.
  if (same) {
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
  m_holdMs = std::max(0, holdMs);
  m_held.start();
  if (m_holdMs > 0) {
    QTimer::singleShot(m_holdMs, this, [this] {
      if (m_held.isValid() && m_held.elapsed() < m_holdMs) return;  // a later announcement holds on
      m_held.invalidate();
      if (m_hasWaiting) {
        m_hasWaiting = false;
        setText(m_waiting);
      }
    });
  }
}

void CSkinLabel::ShowStatus(const QString& text) {
  if (m_held.isValid() && m_held.elapsed() < m_holdMs) {
    m_waiting = text;
    m_hasWaiting = true;
    return;
  }
  setText(text);
}

}  // namespace tarsel
