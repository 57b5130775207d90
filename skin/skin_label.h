#pragma once
// A status label whose place, font, colours and first text come from a profile section.

#include <QColor>
#include <QElapsedTimer>
#include <QLabel>
#include <QString>

namespace tarsel {

class CSkinLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CSkinLabel(QWidget* parent = nullptr);

  // Makes the label a visible child of `parent` with no text, the empty rectangle and centred text.
  // The child id is kept as the object name and as id().
  bool Create(QWidget* parent, int id);
  int id() const { return m_id; }

  // Reads LabelRect, FontName, FontSize, FontColor, BackColor and DefaultText from `section`. False,
  // and nothing changed, when LabelRect is missing or malformed.
  bool LoadSkin(const QString& section);

  // Shows `text` and has assistive technology read it out (an accessible name-change event and an
  // alert on the label), also when the text is the one already shown. The text stays for `holdMs`:
  // status texts that come meanwhile through ShowStatus wait until then (the last one is shown), so
  // running figures do not sweep an announcement away before it is read.
  void Announce(const QString& text, int holdMs = kAnnouncementHoldMs);
  // Shows a status text, after a running announcement's hold when there is one.
  void ShowStatus(const QString& text);
  static constexpr int kAnnouncementHoldMs = 1500;
  // The newest status text: the one waiting for the hold to end, else the one shown.
  QString LatestStatus() const { return m_hasWaiting ? m_waiting : text(); }

  // What LoadSkin made: the text colour and the background colour (invalid before a load).
  QColor textColor() const { return m_textColor; }
  QColor backColor() const { return m_backColor; }

 private:
  int m_id = 0;
  QElapsedTimer m_held;  // valid while an announcement holds the line
  int m_holdMs = 0;
  QString m_waiting;     // the status text that waits for the hold to end
  bool m_hasWaiting = false;
  QColor m_textColor;
  QColor m_backColor;
};

// The font a label makes: face name cut to 31 characters, weight 500, `cellHeight` pixels from the top
// of the tallest character cell to the bottom of the lowest (not the em size).
QFont MakeSkinFont(const QString& faceName, int cellHeight);

}  // namespace tarsel
