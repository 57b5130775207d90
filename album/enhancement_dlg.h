#pragma once
// The "Picture Enhancement" dialog (148): whether copied pictures are enhanced.

#include <QDialog>

class QRadioButton;

namespace tarsel {

inline constexpr int kEnhancementDialogId = 148;
inline constexpr int kEnhancementNormalId = 1029;
inline constexpr int kEnhancementOnId = 1030;

// The enhancement choice, shared by every view of the process; a new DSC view sets it to false.
bool EnhancementChoice();
void SetEnhancementChoice(bool on);

class CEnhancementDlg : public QDialog {
  Q_OBJECT
 public:
  // Opens with the radio button of the current enhancement choice on; texts pass the translation table.
  explicit CEnhancementDlg(QWidget* parent);

  // On OK the enhancement choice becomes the state of "Picture Enhancement"; Cancel keeps it.
  void accept() override;

  QRadioButton* normalButton() const { return normal_; }
  QRadioButton* enhanceButton() const { return enhance_; }

 private:
  QRadioButton* normal_;
  QRadioButton* enhance_;
};

}  // namespace tarsel
