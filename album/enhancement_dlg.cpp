/*
 * Holds the process-wide enhancement flag and the dialog that edits it: the dialog reads the flag
 * when it is built and writes it back on OK.
 */
#include "album/enhancement_dlg.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "skin/translate.h"

namespace tarsel {

namespace {
// Lives in memory alone, so the choice is not kept after the process ends.
bool g_enhance = false;
}

bool EnhancementChoice() { return g_enhance; }
void SetEnhancementChoice(bool on) { g_enhance = on; }

CEnhancementDlg::CEnhancementDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QString::number(kEnhancementDialogId));
  setWindowTitle(QStringLiteral("Picture Enhancement"));

  auto* group = new QGroupBox(this);
  // Both radio buttons share the group box as parent, which makes Qt keep them mutually exclusive;
  // accept() therefore needs to read just one of them.
  normal_ = new QRadioButton(QStringLiteral("Normal"), group);
  normal_->setObjectName(QString::number(kEnhancementNormalId));
  enhance_ = new QRadioButton(QStringLiteral("Picture Enhancement"), group);
  enhance_->setObjectName(QString::number(kEnhancementOnId));
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(normal_);
  groupLayout->addWidget(enhance_);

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

  TranslateDialog(this);
  (EnhancementChoice() ? enhance_ : normal_)->setChecked(true);
}

void CEnhancementDlg::accept() {
  // Stored before the base class closes the dialog, so a caller that sees Accepted can read the
  // new choice at once.
  SetEnhancementChoice(enhance_->isChecked());
  QDialog::accept();
}

}  // namespace tarsel
