#pragma once
// The camera's own controls in one modal "Properties" dialog: sliders for integers, check boxes for
// booleans, combo boxes for menus, push buttons for actions, grouped under the device's class titles.
// Every change goes to the device at once; "Defaults" puts every control back to its default.

#include <QDialog>
#include <QHash>
#include <vector>

#include "capture/devices/control_set.h"

class QLabel;

namespace tarsel {

class ControlsDialog : public QDialog {
  Q_OBJECT
 public:
  // Reads the controls and their values from `controls`, which must outlive the dialog.
  ControlsDialog(ControlSet& controls, QWidget* parent = nullptr);

  // The widget that edits a control (QSlider, QCheckBox, QComboBox or QPushButton); null when the
  // control is not shown.
  QWidget* ControlWidget(uint32_t id) const { return widgets_.value(id); }
  // True when at least one control (not counting group titles) is shown.
  bool HasControls() const { return !widgets_.isEmpty(); }

  // Sets every changeable control to its default value, then shows what the device holds.
  void RestoreDefaults();

  // Changes are remembered under this camera identity (and "Defaults" forgets them); empty: not.
  void SetRememberAs(const QString& identity) { rememberAs_ = identity; }

 private:
  void Build();
  void Apply(uint32_t id, int64_t value, bool refreshAll);
  // Shows the device's current values and states, without sending anything back.
  void Refresh();
  void ShowValue(const ControlInfo& info, int64_t value);
  void Fail(const QString& what, int error);
  const ControlInfo* Info(uint32_t id) const;

  ControlSet& set_;
  std::vector<ControlInfo> infos_;
  QHash<uint32_t, QWidget*> widgets_;
  QHash<uint32_t, QLabel*> valueLabels_;
  bool reporting_ = false;  // a failure is being shown: changes made meanwhile are not sent
  QString rememberAs_;
};

// The user-facing explanation of a control failure's errno.
QString ControlErrorText(int error);

// Shows the dialog modally at (90, 90) in `owner`'s coordinates (on the screen without an owner) and
// returns when it is closed. A device without controls shows nothing and returns false at once.
// Changes are remembered under `rememberAs` when it is not empty.
bool ShowDeviceControlsDialog(QWidget* owner, ControlSet& controls, const QString& rememberAs = QString());

// The same for a capture device's controls (ControlSetForDevice), remembered under its identity;
// false at once when it has none.
bool ShowDeviceControlsDialog(QWidget* owner, GstDevice* device);

}  // namespace tarsel
