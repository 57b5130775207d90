/*
 * Lets the user pick the slide interval with a slider whose value is the sole state; the label
 * text is worked out from it on each change. The caller reads the interval after the dialog was
 * accepted.
 */
#include "album/slide_timer_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "album/slide_show.h"
#include "skin/translate.h"

namespace tarsel {

CSlideTimerDlg::CSlideTimerDlg(QWidget* parent, int interval) : QDialog(parent) {
  setObjectName(QString::number(kSlideTimerDialogId));
  setWindowTitle(QStringLiteral("Slide Timer"));

  auto* group = new QGroupBox(QStringLiteral("Timer"), this);
  slider_ = new QSlider(Qt::Horizontal, group);
  slider_->setObjectName(QString::number(kSlideTimerSliderId));
  slider_->setMinimumWidth(180);
  auto* low = new QLabel(QStringLiteral("0.5"), group);
  auto* high = new QLabel(QStringLiteral("15"), group);
  label_ = new QLabel(group);
  label_->setObjectName(QString::number(kSlideTimerLabelId));
  label_->setAlignment(Qt::AlignCenter);

  auto* grid = new QGridLayout(group);
  grid->addWidget(low, 0, 0);
  grid->addWidget(slider_, 0, 1);
  grid->addWidget(high, 0, 2);
  grid->addWidget(label_, 1, 0, 1, 3);

  auto* buttons = new QDialogButtonBox(this);
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setDefault(true);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(new QPushButton(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(buttons);

  slider_->setRange(1, 30);
  // Qt's default page step of 10 would jump 5 seconds at a time; 1 moves by half a second.
  slider_->setPageStep(1);
  // Set after the range, so a value outside 1 to 30 is clamped to the nearer end.
  slider_->setValue(interval);
  // Called directly because valueChanged is connected just afterwards and so does not report the
  // starting value.
  UpdateLabel();
  connect(slider_, &QSlider::valueChanged, this, &CSlideTimerDlg::UpdateLabel);
  TranslateDialog(this);
}

int CSlideTimerDlg::interval() const { return slider_->value(); }

// A slider value of 7 shows as "3.5 sec".
void CSlideTimerDlg::UpdateLabel() { label_->setText(SlideIntervalText(slider_->value())); }

}  // namespace tarsel
