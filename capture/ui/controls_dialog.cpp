/*
 * Shows a camera's adjustable controls in a dialog built at run time from the list the device
 * reports, and writes changes to the device as they are made, with no OK step. The constructor
 * enumerates the controls, builds the editors and then fills in current values. User changes go
 * through Apply(), and refused writes end in Fail(). Editors are found by control id and keep the
 * limits they were built with, so Refresh() updates values and enabled states without rebuilding.
 */
#include "capture/ui/controls_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cerrno>
#include <set>

#include "capture/devices/remembered_controls.h"
#include "platform/message_box.h"
#include "platform/modal.h"
#include "skin/translate.h"

namespace tarsel {
namespace {

QString ObjectNameOf(uint32_t id) { return QStringLiteral("control-%1").arg(id, 8, 16, QLatin1Char('0')); }

// Positions count steps from the minimum. With minimum -10, maximum 10 and step 3, value 0 gives
// 10 / 3 = 3, which the slider handler turns back into -1. The step must not be zero; both callers
// skip controls flagged invalid.
int PositionOf(const ControlInfo& c, int64_t value) {
  value = std::clamp(value, c.minimum, c.maximum);
  return static_cast<int>((value - c.minimum) / c.step);
}

}  // namespace

// Takes positive errno values as returned by Set(). The codes for a lost camera are the same three
// on which Fail() closes the dialog.
QString ControlErrorText(int error) {
  switch (error) {
    case EBUSY: return TranslateText(QStringLiteral("The camera is busy and kept its setting."));
    case EINVAL:
    case ERANGE: return TranslateText(QStringLiteral("The camera did not accept this value."));
    case EIO:
    case ETIMEDOUT:
    case EPROTO: return TranslateText(QStringLiteral("The camera did not answer."));
    case EACCES:
    case EPERM: return TranslateText(QStringLiteral("This setting cannot be changed now."));
    case ENODEV:
    case ENXIO:
    case ENOENT: return TranslateText(QStringLiteral("The camera is no longer connected."));
    default: return TranslateText(QStringLiteral("The camera could not change this setting."));
  }
}

ControlsDialog::ControlsDialog(ControlSet& controls, QWidget* parent) : QDialog(parent), set_(controls) {
  setWindowTitle(TranslateText(QStringLiteral("Properties")));
  infos_ = set_.Enumerate();
  // Refresh() needs the editors Build() creates. It fills them with signals blocked, so opening
  // the dialog writes nothing to the camera.
  Build();
  Refresh();
}

const ControlInfo* ControlsDialog::Info(uint32_t id) const {
  for (const ControlInfo& c : infos_)
    if (c.id == id) return &c;
  return nullptr;
}

void ControlsDialog::Build() {
  auto* page = new QWidget;
  auto* pageLayout = new QVBoxLayout(page);
  // Points at the form being filled. A group entry replaces it, and controls ahead of the first
  // group get an untitled box.
  QFormLayout* form = nullptr;
  auto newGroup = [&](const QString& title) {
    auto* group = new QGroupBox(title, page);
    form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    pageLayout->addWidget(group);
  };
  for (const ControlInfo& c : infos_) {
    if (c.type == ControlType::kGroup) {
      newGroup(c.name);
      continue;
    }
    if (!form) newGroup(QString());
    const uint32_t id = c.id;
    QWidget* editor = nullptr;
    switch (c.type) {
      case ControlType::kInteger: {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* slider = new QSlider(Qt::Horizontal, row);
        slider->setMinimumWidth(200);
        if (!c.invalid) {
          slider->setRange(0, PositionOf(c, c.maximum));
          slider->setPageStep(std::max(1, slider->maximum() / 10));
        }
        auto* value = new QLabel(row);
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("-000000")));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rowLayout->addWidget(slider, 1);
        rowLayout->addWidget(value);
        valueLabels_.insert(id, value);
        // Runs repeatedly during a drag, so it asks Apply() for no full refresh. The position is
        // widened to 64 bits before the multiplication so that a large step does not overflow an
        // int.
        connect(slider, &QSlider::valueChanged, this, [this, id](int position) {
          const ControlInfo* info = Info(id);
          if (!info) return;
          const int64_t v = info->minimum + int64_t(position) * info->step;
          valueLabels_.value(id)->setText(QString::number(v));
          Apply(id, v, false);
        });
        form->addRow(c.name, row);
        // The slider is registered, not its row, because ShowValue() picks its action by widget
        // type. The label is reached through valueLabels_.
        editor = slider;
        break;
      }
      case ControlType::kBoolean: {
        auto* box = new QCheckBox(c.name);
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { Apply(id, on ? 1 : 0, true); });
        form->addRow(box);
        editor = box;
        break;
      }
      case ControlType::kMenu: {
        auto* combo = new QComboBox;
        for (const ControlMenuEntry& e : c.menu) combo->addItem(e.name, QVariant::fromValue<qlonglong>(e.value));
        connect(combo, &QComboBox::activated, this, [this, id, combo](int index) {
          if (index >= 0) Apply(id, combo->itemData(index).toLongLong(), true);
        });
        form->addRow(c.name, combo);
        editor = combo;
        break;
      }
      case ControlType::kButton: {
        auto* button = new QPushButton(c.name);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, id] { Apply(id, 1, true); });
        form->addRow(button);
        editor = button;
        break;
      }
      case ControlType::kGroup:
        break;
    }
    editor->setObjectName(ObjectNameOf(id));
    widgets_.insert(id, editor);
  }
  pageLayout->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setWidget(page);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const QSize hint = page->sizeHint();
  // Room for the vertical bar is added because the horizontal one is off and could not reveal a
  // covered edge. The height below stops at 560: a page of 900 scrolls, one of 300 gets 300.
  scroll->setMinimumWidth(hint.width() + scroll->verticalScrollBar()->sizeHint().width());
  scroll->setMinimumHeight(std::min(hint.height(), 560));

  auto* buttons = new QDialogButtonBox;
  QPushButton* defaults = buttons->addButton(TranslateText(QStringLiteral("Defaults")), QDialogButtonBox::ResetRole);
  defaults->setObjectName(QStringLiteral("defaults"));
  defaults->setAutoDefault(false);
  QPushButton* close = buttons->addButton(TranslateText(QStringLiteral("Close")), QDialogButtonBox::AcceptRole);
  close->setObjectName(QStringLiteral("close"));
  connect(defaults, &QPushButton::clicked, this, &ControlsDialog::RestoreDefaults);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll, 1);
  layout->addWidget(buttons);
}

void ControlsDialog::ShowValue(const ControlInfo& info, int64_t value) {
  QWidget* w = widgets_.value(info.id);
  if (!w) return;
  // Without this, setValue() or setChecked() would emit and the handlers from Build() would write
  // the shown value back to the camera. It silences the slider's handler too, so the label is set
  // separately below.
  const QSignalBlocker block(w);
  if (auto* slider = qobject_cast<QSlider*>(w)) {
    if (!info.invalid) slider->setValue(PositionOf(info, value));
    valueLabels_.value(info.id)->setText(QString::number(value));
  } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
    box->setChecked(value != 0);
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    // findData() gives -1 for a value the menu lacks, which leaves the box blank.
    combo->setCurrentIndex(combo->findData(QVariant::fromValue<qlonglong>(value)));
  }
}

void ControlsDialog::Refresh() {
  const std::vector<ControlInfo> now = set_.Enumerate();
  for (const ControlInfo& shown : infos_) {
    QWidget* w = widgets_.value(shown.id);
    if (!w) continue;
    const ControlInfo* current = nullptr;
    for (const ControlInfo& c : now)
      if (c.id == shown.id) current = &c;
    // Limits and entries stay as built; states follow the device (a vanished control is greyed).
    const bool enabled = current && current->Settable();
    w->setEnabled(enabled);
    if (auto* label = valueLabels_.value(shown.id)) label->setEnabled(enabled);
    if (shown.type == ControlType::kButton) continue;
    int64_t value = shown.defaultValue;
    // The default stands in when the control has vanished or cannot be read.
    if (current && set_.Get(shown.id, &value) != 0) value = shown.defaultValue;
    ShowValue(shown, value);
  }
}

// While the message box is open, reporting_ makes Apply() and RestoreDefaults() return at once, so
// late signals cause no second message. Afterwards the dialog closes if the camera is gone;
// otherwise Refresh() puts the editors back to what the device holds.
void ControlsDialog::Fail(const QString& what, int error) {
  reporting_ = true;
  QString text = ControlErrorText(error);
  if (!what.isEmpty()) text += QStringLiteral("\n\n") + what;
  ShowMessageBox(this, text, QString(), MsgButtons::Ok, MsgIcon::Warning);
  reporting_ = false;
  if (error == ENODEV || error == ENXIO || error == ENOENT) {
    reject();  // nothing left to set
    return;
  }
  Refresh();
}

void ControlsDialog::Apply(uint32_t id, int64_t value, bool refreshAll) {
  if (reporting_) return;
  const ControlInfo* info = Info(id);
  if (!info) return;
  const int rc = set_.Set(id, value);
  if (rc != 0) {
    Fail(info->name, rc);
    return;
  }
  // Reached after a successful write, so a refused value is not remembered. Buttons are actions
  // and have no value to keep.
  if (!rememberAs_.isEmpty() && info->type != ControlType::kButton) RememberControl(rememberAs_, id, value);
  // Switching an automatic mode or pressing a button can change other controls and their states.
  if (refreshAll) Refresh();
}

void ControlsDialog::RestoreDefaults() {
  if (reporting_) return;
  // Two rounds: a default that ends an automatic mode makes the controls it ruled settable.
  if (!rememberAs_.isEmpty()) ForgetControls(rememberAs_);
  // Gives each control one attempt. One that is locked in round one is skipped without being
  // entered, and round two finds it in a fresh list if it has become settable. A failed one is not
  // retried, so its name is listed once.
  std::set<uint32_t> handled;
  QStringList failed;
  int lastError = 0;
  for (int round = 0; round < 2; ++round) {
    for (const ControlInfo& c : set_.Enumerate()) {
      if (c.type == ControlType::kGroup || c.type == ControlType::kButton || !c.Settable() || handled.count(c.id) ||
          !widgets_.contains(c.id))
        continue;
      handled.insert(c.id);
      const int rc = set_.Set(c.id, c.defaultValue);
      // With the camera gone there is no point in trying the rest, and Fail() closes the dialog.
      if (rc == ENODEV || rc == ENXIO || rc == ENOENT) {
        Fail(QString(), rc);
        return;
      }
      if (rc != 0) {
        failed << c.name;
        lastError = rc;
      }
    }
  }
  if (!failed.isEmpty())
    Fail(failed.join('\n'), lastError);
  else
    Refresh();
}

bool ShowDeviceControlsDialog(QWidget* owner, ControlSet& controls, const QString& rememberAs) {
  // On the heap: the owner may be destroyed while the dialog's loop runs (the camera unplugged, the
  // frame switching views), and takes its child dialog with it.
  QPointer<ControlsDialog> dialog = new ControlsDialog(controls, owner);
  if (!dialog->HasControls()) {
    delete dialog;
    return false;
  }
  dialog->SetRememberAs(rememberAs);
  dialog->adjustSize();
  dialog->move(owner ? owner->mapToGlobal(QPoint(90, 90)) : QPoint(90, 90));
  ExecModal(*dialog);
  // The pointer is null here if the owner took the dialog with it, and deleting null does nothing.
  delete dialog;
  return true;
}

bool ShowDeviceControlsDialog(QWidget* owner, GstDevice* device) {
  const std::unique_ptr<ControlSet> controls = ControlSetForDevice(device);
  // A null set ends the expression before it is dereferenced. The unique_ptr keeps the set alive
  // until the modal dialog has returned.
  return controls && ShowDeviceControlsDialog(owner, *controls, CameraIdentity(device));
}

}  // namespace tarsel
