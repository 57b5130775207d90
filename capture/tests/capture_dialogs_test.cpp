#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include "capture/ui/capture_dialogs.h"
#include "capture/logic/format_table.h"
#include "platform/paths.h"
#include "platform/save_dialog.h"
#include "skin/translate.h"
#include "tests/support/test_support.h"
#include "usbcam/usbcam.h"
#include "usbcam/usbcam_internal.h"

namespace tarsel {
namespace {

// The texts a dialog shows, by the widget's object name or, for unnamed ones, by class and order.
QStringList VisibleTexts(QWidget* root) {
  QStringList texts;
  if (!root->windowTitle().isEmpty()) texts << root->windowTitle();
  // The search goes down through the whole tree and does not ask whether a widget is shown, so
  // texts of hidden controls are in the list too. Line edits, combo boxes and tab titles are not
  // read.
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
  }
  // Drops the empty entries that labels and buttons without text leave behind.
  texts.removeAll(QString());
  return texts;
}

// Gives each test a program folder of its own, an existing work folder, no loaded translation and
// an empty list of shown boxes. A test that replaces the save dialog need not put it back, since
// TearDown does.
class CaptureDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTranslationTableForTesting();
    test::ClearShownBoxes();
    // The tests write clips into this folder and the record dialog picks its suggested name from
    // it, so it has to exist before either happens.
    QDir().mkpath(WorkFolder());
  }
  void TearDown() override {
    // The handlers installed by the tests capture their local variables by reference, so none may
    // stay installed for the next test.
    SetSaveFileHandler({});
    ResetTranslationTableForTesting();
  }
  // Copies the German table from the source tree, found through TARSEL_SOURCE_DIR, into the
  // program folder. A failed ASSERT here leaves only this helper: the calling test runs on,
  // already marked as failed.
  void UseGermanTable() {
    const QString source = qEnvironmentVariable("TARSEL_SOURCE_DIR") + "/translations/de/translate.txt";
    ASSERT_TRUE(test::WriteFile(program_.file("translate.txt"), test::ReadFile(source)));
    // Reset once more after the file is written, so that a table loaded earlier does not hide the
    // new one.
    ResetTranslationTableForTesting();
  }
  // As a member it is made before SetUp runs and goes only after TearDown, so the folder is there
  // for both.
  test::ScopedProgramFolder program_;
};

// The milliseconds per frame are cut off, not rounded: 1000 / 7 is 142.86 and shows as 142. The
// seconds accept blanks around the number, and both ends of 1 to 1200 are allowed. A number
// outside the range and a text that is no number get different messages.
TEST(RecordDialogText, RateLabelAndSecondsRules) {
  EXPECT_EQ(FrameRateText(7), "7 fps, 142 ms/f");
  EXPECT_EQ(FrameRateText(1), "1 fps, 1000 ms/f");
  EXPECT_EQ(FrameRateText(30), "30 fps, 33 ms/f");

  struct Case {
    const char* text;
    bool ok;
    int value;
    const char* message;
  };
  const Case cases[] = {
      {"15", true, 15, ""},
      {" 1 ", true, 1, ""},
      {"1200", true, 1200, ""},
      {"0", false, 0, "Please enter an integer between 1 and 1200."},
      {"1201", false, 0, "Please enter an integer between 1 and 1200."},
      {"-5", false, 0, "Please enter an integer between 1 and 1200."},
      {"abc", false, 0, "Please enter an integer."},
      {"", false, 0, "Please enter an integer."},
      {"12x", false, 0, "Please enter an integer."},
  };
  for (const Case& c : cases) {
    const SecondsCheck check = CheckSeconds(QString::fromLatin1(c.text));
    EXPECT_EQ(check.ok, c.ok) << c.text;
    // The value is compared only for accepted texts; for a refused one just the flag and the
    // message count.
    if (c.ok) {
      EXPECT_EQ(check.value, c.value) << c.text;
    }
    EXPECT_EQ(check.message, QString::fromLatin1(c.message)) << c.text;
  }
}

// With numbers 03 and 07 taken, the suggestion is 08: one above the highest, not the first gap at
// 01 or 04. The lower-case video07.avi counts as well; a case-sensitive search would arrive at
// VIDEO04.AVI.
TEST_F(CaptureDialogs, RecordDialogDefaultsConfirmedAtOnce) {
  ASSERT_TRUE(test::WriteFile(JoinPath(WorkFolder(), "VIDEO03.AVI"), "x"));
  ASSERT_TRUE(test::WriteFile(JoinPath(WorkFolder(), "video07.avi"), "x"));
  CVideoRecordDlg dlg;
  EXPECT_EQ(dlg.objectName(), "131");
  EXPECT_EQ(dlg.windowTitle(), "Video Record");
  EXPECT_EQ(dlg.fileEdit()->text(), JoinPath(WorkFolder(), "VIDEO08.AVI"));
  EXPECT_EQ(dlg.slider()->minimum(), 1);
  EXPECT_EQ(dlg.slider()->maximum(), 30);
  EXPECT_EQ(dlg.slider()->pageStep(), 1);
  EXPECT_EQ(dlg.slider()->value(), 7);
  EXPECT_EQ(dlg.rateLabel()->text(), "7 fps, 142 ms/f");
  EXPECT_TRUE(dlg.notLimitedRadio()->isChecked());
  EXPECT_EQ(dlg.secondsEdit()->text(), "15");
  EXPECT_FALSE(dlg.secondsEdit()->isEnabled());
  EXPECT_FALSE(dlg.upDown()->isEnabled());
  for (const char* hidden : {"1009", "1010"}) {
    auto* b = dlg.findChild<QPushButton*>(hidden);
    ASSERT_NE(b, nullptr) << hidden;
    // The dialog is never shown here, so isVisible() would be false for every child. isVisibleTo()
    // tells whether the button would appear along with the dialog.
    EXPECT_FALSE(b->isVisibleTo(&dlg)) << hidden;
  }

  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.frameRate(), 7);
  EXPECT_EQ(dlg.limited(), 0);
  // The seconds are still read when the time is not limited; limited() is what tells the caller
  // whether they apply.
  EXPECT_EQ(dlg.seconds(), 15);
  EXPECT_EQ(dlg.fileName(), JoinPath(WorkFolder(), "VIDEO08.AVI"));
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
}

TEST_F(CaptureDialogs, RecordDialogSliderRadiosAndUpDown) {
  CVideoRecordDlg dlg;
  // One page step is a single frame per second, so 7 becomes 8, and 1000 / 8 gives 125 ms.
  dlg.slider()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(dlg.rateLabel()->text(), "8 fps, 125 ms/f");
  dlg.slider()->setValue(30);
  EXPECT_EQ(dlg.rateLabel()->text(), "30 fps, 33 ms/f");

  dlg.limitedRadio()->click();
  EXPECT_TRUE(dlg.secondsEdit()->isEnabled());
  EXPECT_TRUE(dlg.upDown()->isEnabled());
  dlg.upDown()->Step(+1);
  EXPECT_EQ(dlg.secondsEdit()->text(), "16");
  // Stepping stops at both ends of the range instead of wrapping round or leaving it: 1200 stays
  // on the way up, 1 on the way down.
  dlg.secondsEdit()->setText("1200");
  dlg.upDown()->Step(+1);
  EXPECT_EQ(dlg.secondsEdit()->text(), "1200");
  dlg.secondsEdit()->setText("1");
  dlg.upDown()->Step(-1);
  EXPECT_EQ(dlg.secondsEdit()->text(), "1");
  // Switching the limit off and on again only disables and enables the field, so the 3 typed
  // before must still be there when the dialog is accepted.
  dlg.secondsEdit()->setText("3");
  dlg.notLimitedRadio()->click();
  EXPECT_FALSE(dlg.secondsEdit()->isEnabled());
  dlg.limitedRadio()->click();

  dlg.accept();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.frameRate(), 30);
  EXPECT_EQ(dlg.limited(), 1);
  EXPECT_EQ(dlg.seconds(), 3);
}

// The last case has the time not limited and its field disabled, yet 1201 still keeps the dialog
// open: the seconds are checked whichever radio is chosen.
TEST_F(CaptureDialogs, RecordDialogRefusesBadSecondsEvenWhenNotLimited) {
  struct Case {
    const char* seconds;
    bool limited;
    const char* message;
  };
  const Case cases[] = {
      {"0", true, "Please enter an integer between 1 and 1200."},
      {"1201", true, "Please enter an integer between 1 and 1200."},
      {"abc", true, "Please enter an integer."},
      {"1201", false, "Please enter an integer between 1 and 1200."},
  };
  for (const Case& c : cases) {
    // The list of shown boxes grows until it is cleared, so without this the count of one below
    // would fail from the second case on.
    test::ClearShownBoxes();
    CVideoRecordDlg dlg;
    if (c.limited) dlg.limitedRadio()->click();
    dlg.secondsEdit()->setText(QString::fromLatin1(c.seconds));
    // Moving the slider reads the controls but never raises the range message.
    dlg.slider()->setValue(9);
    EXPECT_TRUE(test::ShownBoxes().isEmpty()) << c.seconds;
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted) << c.seconds;
    ASSERT_EQ(test::ShownBoxes().size(), 1) << c.seconds;
    EXPECT_EQ(test::ShownBoxes()[0].text, QString::fromLatin1(c.message)) << c.seconds;
  }
}

// An empty name is refused outright. A typed name that already exists asks first, and the answer
// decides whether the dialog closes.
TEST_F(CaptureDialogs, RecordDialogFileNameRules) {
  const QString existing = JoinPath(WorkFolder(), "MINE.AVI");
  ASSERT_TRUE(test::WriteFile(existing, "keep"));
  {
    CVideoRecordDlg dlg;
    dlg.fileEdit()->clear();
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(test::ShownBoxes().size(), 1);
    EXPECT_EQ(test::ShownBoxes()[0].text, "File name is not specified!");
  }
  struct Case {
    MsgResult answer;
    bool accepted;
  };
  for (const Case& c : {Case{MsgResult::No, false}, Case{MsgResult::Yes, true}}) {
    test::ClearShownBoxes();
    CVideoRecordDlg dlg;
    dlg.fileEdit()->setText(existing);
    // Queued beforehand because the question comes up inside accept(), which returns only after it
    // has been answered.
    test::QueueMessageBoxAnswer(c.answer);
    dlg.accept();
    ASSERT_EQ(test::ShownBoxes().size(), 1);
    EXPECT_EQ(test::ShownBoxes()[0].text, "MINE.AVI already exists.\nDo you want to replace it?");
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
  }
  // Even after a Yes the old file is untouched: the dialog only settles the name and does not
  // delete or empty the file.
  EXPECT_EQ(test::ReadFile(existing), "keep");
}

TEST_F(CaptureDialogs, RecordDialogBrowseUsesTheSaveDialogSeam) {
  const QString chosen = JoinPath(WorkFolder(), "CHOSEN.AVI");
  ASSERT_TRUE(test::WriteFile(chosen, "old"));
  QList<SaveFileRequest> asked;
  // Captured by reference, so one handler serves both calls: while this is empty it stands for a
  // cancelled save dialog, and later for the chosen file.
  QString answer;
  SetSaveFileHandler([&](QWidget*, const SaveFileRequest& r) {
    asked << r;
    return answer;
  });
  CVideoRecordDlg dlg;
  const QString initial = dlg.fileEdit()->text();
  dlg.limitedRadio()->click();
  dlg.secondsEdit()->setText("42");
  dlg.Browse();  // cancelled
  EXPECT_EQ(dlg.fileEdit()->text(), initial);
  answer = chosen;
  dlg.Browse();
  ASSERT_EQ(asked.size(), 2);
  // The save dialog starts from the name in the edit field. The first, cancelled call must leave
  // that field as it was.
  EXPECT_EQ(asked[0].initialName, initial);
  EXPECT_EQ(asked[0].defaultSuffix, "AVI");
  EXPECT_TRUE(asked[0].overwritePrompt);
  EXPECT_TRUE(asked[0].filter.contains("*.AVI"));
  EXPECT_EQ(dlg.fileEdit()->text(), chosen);
  // Taking over the chosen name must not reset the other controls: the limit and the 42 seconds
  // were set before browsing.
  EXPECT_EQ(dlg.secondsEdit()->text(), "42");
  // The save dialog already asked about replacing it.
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(test::ShownBoxes().isEmpty());
  EXPECT_EQ(dlg.fileName(), chosen);
  EXPECT_EQ(dlg.seconds(), 42);
}

// Size rows 0, 1 and 2 are 160 x 120, 320 x 240 and 640 x 480; colour rows 0 and 1 are I420 and
// BGR. A format outside the table gives -1.
TEST(StreamFormatRules, RowsAndApplyTable) {
  const StreamFormat i420{"I420", 320, 240, 30.0};
  const StreamFormat bgr{"BGR", 640, 480, 15.0};
  const StreamFormat cif{"I420", 352, 288, 30.0};
  const StreamFormat yuy2{"YUY2", 640, 480, 30.0};
  EXPECT_EQ(SizeRowOf(i420), 1);
  EXPECT_EQ(ColourRowOf(i420), 0);
  EXPECT_EQ(SizeRowOf(bgr), 2);
  EXPECT_EQ(ColourRowOf(bgr), 1);
  EXPECT_EQ(SizeRowOf(cif), -1);
  EXPECT_EQ(ColourRowOf(yuy2), -1);
  // Width and height must both match: one line too many, or the two swapped, is no row.
  EXPECT_EQ(SizeRowOf(StreamFormat{"I420", 160, 121, 0}), -1);
  EXPECT_EQ(SizeRowOf(StreamFormat{"I420", 120, 160, 0}), -1);
  // The row the page opens with: its own, or I420 for a colour space the table lacks (a blank list,
  // -1, or the nearest-looking "RGB 24" would both be wrong here).
  struct Shown {
    const char* colourSpace;
    int row;
  };
  for (const Shown& c : {Shown{"I420", 0}, Shown{"BGR", 1}, Shown{"YUY2", 0}, Shown{"MJPG", 0}, Shown{"", 0}})
    EXPECT_EQ(ShownColourRowOf(StreamFormat{c.colourSpace, 640, 480, 30.0}), c.row) << c.colourSpace;

  // A row of -1 leaves that part of the format alone. For example, 352 x 288 I420 with colour row
  // 1 and size row -1 becomes BGR at 352 x 288. The frame rate is carried over in every case.
  struct Case {
    StreamFormat in;
    int colour, size;
    StreamFormat out;
  };
  const Case cases[] = {
      {i420, 1, 2, {"BGR", 640, 480, 30.0}},
      {bgr, 0, 0, {"I420", 160, 120, 15.0}},
      {cif, 1, -1, {"BGR", 352, 288, 30.0}},
      {yuy2, -1, 1, {"YUY2", 320, 240, 30.0}},
      {yuy2, -1, -1, yuy2},
  };
  for (const Case& c : cases) {
    const StreamFormat got = ApplyFormatRows(c.in, c.colour, c.size);
    EXPECT_EQ(got, c.out) << c.in.colourSpace.toStdString() << " " << c.colour << " " << c.size;
  }
}

// Each case opens the sheet on a current format, checks what is selected, picks rows as a user
// would and confirms. Without a current format both lists are disabled and OK applies nothing.
TEST_F(CaptureDialogs, FormatPageSelectionAndOk) {
  struct Case {
    std::optional<StreamFormat> current;
    int shownColour, shownSize;
    bool enabled;
    int pickColour, pickSize;  // -2 = leave as shown
    std::optional<StreamFormat> applied;
  };
  const StreamFormat cif{"BGR", 352, 288, 25.0};
  const StreamFormat yuy2{"YUY2", 640, 480, 30.0};
  const Case cases[] = {
      {cif, 1, -1, true, -2, -2, cif},
      {cif, 1, -1, true, 0, -2, StreamFormat{"I420", 352, 288, 25.0}},
      // A YUY2 camera (no row of its own): I420 is shown selected, and confirming switches to it,
      // with or without a new size. A page that opens blank keeps YUY2 and fails both.
      {yuy2, 0, 2, true, -2, 0, StreamFormat{"I420", 160, 120, 30.0}},
      {yuy2, 0, 2, true, -2, -2, StreamFormat{"I420", 640, 480, 30.0}},
      {yuy2, 0, 2, true, 1, -2, StreamFormat{"BGR", 640, 480, 30.0}},
      {StreamFormat{"MJPG", 320, 240, 15.0}, 0, 1, true, 1, -2, StreamFormat{"BGR", 320, 240, 15.0}},
      {std::nullopt, -1, -1, false, -2, -2, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<StreamFormat> applied;
    int applies = 0;
    StreamFormatAccess access;
    access.current = [&] { return c.current; };
    access.apply = [&](const StreamFormat& f) {
      applied = f;
      ++applies;
    };
    CMyPropSheet sheet(access);
    CStreamFormatPage* page = sheet.formatPage();
    EXPECT_EQ(page->colourList()->count(), 2);
    EXPECT_EQ(page->colourList()->itemText(1), "RGB 24");
    EXPECT_EQ(page->sizeList()->count(), 3);
    EXPECT_EQ(page->sizeList()->itemText(0), "160 x 120");
    EXPECT_EQ(page->colourList()->currentIndex(), c.shownColour);
    EXPECT_EQ(page->sizeList()->currentIndex(), c.shownSize);
    EXPECT_EQ(page->colourList()->isEnabled(), c.enabled);
    EXPECT_EQ(page->sizeList()->isEnabled(), c.enabled);
    EXPECT_FALSE(page->modified());
    if (c.pickColour != -2) page->colourList()->setCurrentIndex(c.pickColour);
    if (c.pickSize != -2) page->sizeList()->setCurrentIndex(c.pickSize);
    // Only a pick made after opening counts as a change; the selection the page makes for itself,
    // such as I420 for a YUY2 camera, does not.
    EXPECT_EQ(page->modified(), c.pickColour != -2 || c.pickSize != -2);
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // OK applies exactly once whenever there is a current format, even if nothing was picked: the
    // first case gets its own 352 x 288 format back unchanged.
    EXPECT_EQ(applies, c.applied ? 1 : 0);
    EXPECT_EQ(applied, c.applied);
  }
}

TEST_F(CaptureDialogs, SheetsHaveOkAndCancelOnly) {
  // Neither callback is set in this access, so the page also has to open without a format source
  // behind it.
  CMyPropSheet format(StreamFormatAccess{});
  CSettings settings;
  // The casts give both pointers the one type that the braced list needs.
  for (CPropertySheet* sheet : {static_cast<CPropertySheet*>(&format), static_cast<CPropertySheet*>(&settings)}) {
    QStringList buttons;
    // Buttons inside the page belong to its content and are left out; what remains are the sheet's
    // own.
    for (auto* b : sheet->findChildren<QPushButton*>())
      if (!sheet->page()->isAncestorOf(b)) buttons << b->text();
    // Sorted so that the order in which the buttons were created does not matter.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Cancel", "OK"}));
    EXPECT_EQ(sheet->findChild<QTabWidget*>()->count(), 1);
  }
  EXPECT_EQ(format.windowTitle(), "Video Format");
  EXPECT_EQ(format.findChild<QTabWidget*>()->tabText(0), "Video Stream Setting");
  EXPECT_EQ(settings.windowTitle(), "Setting Dialog");
  EXPECT_EQ(settings.findChild<QTabWidget*>()->tabText(0), "Flicker Setting");
}

// The camera's vendor-command library with a fake bus behind it.
struct FakeBus {
  // Handed back by each Send; 0 stands for success. It may be changed after the transport has been
  // installed.
  int sendResult = 0;
  bool present = true;
  std::vector<usbcam::Transfer> sent;
};
// The library takes ownership of the transport, so the test could not look into it afterwards.
// Both therefore share the FakeBus, through which the test sets results and reads what was sent.
class FakeTransport final : public usbcam::Transport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeBus> bus) : bus_(std::move(bus)) {}
  int Probe(uint16_t, uint16_t, uint8_t*) override { return bus_->present ? 0 : USBCAM_ERROR_NO_DEVICE; }
  int Send(const usbcam::Transfer& t) override {
    // Recorded before the result is returned, so a transfer that fails is in the list too.
    bus_->sent.push_back(t);
    return bus_->sendResult;
  }

 private:
  std::shared_ptr<FakeBus> bus_;
};

// Puts the fake transport in place before a test builds its sheet and removes it before the base
// fixture cleans up.
class FlickerPage : public CaptureDialogs {
 protected:
  void SetUp() override {
    CaptureDialogs::SetUp();
    usbcam::SetTransportForTesting(std::make_unique<FakeTransport>(bus_));
  }
  void TearDown() override {
    usbcam::SetTransportForTesting(nullptr);
    CaptureDialogs::TearDown();
  }
  std::shared_ptr<FakeBus> bus_ = std::make_shared<FakeBus>();
};

TEST_F(FlickerPage, UncheckedSendsNothing) {
  CSettings sheet;
  EXPECT_FALSE(sheet.flickerPage()->checkBox()->isChecked());
  sheet.accept();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_FALSE(sheet.flickerPage()->commandSent());
  EXPECT_TRUE(bus_->sent.empty());
}

TEST_F(FlickerPage, CheckedSendsAndWaitsWithoutBlocking) {
  // The library reads its settings from USB_CAM.INI beside the executable.
  ASSERT_TRUE(test::WriteFile(program_.file("USB_CAM.INI"), "[DEVICE]\nVID=1234\nPID=5678\n"));
  // Built only after USB_CAM.INI is written, because the page loads that file while it is being
  // made.
  CSettings sheet;
  CFlik* page = sheet.flickerPage();
  // Short enough not to hold up the test, long enough for the checks made while the sheet is still
  // waiting.
  page->SetWaitMs(300);
  page->checkBox()->setChecked(true);
  sheet.show();
  sheet.accept();
  // The command goes out within accept() itself, before the wait begins, so no event loop has to
  // run first.
  ASSERT_EQ(bus_->sent.size(), 1u);
  EXPECT_EQ(bus_->sent[0].request, 116);
  EXPECT_EQ(bus_->sent[0].value, 2);
  EXPECT_EQ(bus_->sent[0].index, 0);
  // The digits in the file are hexadecimal: VID=1234 is 0x1234, not decimal 1234.
  EXPECT_EQ(bus_->sent[0].vendorId, 0x1234);
  EXPECT_TRUE(page->commandSent());
  // Still open, the text shown, nothing to press, while the event loop keeps running.
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(page->waitText()->text(), "Please Wait a Moment...");
  EXPECT_FALSE(sheet.okButton()->isEnabled());
  EXPECT_FALSE(sheet.cancelButton()->isEnabled());
  // During the wait, closing by reject() has to be ignored as well; disabling the Cancel button
  // alone would not stop it.
  sheet.reject();
  EXPECT_TRUE(sheet.isVisible());
  // The loop normally ends when the sheet closes itself after 300 ms; the deadline only keeps a
  // sheet that stays open from hanging the test.
  QDeadlineTimer deadline(30000);
  while (sheet.isVisible() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(bus_->sent.size(), 1u);
}

// A failed command does not keep the sheet open: it closes as accepted after one box, with no wait
// and no waiting text.
TEST_F(FlickerPage, FailedCommandIsReportedAndNotCounted) {
  bus_->sendResult = USBCAM_ERROR_PIPE;
  CSettings sheet;
  sheet.flickerPage()->checkBox()->setChecked(true);
  sheet.accept();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_FALSE(sheet.flickerPage()->commandSent());
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_TRUE(test::ShownBoxes()[0].text.startsWith("Cannot send the flicker setting to the camera"));
  EXPECT_TRUE(sheet.flickerPage()->waitText()->text().isEmpty());
}

TEST_F(CaptureDialogs, DialogTextsInEnglishAndGerman) {
  struct Case {
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {"Video Record", "Videoaufnahme"},
      {"Saved AVI File Name", "AVI-Datei speichern unter"},
      {"Frame Rate:", "Bildrate:"},
      {"Maximum Recording Time", "Höchste Aufnahmedauer"},
      {"Not limited", "Unbegrenzt"},
      {"Limited to", "Begrenzt auf"},
      {"seconds", "Sekunden"},
      {"Start to Record", "Aufnahme starten"},
      {"Cancel", "Abbrechen"},
      {"Video Format", "Videoformat"},
      {"Video Stream Setting", "Videostream"},
      {"Color Space / Compression:", "Farbraum / Komprimierung:"},
      {"Output Size:", "Ausgabegröße:"},
      {"Setting Dialog", "Einstellungen"},
      {"Flicker Setting", "Flimmern"},
      {"Flicker options", "Flimmerunterdrückung"},
      {"Cancel Flicker", "Netzflimmern unterdrücken"},
  };
  // English has to come first, since the German table stays loaded for the rest of the test. The
  // dialogs are built anew in each round because they take their texts when they are made.
  for (bool german : {false, true}) {
    if (german) UseGermanTable();
    CVideoRecordDlg record;
    CMyPropSheet format(StreamFormatAccess{});
    CSettings settings;
    QStringList shown = VisibleTexts(&record) + VisibleTexts(&format) + VisibleTexts(&settings);
    // Tab titles are not texts of labels, buttons or group boxes, so they are added by hand.
    shown << format.findChild<QTabWidget*>()->tabText(0) << settings.findChild<QTabWidget*>()->tabText(0);
    for (const Case& c : cases) {
      const QString want = QString::fromUtf8(german ? c.german : c.english);
      EXPECT_TRUE(shown.contains(want)) << want.toStdString();
    }
  }
  // Texts shown while the dialogs run, read from the dialogs themselves (still German). Reading the
  // table alone passed with every translation call removed from the dialogs; a dialog that shows
  // its English source text fails here.
  test::ClearShownBoxes();
  {
    CVideoRecordDlg record;
    const QString taken = JoinPath(WorkFolder(), "TAKEN.AVI");
    ASSERT_TRUE(test::WriteFile(taken, "x"));
    QString saveTitle;
    SetSaveFileHandler([&](QWidget*, const SaveFileRequest& request) {
      saveTitle = request.title;
      return QString();
    });
    record.Browse();
    EXPECT_EQ(saveTitle, "Speichern unter");
    // Each answer below keeps the dialog open with one box.
    record.fileEdit()->clear();
    // The four refusals raise one box each, in the order checked at the end: no file name, 0 out
    // of range, \"zehn\" not a number, and the existing file. Each step first repairs what the
    // previous one was refused for.
    record.accept();
    record.fileEdit()->setText(JoinPath(WorkFolder(), "NEW.AVI"));
    record.limitedRadio()->click();
    record.secondsEdit()->setText("0");
    record.accept();
    record.secondsEdit()->setText("zehn");
    record.accept();
    record.secondsEdit()->setText("15");
    record.fileEdit()->setText(taken);
    test::QueueMessageBoxAnswer(MsgResult::No);
    record.accept();
    EXPECT_NE(record.result(), QDialog::Accepted);
  }
  auto bus = std::make_shared<FakeBus>();
  usbcam::SetTransportForTesting(std::make_unique<FakeTransport>(bus));
  {
    CSettings settings;
    // A wait this long cannot run out before the text is read; the sheet is simply destroyed while
    // still waiting.
    settings.flickerPage()->SetWaitMs(60000);
    settings.flickerPage()->checkBox()->setChecked(true);
    settings.accept();
    EXPECT_EQ(settings.flickerPage()->waitText()->text(), "Bitte einen Moment warten ...");
  }
  // The installed transport shares this bus, so the next command fails without a new transport.
  bus->sendResult = USBCAM_ERROR_PIPE;
  {
    CSettings settings;
    settings.flickerPage()->checkBox()->setChecked(true);
    settings.accept();
  }
  // Removed before the size check below, which leaves the test at once if it fails.
  usbcam::SetTransportForTesting(nullptr);
  QStringList boxes;
  for (const test::ShownBox& box : test::ShownBoxes()) boxes << box.text;
  // Four boxes come from the record dialog and one from the failed flicker command; the successful
  // command before it raises none.
  ASSERT_EQ(boxes.size(), 5) << boxes.join(" | ").toStdString();
  EXPECT_EQ(boxes[0], "Es ist kein Dateiname angegeben!");
  EXPECT_EQ(boxes[1], "Bitte geben Sie eine ganze Zahl zwischen 1 und 1200 ein.");
  EXPECT_EQ(boxes[2], "Bitte geben Sie eine ganze Zahl ein.");
  EXPECT_EQ(boxes[3], QString::fromUtf8("TAKEN.AVI ist bereits vorhanden.\nMöchten Sie die Datei ersetzen?"));
  EXPECT_TRUE(boxes[4].startsWith("Die Flimmereinstellung kann nicht an die Kamera gesendet werden (")) << boxes[4].toStdString();
}

}  // namespace
}  // namespace tarsel
