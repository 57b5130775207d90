#pragma once
// The "Slide Timer" dialog (143): a slider for the slide interval in half-seconds (1 to 30) and a
// label showing it in seconds.

#include <QDialog>

class QLabel;
class QSlider;

namespace tarsel {

inline constexpr int kSlideTimerDialogId = 143;
inline constexpr int kSlideTimerSliderId = 1012;
inline constexpr int kSlideTimerLabelId = 1013;

class CSlideTimerDlg : public QDialog {
  Q_OBJECT
 public:
  // Opens on `interval` half-seconds (clamped to the slider's range); texts pass the translation table.
  CSlideTimerDlg(QWidget* parent, int interval);

  // The slider's value: the chosen interval after OK.
  int interval() const;

  QSlider* slider() const { return slider_; }
  QLabel* label() const { return label_; }

 private:
  void UpdateLabel();

  QSlider* slider_;
  QLabel* label_;
};

}  // namespace tarsel
