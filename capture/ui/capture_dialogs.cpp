/*
 * Builds the live view's capture dialogs and turns what the user sets there into members, a stream
 * format or a camera command. The record dialog copies its controls into members through one
 * reader, on changes and again on OK, and the caller takes them after accept. The two settings
 * sheets share one sheet class: OK calls the page's OnOK(), and a page that is then Busy() holds
 * the sheet open until it emits finished(). The format page works through the callbacks it is
 * given, the flicker page through the vendor library.
 */
#include "capture/ui/capture_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <algorithm>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "capture/logic/format_table.h"
#include "platform/message_box.h"
#include "platform/numbering.h"
#include "platform/paths.h"
#include "platform/save_dialog.h"
#include "skin/translate.h"
#include "usbcam/usbcam.h"

namespace tarsel {
namespace {

QString Id(int id) { return QString::number(id); }

QPushButton* DialogButton(const QString& text, int id, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(Id(id));
  // Push buttons in a QDialog are auto-default otherwise, and Enter would press the focused one
  // instead of the button marked with setDefault().
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// Integer division cuts the milliseconds down: 7 fps gives 1000 / 7 = 142. Zero or a negative rate
// counts as 1, giving "1 fps, 1000 ms/f" and keeping the divisor from being zero.
QString FrameRateText(int framesPerSecond) {
  const int rate = framesPerSecond > 0 ? framesPerSecond : 1;
  return QStringLiteral("%1 fps, %2 ms/f").arg(rate).arg(1000 / rate);
}

// Spaces around the number are accepted, so " 15 " gives 15. On refusal value stays 0 and the
// caller decides whether to show the message.
SecondsCheck CheckSeconds(const QString& text) {
  SecondsCheck check;
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  // toInt() also fails on an empty string and on numbers too large for an int, so those get this
  // message rather than the range one.
  if (!ok) {
    check.message = TranslateText(QStringLiteral("Please enter an integer."));
    return check;
  }
  if (value < kSecondsMin || value > kSecondsMax) {
    check.message = FillMarks(TranslateText(QStringLiteral("Please enter an integer between %d and %d.")),
                           {QString::number(kSecondsMin), QString::number(kSecondsMax)});
    return check;
  }
  check.ok = true;
  check.value = value;
  return check;
}

// ---------------------------------------------------------------------------------------------------

CUpDown::CUpDown(QLineEdit* buddy, QWidget* parent) : QWidget(parent), m_buddy(buddy) {
  setObjectName(Id(kRecordSpinId));
  m_up = new QToolButton(this);
  m_up->setArrowType(Qt::UpArrow);
  m_down = new QToolButton(this);
  m_down->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {m_up, m_down}) {
    b->setAutoRepeat(true);
    b->setFixedSize(16, 11);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_up);
  layout->addWidget(m_down);
  connect(m_up, &QToolButton::clicked, this, [this] { Step(+1); });
  connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });
}

void CUpDown::SetRange(int lower, int upper) {
  m_lower = lower;
  m_upper = upper;
}

void CUpDown::SetPos(int pos) { m_buddy->setText(QString::number(qBound(m_lower, pos, m_upper))); }

void CUpDown::Step(int delta) {
  bool ok = false;
  const int now = m_buddy->text().trimmed().toInt(&ok);
  // The typed number is clamped before the step. With a range of 1 to 1200, a typed 5000 steps
  // down to 1199, or up to 1201, which SetPos() cuts back to 1200. Text that is no number becomes
  // the lower end in either direction.
  SetPos(ok ? qBound(m_lower, now, m_upper) + delta : m_lower);
}

// ---------------------------------------------------------------------------------------------------

CVideoRecordDlg::CVideoRecordDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(Id(kVideoRecordDialogId));
  setWindowTitle(QStringLiteral("Video Record"));
  m_fileName = JoinPath(WorkFolder(), NextNumberedName(WorkFolder(), QStringLiteral("VIDEO"), QStringLiteral("AVI")));

  auto* fileGroup = new QGroupBox(QStringLiteral("Saved AVI File Name"), this);
  m_fileEdit = new QLineEdit(fileGroup);
  m_fileEdit->setObjectName(Id(kRecordFileEditId));
  m_fileEdit->setMinimumWidth(260);
  auto* browse = DialogButton(QStringLiteral("..."), kRecordBrowseId, fileGroup);
  browse->setFixedWidth(28);
  auto* fileLayout = new QHBoxLayout(fileGroup);
  fileLayout->addWidget(m_fileEdit);
  fileLayout->addWidget(browse);

  auto* rateGroup = new QGroupBox(QStringLiteral("Frame Rate:"), this);
  m_slider = new QSlider(Qt::Horizontal, rateGroup);
  m_slider->setObjectName(Id(kRecordRateSliderId));
  m_rateLabel = new QLabel(rateGroup);
  m_rateLabel->setObjectName(Id(kRecordRateLabelId));
  m_rateLabel->setAlignment(Qt::AlignCenter);
  auto* rateGrid = new QGridLayout(rateGroup);
  rateGrid->addWidget(new QLabel(QStringLiteral("1"), rateGroup), 0, 0);
  rateGrid->addWidget(m_slider, 0, 1);
  rateGrid->addWidget(new QLabel(QStringLiteral("30"), rateGroup), 0, 2);
  rateGrid->addWidget(m_rateLabel, 1, 0, 1, 3);

  auto* timeGroup = new QGroupBox(QStringLiteral("Maximum Recording Time"), this);
  m_notLimited = new QRadioButton(QStringLiteral("Not limited"), timeGroup);
  m_notLimited->setObjectName(Id(kRecordNotLimitedId));
  m_limitedRadio = new QRadioButton(QStringLiteral("Limited to"), timeGroup);
  m_limitedRadio->setObjectName(Id(kRecordLimitedId));
  auto* radios = new QButtonGroup(this);
  radios->addButton(m_notLimited, 0);
  radios->addButton(m_limitedRadio, 1);
  m_secondsEdit = new QLineEdit(timeGroup);
  m_secondsEdit->setObjectName(Id(kRecordSecondsEditId));
  m_secondsEdit->setFixedWidth(60);
  m_upDown = new CUpDown(m_secondsEdit, timeGroup);
  auto* timeGrid = new QGridLayout(timeGroup);
  timeGrid->addWidget(m_notLimited, 0, 0, 1, 4);
  timeGrid->addWidget(m_limitedRadio, 1, 0);
  timeGrid->addWidget(m_secondsEdit, 1, 1);
  timeGrid->addWidget(m_upDown, 1, 2);
  timeGrid->addWidget(new QLabel(QStringLiteral("seconds"), timeGroup), 1, 3);

  // Kept for the dialog's shape; they lead nowhere.
  auto* other = new QGroupBox(QStringLiteral("Other Options"), this);
  auto* otherLayout = new QHBoxLayout(other);
  otherLayout->addWidget(DialogButton(QStringLiteral("Format"), kRecordFormatId, other));
  otherLayout->addWidget(DialogButton(QStringLiteral("Compression"), kRecordCompressionId, other));
  other->hide();

  auto* buttons = new QDialogButtonBox(this);
  auto* ok = DialogButton(QStringLiteral("Start to Record"), kDialogOkId, this);
  ok->setDefault(true);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(DialogButton(QStringLiteral("Cancel"), kDialogCancelId, this), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &CVideoRecordDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fileGroup);
  layout->addWidget(rateGroup);
  layout->addWidget(timeGroup);
  layout->addWidget(other);
  layout->addWidget(buttons);

  // WriteControls() puts m_seconds, still 0, in the seconds box, so SetPos(15) has to come after
  // it to leave a number within the range. m_seconds itself stays 0 until a read finds a valid
  // number.
  WriteControls();
  m_upDown->SetRange(kSecondsMin, kSecondsMax);
  m_upDown->SetPos(15);
  m_slider->setRange(1, 30);
  m_slider->setPageStep(1);
  m_slider->setValue(m_frameRate);
  m_rateLabel->setText(FrameRateText(m_frameRate));
  UpdateLimitControls();
  TranslateDialog(this);

  // Connected after the first values are in place, so setting up the slider does not trigger a
  // read of the controls.
  connect(m_slider, &QSlider::valueChanged, this, [this] {
    ReadControls(false);
    m_rateLabel->setText(FrameRateText(m_frameRate));
  });
  connect(radios, &QButtonGroup::idClicked, this, [this] {
    ReadControls(false);
    UpdateLimitControls();
  });
  connect(browse, &QPushButton::clicked, this, &CVideoRecordDlg::Browse);
}

void CVideoRecordDlg::WriteControls() {
  m_slider->setValue(m_frameRate);
  (m_limited == 1 ? m_limitedRadio : m_notLimited)->setChecked(true);
  m_fileEdit->setText(m_fileName);
  m_secondsEdit->setText(QString::number(m_seconds));
}

// Slider, radio and name are stored before the seconds are looked at, so they are current even
// when this returns false. That happens for a bad number with validate set, and the caller must
// then keep the dialog open.
bool CVideoRecordDlg::ReadControls(bool validate) {
  m_frameRate = m_slider->value();
  m_limited = m_limitedRadio->isChecked() ? 1 : 0;
  m_fileName = m_fileEdit->text();
  const SecondsCheck check = CheckSeconds(m_secondsEdit->text());
  // A bad number leaves m_seconds alone: if an earlier read stored 15 and the box now says "1x",
  // the member keeps 15.
  if (check.ok) {
    m_seconds = check.value;
    return true;
  }
  if (!validate) return true;
  ShowMessageBox(this, check.message, QString(), MsgButtons::Ok, MsgIcon::Warning);
  m_secondsEdit->setFocus();
  m_secondsEdit->selectAll();
  return false;
}

void CVideoRecordDlg::UpdateLimitControls() {
  m_secondsEdit->setEnabled(m_limited == 1);
  m_upDown->setEnabled(m_limited == 1);
}

void CVideoRecordDlg::Browse() {
  ReadControls(false);
  SaveFileRequest request;
  request.title = TranslateText(QStringLiteral("Save As"));
  request.initialName = m_fileName;
  request.filter = QStringLiteral("AVI Files (*.AVI *.avi)");
  request.defaultSuffix = QStringLiteral("AVI");
  request.overwritePrompt = true;
  const QString chosen = AskSaveFileName(this, request);
  if (chosen.isEmpty()) return;
  m_fileName = chosen;
  // The save dialog was told to ask about overwriting, so accept() skips its own question while
  // the name still equals this one. Editing the name afterwards makes the two differ, and an
  // existing file is asked about again.
  m_confirmedName = chosen;
  // Only the name changes here: the seconds box keeps what the user typed.
  m_fileEdit->setText(m_fileName);
}

void CVideoRecordDlg::accept() {
  if (!ReadControls(true)) return;
  if (m_fileName.isEmpty()) {
    ShowMessageBox(this, TranslateText(QStringLiteral("File name is not specified!")));
    return;
  }
  // A typed name of an existing file gets the question the save dialog asks.
  if (m_fileName != m_confirmedName && QFileInfo::exists(m_fileName)) {
    const QString question = FillMarks(TranslateText(QStringLiteral("%s already exists.\nDo you want to replace it?")),
                                       {QFileInfo(m_fileName).fileName()});
    if (ShowMessageBox(this, question, QString(), MsgButtons::YesNo, MsgIcon::Warning) != MsgResult::Yes) {
      m_fileEdit->setFocus();
      return;
    }
  }
  QDialog::accept();
}

// ---------------------------------------------------------------------------------------------------

CPropertySheet::CPropertySheet(const QString& caption, CPropertyPage* page, QWidget* parent)
    : QDialog(parent), m_page(page) {
  setWindowTitle(caption);
  m_tabs = new QTabWidget(this);
  // addTab() reparents the page, which is how the sheet comes to own it. The title is read once
  // here, so the page must have set and translated it in its own constructor.
  m_tabs->addTab(page, page->windowTitle());
  auto* buttons = new QDialogButtonBox(this);
  m_ok = DialogButton(QStringLiteral("OK"), kDialogOkId, this);
  m_ok->setDefault(true);
  m_cancel = DialogButton(QStringLiteral("Cancel"), kDialogCancelId, this);
  buttons->addButton(m_ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(m_cancel, QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &CPropertySheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CPropertySheet::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
  layout->addWidget(buttons);
  m_ok->setText(TranslateText(m_ok->text()));
  m_cancel->setText(TranslateText(m_cancel->text()));
  // Second half of a delayed OK. A finished() that arrives while the sheet is not waiting, for
  // example from inside OnOK(), is ignored. QDialog::accept() is called directly because this
  // class's accept() would run OnOK() again.
  connect(page, &CPropertyPage::finished, this, [this] {
    if (!m_waiting) return;
    m_waiting = false;
    QDialog::accept();
  });
}

void CPropertySheet::accept() {
  if (m_waiting) return;
  if (!m_page->OnOK()) return;
  // Busy() is asked after OnOK() because that call may start the wait. From then on m_waiting
  // blocks accept() and reject() alike, and the finished() handler closes the sheet.
  if (m_page->Busy()) {
    m_waiting = true;
    m_ok->setEnabled(false);
    m_cancel->setEnabled(false);
    return;
  }
  QDialog::accept();
}

void CPropertySheet::reject() {
  if (m_waiting) return;  // Escape or the close box while the page waits
  QDialog::reject();
}

// ---------------------------------------------------------------------------------------------------

CStreamFormatPage::CStreamFormatPage(StreamFormatAccess access, QWidget* parent)
    : CPropertyPage(parent), m_access(std::move(access)) {
  setObjectName(Id(kStreamFormatPageId));
  setWindowTitle(QStringLiteral("Video Stream Setting"));
  auto* colourLabel = new QLabel(QStringLiteral("Color Space / Compression:"), this);
  colourLabel->setObjectName(Id(kFormatColourLabelId));
  m_colour = new QComboBox(this);
  m_colour->setObjectName(Id(kFormatColourListId));
  auto* sizeLabel = new QLabel(QStringLiteral("Output Size:"), this);
  sizeLabel->setObjectName(Id(kFormatSizeLabelId));
  m_size = new QComboBox(this);
  m_size->setObjectName(Id(kFormatSizeListId));
  auto* grid = new QGridLayout(this);
  grid->addWidget(colourLabel, 0, 0);
  grid->addWidget(m_colour, 0, 1);
  grid->addWidget(sizeLabel, 1, 0);
  grid->addWidget(m_size, 1, 1);
  grid->setRowStretch(2, 1);

  // The access parameter has been moved from, so the member is used. The callback may be unset or
  // may return no format; both leave m_format empty.
  if (m_access.current) m_format = m_access.current();
  // Items are added in table order, so a list index is also a table row. The selection below and
  // ApplyFormatRows() in OnOK() rely on that match.
  for (const SizeRow& row : kSizeTable) m_size->addItem(QString::fromLatin1(row.name));
  for (const ColourRow& row : kColourTable) m_colour->addItem(QString::fromLatin1(row.name));
  if (m_format) {
    m_size->setCurrentIndex(SizeRowOf(*m_format));
    m_colour->setCurrentIndex(ShownColourRowOf(*m_format));
  } else {
    // Nothing to show or change: the lists stay empty-handed.
    m_size->setCurrentIndex(-1);
    m_colour->setCurrentIndex(-1);
    m_size->setEnabled(false);
    m_colour->setEnabled(false);
  }
  // Connected after the rows are selected, so filling the lists does not mark the page as
  // modified.
  connect(m_colour, &QComboBox::currentIndexChanged, this, [this] { SetModified(); });
  connect(m_size, &QComboBox::currentIndexChanged, this, [this] { SetModified(); });
  TranslateDialog(this);
}

// The chosen rows are laid over the format read when the page was built, not a newly read one.
// apply is called whether or not a row changed.
bool CStreamFormatPage::OnOK() {
  if (!m_format) return true;
  m_colourIndex = m_colour->currentIndex();
  m_sizeIndex = m_size->currentIndex();
  const StreamFormat changed = ApplyFormatRows(*m_format, m_colourIndex, m_sizeIndex);
  if (m_access.apply) m_access.apply(changed);
  return true;
}

// The page is built before the base constructor runs, so its translated title is ready when the
// tab is added.
CMyPropSheet::CMyPropSheet(StreamFormatAccess access, QWidget* parent)
    : CPropertySheet(TranslateText(QStringLiteral("Video Format")), new CStreamFormatPage(std::move(access)), parent) {}

CStreamFormatPage* CMyPropSheet::formatPage() const { return static_cast<CStreamFormatPage*>(page()); }

// ---------------------------------------------------------------------------------------------------

CFlik::CFlik(QWidget* parent) : CPropertyPage(parent) {
  setObjectName(Id(kFlickerPageId));
  setWindowTitle(QStringLiteral("Flicker Setting"));
  auto* group = new QGroupBox(QStringLiteral("Flicker options"), this);
  m_check = new QCheckBox(QStringLiteral("Cancel Flicker"), group);
  m_check->setObjectName(Id(kFlickerCheckId));
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(m_check);
  m_waitText = new QLabel(this);
  m_waitText->setObjectName(Id(kFlickerWaitTextId));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(m_waitText);
  layout->addStretch(1);

  // The user's or the machine's copy first: the one in the program folder is replaced by upgrades.
  const QByteArray ini = CameraSettingsFile(QStringLiteral("USB_CAM.INI")).toLocal8Bit();
  // The path bytes sit in a named variable so that the pointer stays valid through the call.
  // Loading happens when the page is built, before OnOK() can send a command.
  Load_IniFile(ini.constData());  // a missing or partly bad file leaves the library's defaults
  TranslateDialog(this);
}

// Returns true on each path, so this page does not hold the sheet open by refusing; Busy() does
// that after a successful send. An unchecked box sends nothing and lets the sheet close at once.
bool CFlik::OnOK() {
  if (!m_check->isChecked()) return true;
  m_waitText->setText(TranslateText(QStringLiteral("Please Wait a Moment...")));
  const int32_t rc = VendorCommandBulkWrite(kFlickerRequest, kFlickerValue, 0, 0);
  if (rc != USBCAM_SUCCESS) {
    m_waitText->clear();
    ShowMessageBox(this,
                   FillMarks(TranslateText(QStringLiteral("Cannot send the flicker setting to the camera (%s).")),
                             {QString::fromUtf8(UsbCam_ErrorName(rc))}),
                   QString(), MsgButtons::Ok, MsgIcon::Error);
    return true;  // the sheet closes; nothing was sent, so nothing is waited for
  }
  m_commandSent = true;
  // The camera re-enumerates now; the page keeps the sheet open (painted, responsive) for the wait.
  m_waiting = true;
  m_check->setEnabled(false);
  // The wait runs on the event loop, so OnOK() returns and the sheet then sees Busy() as true.
  // With the default 6000 ms it closes about six seconds later. Passing this as context drops the
  // callback if the page is destroyed first.
  QTimer::singleShot(m_waitMs, this, [this] {
    m_waiting = false;
    Q_EMIT finished();
  });
  return true;
}

// The sheet takes over the new page through addTab(), so the page needs no parent here.
CSettings::CSettings(QWidget* parent)
    : CPropertySheet(TranslateText(QStringLiteral("Setting Dialog")), new CFlik(), parent) {}

CFlik* CSettings::flickerPage() const { return static_cast<CFlik*>(page()); }

}  // namespace tarsel
