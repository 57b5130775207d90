#pragma once
// The live view's capture dialogs: "Video Record" (131) for a recording's file, frame rate and time
// limit; the "Video Format" sheet with the stream format page (147); the "Setting Dialog" sheet with the
// flicker page (145), which sends the camera its vendor command. Control ids are the object names.

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "capture/engine/capture_engine.h"

class QButtonGroup;
class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QTimer;
class QToolButton;

namespace tarsel {

inline constexpr int kVideoRecordDialogId = 131;
inline constexpr int kRecordFileEditId = 1001;
inline constexpr int kRecordBrowseId = 1002;
inline constexpr int kRecordRateSliderId = 1003;
inline constexpr int kRecordRateLabelId = 1004;
inline constexpr int kRecordNotLimitedId = 1005;
inline constexpr int kRecordLimitedId = 1006;
inline constexpr int kRecordSpinId = 1007;
inline constexpr int kRecordSecondsEditId = 1008;
inline constexpr int kRecordFormatId = 1009;
inline constexpr int kRecordCompressionId = 1010;
inline constexpr int kDialogOkId = 1;
inline constexpr int kDialogCancelId = 2;

inline constexpr int kFlickerPageId = 145;
inline constexpr int kStreamFormatPageId = 147;
inline constexpr int kFlickerCheckId = 1022;
inline constexpr int kFlickerWaitTextId = 1025;
inline constexpr int kFormatColourLabelId = 1026;
inline constexpr int kFormatColourListId = 1027;
inline constexpr int kFormatSizeLabelId = 1028;
inline constexpr int kFormatSizeListId = 1029;

inline constexpr int kSecondsMin = 1;
inline constexpr int kSecondsMax = 1200;
inline constexpr int kFlickerRequest = 116;
inline constexpr int kFlickerValue = 2;
inline constexpr int kFlickerWaitMs = 6000;

// "7 fps, 142 ms/f": the rate label of the record dialog.
QString FrameRateText(int framesPerSecond);

// What the seconds box holds: the number, or why it is refused (the framework's messages, translated).
struct SecondsCheck {
  bool ok = false;
  int value = 0;
  QString message;
};
SecondsCheck CheckSeconds(const QString& text);

// The up-down arrows attached to a number edit: each step writes the next number in range into it.
class CUpDown : public QWidget {
  Q_OBJECT
 public:
  CUpDown(QLineEdit* buddy, QWidget* parent);
  void SetRange(int lower, int upper);
  void SetPos(int pos);
  // One step up (+1) or down (-1) from the edit's number (clamped; a non-number counts as the lower end).
  void Step(int delta);

 private:
  QLineEdit* m_buddy;
  QToolButton* m_up;
  QToolButton* m_down;
  int m_lower = 0;
  int m_upper = 100;
};

class CVideoRecordDlg : public QDialog {
  Q_OBJECT
 public:
  // Members start at 7 fps, not limited, 0 seconds and the next free VIDEOnn.AVI in the work folder.
  explicit CVideoRecordDlg(QWidget* parent = nullptr);

  // The members (valid after OK).
  int frameRate() const { return m_frameRate; }
  int limited() const { return m_limited; }
  QString fileName() const { return m_fileName; }
  int seconds() const { return m_seconds; }

  QLineEdit* fileEdit() const { return m_fileEdit; }
  QSlider* slider() const { return m_slider; }
  QLabel* rateLabel() const { return m_rateLabel; }
  QRadioButton* notLimitedRadio() const { return m_notLimited; }
  QRadioButton* limitedRadio() const { return m_limitedRadio; }
  QLineEdit* secondsEdit() const { return m_secondsEdit; }
  CUpDown* upDown() const { return m_upDown; }

  // The "..." button: the save dialog for AVI files, asking before an existing file is chosen.
  void Browse();
  // "Start to Record": validated members; stays open on an invalid number, an empty name or an
  // existing file the user does not want replaced.
  void accept() override;

 private:
  // Reads the controls into the members. The seconds are checked only when `validate` is set (OK):
  // moving the slider or clicking a radio never raises the range message.
  bool ReadControls(bool validate);
  void WriteControls();
  void UpdateLimitControls();

  int m_frameRate = 7;
  int m_limited = 0;
  QString m_fileName;
  int m_seconds = 0;
  QString m_confirmedName;  // a name the save dialog already asked about

  QLineEdit* m_fileEdit;
  QSlider* m_slider;
  QLabel* m_rateLabel;
  QRadioButton* m_notLimited;
  QRadioButton* m_limitedRadio;
  QLineEdit* m_secondsEdit;
  CUpDown* m_upDown;
};

// A page of a property sheet: a widget with a caption (its tab title) and an OK handler.
class CPropertyPage : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Runs when the sheet's OK is pressed; false keeps the sheet open. A page that is Busy() afterwards
  // keeps the sheet open, its buttons disabled, until it emits finished().
  virtual bool OnOK() { return true; }
  // True while the page waits; the sheet neither closes nor accepts input meanwhile.
  virtual bool Busy() const { return false; }
  void SetModified(bool on = true) { m_modified = on; }
  bool modified() const { return m_modified; }

 Q_SIGNALS:
  void finished();

 private:
  bool m_modified = false;
};

// A property sheet with one page, OK and Cancel (no Apply, no Help).
class CPropertySheet : public QDialog {
  Q_OBJECT
 public:
  // Takes ownership of `page`; the tab is titled with the page's translated window title. The sheet
  // belongs to `parent` (closed with it), which need not be a window.
  CPropertySheet(const QString& caption, CPropertyPage* page, QWidget* parent = nullptr);
  CPropertyPage* page() const { return m_page; }
  QPushButton* okButton() const { return m_ok; }
  QPushButton* cancelButton() const { return m_cancel; }
  void accept() override;
  void reject() override;

 private:
  CPropertyPage* m_page;
  QTabWidget* m_tabs;
  QPushButton* m_ok;
  QPushButton* m_cancel;
  bool m_waiting = false;
};

// How the format page reaches the capture engine.
struct StreamFormatAccess {
  std::function<std::optional<StreamFormat>()> current;
  std::function<void(const StreamFormat&)> apply;
};

class CStreamFormatPage : public CPropertyPage {
  Q_OBJECT
 public:
  // Takes the current format and fills the lists. Without a current format both lists are disabled and
  // OK changes nothing.
  explicit CStreamFormatPage(StreamFormatAccess access, QWidget* parent = nullptr);
  bool OnOK() override;

  QComboBox* colourList() const { return m_colour; }
  QComboBox* sizeList() const { return m_size; }
  int colourIndex() const { return m_colourIndex; }
  int sizeIndex() const { return m_sizeIndex; }

 private:
  StreamFormatAccess m_access;
  std::optional<StreamFormat> m_format;
  int m_colourIndex = -1;
  int m_sizeIndex = -1;
  QComboBox* m_colour;
  QComboBox* m_size;
};

// The "Video Format" sheet.
class CMyPropSheet : public CPropertySheet {
  Q_OBJECT
 public:
  explicit CMyPropSheet(StreamFormatAccess access, QWidget* parent = nullptr);
  CStreamFormatPage* formatPage() const;
};

class CFlik : public CPropertyPage {
  Q_OBJECT
 public:
  // Hands USB_CAM.INI beside the executable to the vendor-command library; the box starts unchecked.
  explicit CFlik(QWidget* parent = nullptr);
  // Checked: sends the flicker command and, when it went through, waits (painted, responsive) before
  // the sheet closes. A command that fails is reported and does not count as sent.
  bool OnOK() override;
  bool Busy() const override { return m_waiting; }

  bool commandSent() const { return m_commandSent; }
  QCheckBox* checkBox() const { return m_check; }
  QLabel* waitText() const { return m_waitText; }
  // How long the page waits after the command (tests shorten it).
  void SetWaitMs(int ms) { m_waitMs = ms; }
  int waitMs() const { return m_waitMs; }

 private:
  QCheckBox* m_check;
  QLabel* m_waitText;
  bool m_commandSent = false;
  bool m_waiting = false;
  int m_waitMs = kFlickerWaitMs;
};

// The "Setting Dialog" sheet.
class CSettings : public CPropertySheet {
  Q_OBJECT
 public:
  explicit CSettings(QWidget* parent = nullptr);
  CFlik* flickerPage() const;
};

}  // namespace tarsel
