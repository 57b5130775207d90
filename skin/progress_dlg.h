#pragma once
// The modeless progress window of long file operations. The work keeps running on the GUI thread
// and calls PumpMessages between its steps; Cancel clears the caller's continue flag.

#include <QDialog>
#include <QString>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tarsel {

class CAnimationClip;

// Control ids of dialog 149, kept as the controls' object names.
inline constexpr int IDD_PROGRESS = 149;
inline constexpr int IDC_PROGRESS_ANIMATE = 1032;
inline constexpr int IDC_PROGRESS_MESSAGE = 1031;
inline constexpr int IDC_PROGRESS_BAR = 1030;
inline constexpr int IDC_PROGRESS_CANCEL = 2;

class CProgressDlg : public QDialog {
  Q_OBJECT
 public:
  // Disables the main window and shows the dialog. A null caption shows "Working", a null message
  // "Click Cancel to cancel the operation". `continueFlag` is set to 0 when the user cancels.
  explicit CProgressDlg(int* continueFlag, const QString& caption = QString(), const QString& message = QString());
  ~CProgressDlg() override;

  // Moves the bar to `percent`, clamped to 0..100.
  void SetPos(int percent);
  void SetMessage(const QString& text);
  // Runs the waiting events; false when the program was asked to quit meanwhile (the request stays
  // in force, so the program still ends when the operation returns).
  bool PumpMessages();
  // Enables the main window again and takes the dialog down; later calls do nothing.
  void Close();

  bool isOpen() const { return m_open; }
  int pos() const;
  QString message() const;
  bool isAnimating() const;

 public Q_SLOTS:
  void reject() override;

 private:
  void ShowNextFrame();

  int* m_continue;
  bool m_open = false;
  QLabel* m_animate = nullptr;
  QLabel* m_message = nullptr;
  QProgressBar* m_bar = nullptr;
  QPushButton* m_cancel = nullptr;
  QTimer* m_timer = nullptr;
  std::unique_ptr<CAnimationClip> m_clip;  // decoded as it plays
};

}  // namespace tarsel
