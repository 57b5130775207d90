#pragma once
// The About window: the splash bitmap with its notice, brand line and web link. It closes at the
// next key or button press anywhere in the program, except a click on its link.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>

#include "skin/skin_bitmap.h"

class QPaintDevice;

namespace tarsel {

// Sets the enable switch (the command line's show-splash flag); a disabled window never opens.
void EnableAboutWindow(bool enable);
bool IsAboutWindowEnabled();

// Installs the About window as the views' About hook and its program-wide key and button filter.
void InstallAboutWindow();

// Opens the About window over `parent` unless it is disabled, already open, or the profile's
// SPLASH Background is missing or unreadable.
void OpenAboutWindow(QWidget* parent);
// Closes the open About window, if any, and repaints the main window.
void HideAboutWindow();
class CAboutWnd;
CAboutWnd* OpenedAboutWindow();

// Hands a web address to the desktop's browser; false when it is not a web address or no browser
// took it.
bool OpenUrlInBrowser(const QString& url);

// " V a.b.c.d" of the compiled-in product version; false leaves `text` unchanged.
bool GetProductVersionText(QString& text);

// The CopyRight value walked for its line marks ("\n" written as backslash and n) and its link mark
// ("%U"). Lines are measured when their line mark is reached; text after the last mark is not.
struct NoticeLayout {
  QString text;       // with line breaks, without the link mark
  int lineCount = 0;  // line marks seen
  int widest = 0;
  int tallest = 0;
  int linkLine = -1;  // the line the link mark was on, or -1
};
NoticeLayout ParseNotice(const QString& copyRight, const std::function<QSize(const QString&)>& measure);

// Arial from 15.2 points down in steps of 0.8 until "A" is at most 15 pixels tall on `device`.
QFont ChooseNoticeFont(const QPaintDevice* device);

// The underlined web link of the About window.
class CHyperLink : public QWidget {
  Q_OBJECT
 public:
  static QColor NormalColor() { return QColor(0, 0, 0); }
  static QColor VisitedColor() { return QColor(255, 128, 64); }
  static QColor HoverColor() { return QColor(255, 0, 0); }
  static bool IsHovering();

  explicit CHyperLink(QWidget* parent = nullptr);
  ~CHyperLink() override;

  void SetUrl(const QString& url) { m_url = url; }
  QString url() const { return m_url; }
  QString text() const { return m_text; }
  // Font to derive the underlined link font from; null uses the default GUI font.
  void SetBaseFont(const QFont* font);
  // Creates the link with `text`, its top-left at `topLeft` of the parent, sized to the text.
  void Create(const QString& text, const QPoint& topLeft);

  bool isVisited() const { return m_visited; }
  QFont linkFont() const { return m_font; }
  // The colour the text is drawn in now.
  QColor TextColor() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void SetHover(bool on);
  QFont m_font;
  QString m_url;
  QString m_text;
  bool m_visited = false;
};

class CAboutWnd : public QWidget {
  Q_OBJECT
 public:
  explicit CAboutWnd(QWidget* owner);
  ~CAboutWnd() override;

  // Reads the SPLASH section and lays the window out; false when the background does not load.
  bool Create();

  QPoint noticeOrigin() const { return m_origin; }
  QString noticeText() const { return m_notice; }
  QString brandText() const { return m_brand; }
  bool brandLeft() const { return m_brandLeft; }
  // Where the brand line is drawn.
  QRect brandRect() const;
  QFont noticeFont() const { return m_font; }
  CHyperLink* link() const { return m_link; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  SkinPicture m_background;
  QString m_brand;
  bool m_brandLeft = true;
  QPoint m_origin;
  QString m_notice;
  QFont m_font;
  CHyperLink* m_link = nullptr;
};

}  // namespace tarsel
