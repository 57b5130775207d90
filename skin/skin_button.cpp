#include "skin/skin_button.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "platform/sound.h"
#include "skin/accessibility.h"
#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "skin/translate.h"
#include "skin/view.h"

namespace tarsel {
namespace {

// A sound named in the profile is kept only when its file exists now.
QString ExistingSound(const QString& value) {
  if (value.isEmpty()) return QString();
  return QFile::exists(SkinFilePath(value)) ? value : QString();
}

// Loads a non-empty look; false when the value names a bitmap that does not load.
bool LoadLook(const QString& section, const char* key, SkinPicture& into) {
  const QString value = GetProfileString(section, QString::fromLatin1(key));
  if (value.isEmpty()) return true;
  into = LoadSkinPicture(value);
  return !into.isNull();
}

}  // namespace

CSkinButton::CSkinButton() = default;
CSkinButton::~CSkinButton() = default;

bool CSkinButton::Create(QWidget* parent, int id) {
  InstallSkinAccessibility();
  setParent(parent);
  // Reached with Tab and Shift+Tab, not by a click: a click must leave the focus where it is (the
  // grid, whose selection the buttons act on).
  setFocusPolicy(Qt::TabFocus);
  hide();
  setGeometry(QRect());
  setMouseTracking(true);
  m_id = id;
  SetCommandId(this, id);
  return true;
}

bool CSkinButton::LoadSkin(const QString& section) {
  QPoint location;
  if (!ParsePoint(GetProfileString(section, QStringLiteral("Location")), location)) return false;

  const QString normal = GetProfileString(section, QStringLiteral("Normal"));
  if (!normal.isEmpty()) {
    m_normal = LoadSkinPicture(normal);
    if (m_normal.isNull()) return false;
  }

  const QString mask = GetProfileString(section, QStringLiteral("Mask"));
  if (!mask.isEmpty()) {
    // The outline comes from the 1x mask at every scale: the region is in logical pixels, and the
    // toolkit multiplies each of its rectangles by the screen's ratio, so it stays exact.
    const QImage maskBitmap = LoadSkinBitmap(mask);
    if (maskBitmap.isNull()) return false;
    ShapeWidgetWithMask(this, maskBitmap);
  }

  if (!LoadLook(section, "Hovered", m_hoveredBitmap)) return false;
  if (!LoadLook(section, "Pushed", m_pushedBitmap)) return false;
  if (!LoadLook(section, "Disabled", m_disabled)) return false;

  m_enterSound = ExistingSound(GetProfileString(section, QStringLiteral("EnterSound")));
  m_clickSound = ExistingSound(GetProfileString(section, QStringLiteral("ClickSound")));
  m_toolTip = TranslateText(GetProfileString(section, QStringLiteral("ToolTip")));
  m_caption = LoadSkinCaption(section);

  const int initVisible = GetProfileInt(section, QStringLiteral("InitVisible"), 1);
  const int initDisable = GetProfileInt(section, QStringLiteral("InitDisable"), 0);
  setEnabled(initDisable == 0);
  // Without a Normal bitmap the button has no size of its own: it stays empty.
  setGeometry(QRect(location, m_normal.size()));
  if (initVisible != 0) show();
  return true;
}

CSkinButton::Look CSkinButton::currentLook() const {
  if (!isEnabled()) return Look::Disabled;
  if (m_pushed) return Look::Pushed;
  if (m_hovered) return Look::Hovered;
  return Look::Normal;
}

SkinPicture CSkinButton::pictureOf(Look look) const {
  switch (look) {
    case Look::Disabled: return m_disabled;
    case Look::Pushed: return m_pushedBitmap;
    case Look::Hovered: return m_hoveredBitmap;
    case Look::Normal: break;
  }
  return m_normal;
}

void CSkinButton::paintEvent(QPaintEvent*) {
  // A look without a bitmap draws nothing, so what the button showed before stays on the screen.
  // The toolkit paints the parent under a widget before the widget draws, so "what stays" has to be
  // drawn again: the last bitmap shown.
  const Look look = currentLook();
  SkinPicture bitmap = pictureOf(look);
  if (bitmap.isNull())
    bitmap = m_lastShown;
  else
    m_lastShown = bitmap;
  if (bitmap.isNull()) return;
  QPainter painter(this);
  bitmap.Draw(painter, QPoint(0, 0), QRect(QPoint(0, 0), size()));
  // The caption in the language in use, over a bitmap drawn without one.
  m_caption.Draw(painter, rect(), static_cast<SkinCaption::Look>(look));
  if (hasFocus()) DrawSkinFocusMark(painter, rect());
}

void DrawSkinFocusMark(QPainter& painter, const QRect& rect) {
  if (rect.width() < 3 || rect.height() < 3) return;
  const QRect mark = rect.adjusted(1, 1, -2, -2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::white, 1, Qt::SolidLine));
  painter.drawRect(mark);
  QPen dots(Qt::black, 1, Qt::CustomDashLine);
  dots.setDashPattern({1, 1});
  painter.setPen(dots);
  painter.drawRect(mark);
  painter.restore();
}

void CSkinButton::Click() {
  if (!isEnabled()) return;
  PlaySkinSound(m_clickSound);
  PostCommand(parentWidget(), m_id);
}

void CSkinButton::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Space:
      // As a pushed mouse button: pushed while held, pressed on release.
      if (!e->isAutoRepeat()) {
        m_pushed = true;
        m_spaceHeld = true;
        update();
      }
      e->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!e->isAutoRepeat()) Click();
      e->accept();
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void CSkinButton::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() != Qt::Key_Space) return QWidget::keyReleaseEvent(e);
  e->accept();
  if (e->isAutoRepeat() || !m_spaceHeld) return;
  m_spaceHeld = false;
  m_pushed = false;
  update();
  Click();
}

void CSkinButton::focusInEvent(QFocusEvent* e) {
  update();
  QWidget::focusInEvent(e);
}

void CSkinButton::focusOutEvent(QFocusEvent* e) {
  // A Space held while the focus leaves presses nothing. (A mouse press stays: the pointer, not
  // the focus, decides that one.)
  if (m_spaceHeld) {
    m_spaceHeld = false;
    m_pushed = false;
    update();
  }
  QWidget::focusOutEvent(e);
}

void CSkinButton::StartTracking() {
  if (m_tracking) return;
  m_tracking = true;
  const unsigned request = ++m_hoverRequest;
  // The hover notice comes once per tracking request, on a later turn of the event loop.
  QTimer::singleShot(1, this, [this, request] {
    if (m_tracking && request == m_hoverRequest) OnMouseHover();
  });
}

void CSkinButton::OnMouseHover() {
  m_hovered = true;
  update();
  PlaySkinSound(m_enterSound);
}

void CSkinButton::OnMouseLeave() {
  m_tracking = false;
  m_hovered = false;
  m_pushed = false;
  ++m_hoverRequest;
  update();
}

bool CSkinButton::IsInside(const QPoint& pos) const {
  if (!rect().contains(pos)) return false;
  return mask().isEmpty() || mask().contains(pos);
}

void CSkinButton::enterEvent(QEnterEvent* e) {
  StartTracking();
  QWidget::enterEvent(e);
}

void CSkinButton::leaveEvent(QEvent* e) {
  OnMouseLeave();
  QWidget::leaveEvent(e);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* e) {
  // While a button is held the pointer stays grabbed by this widget, so leaving shows up as a move
  // outside it.
  if (!IsInside(e->position().toPoint())) {
    if (m_tracking || m_pushed) OnMouseLeave();
  } else if (!m_tracking) {
    StartTracking();
  }
  QWidget::mouseMoveEvent(e);
}

void CSkinButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  e->accept();
  m_pushed = true;
  update();
}

void CSkinButton::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void CSkinButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  e->accept();
  if (!m_pushed) return;
  if (!IsInside(e->position().toPoint())) {
    OnMouseLeave();
    return;
  }
  m_pushed = false;
  update();
  Click();
}

void CSkinButton::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) {
    m_tracking = false;
    m_hovered = false;
    ++m_hoverRequest;
    update();
  }
  QWidget::changeEvent(e);
}

bool AddSkinButton(CSkinView* view, CSkinButton& button, int id, const QString& section) {
  button.Create(view, id);
  const bool loaded = button.LoadSkin(section);
  button.setToolTip(button.toolTipText());
  return loaded;
}

}  // namespace tarsel
