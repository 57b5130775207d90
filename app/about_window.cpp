/*
 * Shows the About window, closes it at the next press and opens its web link. InstallAboutWindow
 * hooks the views' About command to OpenAboutWindow and puts an event filter on the application.
 * OpenAboutWindow builds a CAboutWnd, whose Create reads the SPLASH section of the profile and
 * lays out picture, notice, link and brand line. g_openAbout ties these together: while it is set,
 * the filter acts on presses and no second window opens. Closing goes through HideAboutWindow,
 * called by the filter or, after a click, by the link.
 */
#include "app/about_window.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QUrl>

#include "app/version.h"
#include "platform/opener.h"
#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "skin/view.h"

namespace tarsel {
namespace {

bool g_aboutEnabled = true;
// Becomes null by itself when the window is destroyed, so the filter and HideAboutWindow never
// reach a deleted window.
QPointer<CAboutWnd> g_openAbout;
// Shared by all links rather than kept per widget, which is why the link's destructor has to clear
// it.
bool g_linkHover = false;

const QString kSplash = QStringLiteral("SPLASH");

// Closes the open window at the next key or button press anywhere in the program. The press is
// swallowed, except a click on the link, which opens the page first and closes the window itself.
class AboutFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (!g_openAbout) return false;
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::NonClientAreaMouseButtonPress:
        break;
      default:
        return false;
    }
    // Presses reach the window object first and the widget under the pointer after it; decide at
    // the widget so that the link keeps its own clicks.
    auto* widget = qobject_cast<QWidget*>(watched);
    // The window object is not a widget. Letting its event through makes Qt deliver the press to
    // the widget, where this filter sees it again.
    if (!widget) return false;
    if (g_openAbout->link() && (widget == g_openAbout->link() || g_openAbout->link()->isAncestorOf(widget)))
      return false;
    HideAboutWindow();
    return true;
  }
};

}  // namespace

void EnableAboutWindow(bool enable) { g_aboutEnabled = enable; }
bool IsAboutWindowEnabled() { return g_aboutEnabled; }

void InstallAboutWindow() {
  static AboutFilter* filter = nullptr;
  // Repeated calls do not stack filters. Without an application object none is made, and a later
  // call can still do it.
  if (!filter && qApp) {
    filter = new AboutFilter;
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
  }
  SetAboutWindowHandler([](QWidget* parent) { OpenAboutWindow(parent); });
}

CAboutWnd* OpenedAboutWindow() { return g_openAbout.data(); }

void OpenAboutWindow(QWidget* parent) {
  if (!g_aboutEnabled || g_openAbout) return;
  auto* wnd = new CAboutWnd(parent);
  // Set before Create runs. If Create fails, deleting the window clears the pointer again, so a
  // later attempt is not blocked.
  g_openAbout = wnd;
  if (!wnd->Create()) {
    delete wnd;
    return;
  }
  wnd->show();
  // Paints at once instead of waiting for the event loop, so the window is drawn even if the
  // caller goes on working.
  wnd->repaint();
}

void HideAboutWindow() {
  CAboutWnd* wnd = g_openAbout.data();
  if (!wnd) return;
  // Cleared before hiding, so events raised by the hide pass the filter untouched and a second
  // call returns early.
  g_openAbout = nullptr;
  wnd->hide();
  // The press that closes the window may still be on its way through it.
  wnd->deleteLater();
  if (QWidget* main = AppMainWindow(); main && main->isVisible()) main->repaint();
}

bool OpenUrlInBrowser(const QString& url) {
  // Fills in http for a bare host name and turns an absolute local path into a file address, which
  // the scheme test below then refuses.
  const QUrl u = QUrl::fromUserInput(url.trimmed());
  if (!u.isValid()) return false;
  const QString scheme = u.scheme().toLower();
  // A browser's business only: other schemes would start some other program.
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ftp"))
    return false;
  return OpenWithDesktop(u.toString(QUrl::FullyEncoded));
}

bool GetProductVersionText(QString& text) {
  // The leading space separates the version from the brand text that CAboutWnd::Create puts in
  // front of it.
  text = QStringLiteral(" V %1.%2.%3.%4").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionPatch).arg(kVersionBuild);
  return true;
}

// For the value A\nBC%U\nD the text becomes three lines, A, BC and D, with lineCount 2 and
// linkLine 1. Only A and BC are measured. A value without a line mark leaves widest and tallest at
// 0.
NoticeLayout ParseNotice(const QString& copyRight, const std::function<QSize(const QString&)>& measure) {
  NoticeLayout n;
  QString line;
  for (qsizetype i = 0; i < copyRight.size(); ++i) {
    const QChar c = copyRight[i];
    // At the last character this is a null character, so a lone backslash or percent sign at the
    // end is kept as text.
    const QChar next = i + 1 < copyRight.size() ? copyRight[i + 1] : QChar();
    if (c == '\\' && next == 'n') {
      n.text += '\n';
      const QSize s = measure(line);
      n.widest = std::max(n.widest, s.width());
      n.tallest = std::max(n.tallest, s.height());
      line.clear();
      ++n.lineCount;
      // Skips the second character of the mark, which would otherwise be added to the next line.
      ++i;
    } else if (c == '%' && next == 'U') {
      n.linkLine = n.lineCount;
      ++i;
    } else {
      line += c;
      n.text += c;
    }
  }
  return n;
}

QFont ChooseNoticeFont(const QPaintDevice* device) {
  QFont font(QStringLiteral("Arial"));
  // Sizes below 4 points stop the search on displays where nothing measures small enough.
  for (double pt = 16.0 - 0.8; pt >= 4.0; pt -= 0.8) {
    font.setPointSizeF(pt);
    const QFontMetrics fm = device ? QFontMetrics(font, device) : QFontMetrics(font);
    // If no size fits, the loop ends with the smallest size tried still set in the font.
    if (fm.size(0, QStringLiteral("A")).height() <= 15) break;
  }
  return font;
}

// ---------------------------------------------------------------------------------------------

bool CHyperLink::IsHovering() { return g_linkHover; }

CHyperLink::CHyperLink(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  // Without tracking, Qt sends move events only while a button is held, and the hover colour would
  // not appear.
  setMouseTracking(true);
  SetBaseFont(nullptr);
}

CHyperLink::~CHyperLink() {
  // A link destroyed under the pointer may get no leave event; the next About window's link would
  // then start in the hover colour.
  if (g_linkHover) g_linkHover = false;
}

// Works on a copy, so the caller's font is not underlined. Call it before Create, which sizes the
// link from this font.
void CHyperLink::SetBaseFont(const QFont* font) {
  m_font = font ? *font : QApplication::font();
  m_font.setUnderline(true);
}

void CHyperLink::Create(const QString& text, const QPoint& topLeft) {
  m_text = text;
  move(topLeft);
  if (!text.isEmpty()) {
    const QFontMetrics fm(m_font, this);
    resize(fm.size(Qt::TextSingleLine, text));
  } else {
    // An empty text has no useful size, so a small fixed one is used; paintEvent then draws
    // nothing.
    resize(10, 10);
  }
  show();
}

QColor CHyperLink::TextColor() const {
  // Hovering wins over visited, so a visited link still reacts to the pointer.
  if (g_linkHover) return HoverColor();
  return m_visited ? VisitedColor() : NormalColor();
}

void CHyperLink::paintEvent(QPaintEvent*) {
  const QString& text = m_text;
  if (text.isEmpty()) return;
  QPainter p(this);
  p.setFont(m_font);
  p.setPen(TextColor());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void CHyperLink::SetHover(bool on) {
  // Moves arrive in quick succession; only a real change is worth an immediate repaint.
  if (g_linkHover == on) return;
  g_linkHover = on;
  repaint();
}

void CHyperLink::mouseMoveEvent(QMouseEvent* e) {
  // While a button is held, Qt keeps sending moves to this widget even from outside it, so the
  // position has to be tested.
  SetHover(rect().contains(e->position().toPoint()));
  QWidget::mouseMoveEvent(e);
}

void CHyperLink::leaveEvent(QEvent* e) {
  SetHover(false);
  QWidget::leaveEvent(e);
}

void CHyperLink::mousePressEvent(QMouseEvent* e) {
  // Every press on the link is the link's: passed on to the About window, it would close it (and a
  // left click would close it before the page opened). Only the left button opens the page.
  e->accept();
  if (e->button() != Qt::LeftButton) return;
  m_visited = true;
  // Without an address of its own, the link uses its visible text as the address.
  OpenUrlInBrowser(m_url.isEmpty() ? m_text : m_url);
  // The page is open; the window closes as after any other click.
  QMetaObject::invokeMethod(qApp, [] { HideAboutWindow(); }, Qt::QueuedConnection);
  // The close is queued and runs only after this handler returns, so the link still exists here.
  update();
}

// ---------------------------------------------------------------------------------------------

CAboutWnd::CAboutWnd(QWidget* owner)
    : QWidget(owner ? owner->window() : nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  // The background picture sets the window's size and paintEvent draws it first, so Qt need not
  // erase the area beforehand.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::ArrowCursor);
}

CAboutWnd::~CAboutWnd() {
  // Covers deletion by other ways than HideAboutWindow. The comparison matters because a hidden
  // window is deleted later, when a newer one may already be open.
  if (g_openAbout == this) g_openAbout = nullptr;
}

// The order matters: the picture gives the window size, which centring and the notice position
// need, and the font must be chosen before the notice is measured with it.
bool CAboutWnd::Create() {
  const QString background = GetProfileString(kSplash, QStringLiteral("Background"));
  if (background.isEmpty()) return false;
  m_background = LoadSkinPicture(background);
  if (m_background.isNull()) return false;
  setFixedSize(m_background.size());

  // Centred over the owner, or over the screen without one.
  const QRect over = parentWidget() ? parentWidget()->frameGeometry()
                                    : (screen() ? screen()->availableGeometry() : QRect(QPoint(), size()));
  move(over.center() - QPoint(width() / 2, height() / 2));

  m_font = ChooseNoticeFont(this);
  const QFontMetrics fm(m_font, this);
  const NoticeLayout notice = ParseNotice(GetProfileStringLimited(kSplash, QStringLiteral("CopyRight")),
                                          [&fm](const QString& line) { return fm.size(0, line); });
  m_notice = notice.text;

  QPoint xy;
  if (ParsePoint(GetProfileStringLimited(kSplash, QStringLiteral("CopyRightXY")), xy))
    m_origin = QPoint(width() - notice.widest - 15, xy.y());

  const QString url = GetProfileStringLimited(kSplash, QStringLiteral("LinkUrl"));
  // Both the link mark in the notice and an address are needed; otherwise m_link stays null, which
  // the event filter checks for.
  if (notice.linkLine >= 0 && !url.isEmpty()) {
    QString title = GetProfileStringLimited(kSplash, QStringLiteral("TitleUrl"));
    if (title.isEmpty()) title = url;
    m_link = new CHyperLink(this);
    m_link->SetUrl(url);
    m_link->SetBaseFont(&m_font);
    m_link->Create(title, QPoint(m_origin.x(), m_origin.y() + notice.linkLine * notice.tallest));
  }

  // A missing value counts as left; any other word than left, compared without case, clears the
  // flag.
  m_brandLeft = GetProfileString(kSplash, QStringLiteral("Brand Align"), QStringLiteral("left"))
                    .compare(QLatin1String("left"), Qt::CaseInsensitive) == 0;
  m_brand = GetProfileStringLimited(kSplash, QStringLiteral("Brand"));
  // The version is only added to a brand text; without one, no brand line is drawn.
  if (!m_brand.isEmpty()) {
    QString version;
    if (GetProductVersionText(version) && !version.isEmpty()) m_brand += version;
  }
  return true;
}

QRect CAboutWnd::brandRect() const {
  const int m = m_brandLeft ? 25 : 80;
  // A QRect built from two points includes both, hence the step back by one. For a 400 by 300
  // window with the flag set, it spans x 28 to 384 and y 275 to 299.
  return QRect(QPoint(28, height() - m), QPoint(width() - 15, height()) - QPoint(1, 1));
}

void CAboutWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Drawn first, as it covers everything beneath the texts. The link is a child widget and paints
  // itself on top.
  m_background.Draw(p, QPoint(0, 0));
  p.setFont(m_font);
  p.setPen(Qt::black);
  if (!m_notice.isEmpty())
    p.drawText(QRect(m_origin, rect().bottomRight()), Qt::AlignLeft | Qt::AlignTop, m_notice);
  if (!m_brand.isEmpty()) p.drawText(brandRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_brand);
}

}  // namespace tarsel
