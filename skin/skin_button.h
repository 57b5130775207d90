#pragma once
// The skinned push button: place, four looks, outline, sounds, tooltip and first state come from one
// profile section. A click posts the button's id as a command to its parent.

#include <QImage>
#include <QString>
#include <QWidget>

#include "skin/skin_bitmap.h"
#include "skin/skin_caption.h"

class QPainter;

namespace tarsel {

class CSkinView;

class CSkinButton : public QWidget {
  Q_OBJECT
 public:
  enum class Look { Normal, Hovered, Pushed, Disabled };

  CSkinButton();
  ~CSkinButton() override;

  // Makes the button a hidden, empty child of `parent` with command id `id`.
  bool Create(QWidget* parent, int id);

  // Reads `section` and sets the button up; false at the first missing or unreadable piece, in
  // which case the button is not shown.
  bool LoadSkin(const QString& section);

  int id() const { return m_id; }
  QString toolTipText() const { return m_toolTip; }
  // What the button is called for assistive technology: its (translated) tooltip, else its caption.
  QString accessibleText() const { return m_toolTip.isEmpty() ? m_caption.Shown() : m_toolTip; }
  // The caption drawn over the button's bitmaps (empty when the profile gives none).
  const SkinCaption& caption() const { return m_caption; }

  // Does what a click does: the click sound and the command posted to the parent. Nothing when the
  // button is disabled. Keyboard presses (Space, Enter) and assistive technology come here.
  void Click();
  QString enterSound() const { return m_enterSound; }
  QString clickSound() const { return m_clickSound; }
  bool isPushed() const { return m_pushed; }
  bool isHovered() const { return m_hovered; }
  bool isTracking() const { return m_tracking; }

  // The look the button draws now: disabled before pushed before hovered before normal.
  Look currentLook() const;
  // The bitmap of a look; null when the profile gives none (that look then draws nothing).
  QImage bitmapOf(Look look) const { return pictureOf(look).image(); }
  // The same with its double-resolution variant, as it is drawn.
  SkinPicture pictureOf(Look look) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void StartTracking();
  void OnMouseHover();
  void OnMouseLeave();
  bool IsInside(const QPoint& pos) const;

  SkinPicture m_normal;
  SkinPicture m_hoveredBitmap;
  SkinPicture m_pushedBitmap;
  SkinPicture m_disabled;
  SkinPicture m_lastShown;  // the bitmap of the last look that had one
  QString m_enterSound;
  QString m_clickSound;
  QString m_toolTip;
  SkinCaption m_caption;
  bool m_pushed = false;
  bool m_spaceHeld = false;  // pushed from the keyboard: Space down, not yet up
  bool m_tracking = false;
  bool m_hovered = false;
  int m_id = 0;
  unsigned m_hoverRequest = 0;
};

// Draws the keyboard focus mark the skin uses: a dotted line one pixel inside `rect`, in alternating
// black and white so that it shows on any bitmap.
void DrawSkinFocusMark(QPainter& painter, const QRect& rect);

// Creates `button` as a child of `view` with id `id`, loads `section` and gives it its tooltip.
// True when the skin loaded completely.
bool AddSkinButton(CSkinView* view, CSkinButton& button, int id, const QString& section);

}  // namespace tarsel
