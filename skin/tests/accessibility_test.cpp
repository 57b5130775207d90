#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include "platform/paths.h"
#include "platform/sound.h"
#include "skin/accessibility.h"
#include "skin/skin_button.h"
#include "skin/skin_label.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/support/qt_picture_loader.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

class RecordingView : public CSkinView {
 public:
  QList<int> commands;
  bool OnCommand(int id) override {
    commands.append(id);
    return true;
  }
};

class SkinAccessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallQtPictureLoader();
    SetSoundHandlerForTesting([](const QString&) {});
    ResetTranslationTableForTesting();
    QImage normal(40, 20, QImage::Format_RGB32);
    normal.fill(QColor(200, 30, 30));
    normal.save(folder.file("n.bmp"), "BMP");
    view.resize(300, 200);
  }
  void TearDown() override {
    SetSoundHandlerForTesting({});
    SetPictureLoader({});
    ResetTranslationTableForTesting();
  }
  // Adds a button at `at` with the tooltip `tip`; the profile gets one section per button.
  CSkinButton* AddButton(int id, QPoint at, const QString& tip) {
    profile += QStringLiteral("[B%1]\nLocation=%2,%3\nNormal=n.bmp\nToolTip=%4\n").arg(id).arg(at.x()).arg(at.y()).arg(tip);
    test::WriteFile(ProfileFilePath(), profile.toUtf8());
    auto* b = new CSkinButton();
    EXPECT_TRUE(AddSkinButton(&view, *b, id, QStringLiteral("B%1").arg(id)));
    return b;
  }
  void ShowActive() {
    view.show();
    QApplication::setActiveWindow(&view);
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QCoreApplication::processEvents();  // the deferred focus order
  }
  void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    QTest::keyClick(focus, Qt::Key(key), mods);
  }

  test::ScopedProgramFolder folder;
  RecordingView view;
  QString profile;
};

// The toolkit's default for a plain widget is an unnamed "client" with nothing to press: a screen
// reader would read nothing and could not press it.
TEST_F(SkinAccessibility, ButtonsAreNamedTranslatedPushButtonsThatCanBePressed) {
  test::WriteFile(folder.file("translate.txt"), "\"Record\" = \"Aufnehmen\"\n");
  CSkinButton* record = AddButton(1003, {10, 10}, "Record");
  CSkinButton* quiet = AddButton(1004, {60, 10}, "Snapshot");
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(record);
  ASSERT_TRUE(iface);
  EXPECT_EQ(iface->role(), QAccessible::Button);
  EXPECT_EQ(iface->text(QAccessible::Name), "Aufnehmen");
  EXPECT_EQ(AccessibleNameOf(quiet), "Snapshot");
  ASSERT_TRUE(iface->actionInterface());
  EXPECT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCoreApplication::sendPostedEvents(&view);
  EXPECT_EQ(view.commands, (QList<int>{1003}));

  // A disabled button offers no press, and pressing it anyway does nothing.
  record->setEnabled(false);
  EXPECT_FALSE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  EXPECT_TRUE(iface->state().disabled);
  iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCoreApplication::sendPostedEvents(&view);
  EXPECT_EQ(view.commands, (QList<int>{1003}));
}

TEST_F(SkinAccessibility, StatusLabelsAreNamedByTheirTextOrWhatTheyAreFor) {
  test::WriteFile(folder.file("translate.txt"), "\"Status\" = \"Zustand\"\n");
  auto* label = new CSkinLabel();
  label->Create(&view, 1200);
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
  ASSERT_TRUE(iface);
  EXPECT_EQ(iface->role(), QAccessible::StatusBar);
  EXPECT_EQ(iface->text(QAccessible::Name), "Zustand");  // empty: still found, by its purpose
  label->Announce("Recording");
  EXPECT_EQ(label->text(), "Recording");
  EXPECT_EQ(iface->text(QAccessible::Name), "Recording");
}

// Running figures (a recording's frame count, 30 times a second) must not sweep an announcement off
// the line before it is read: they wait for its hold, and the newest of them is shown afterwards.
TEST_F(SkinAccessibility, AnnouncementsHoldTheStatusLineForAWhile) {
  auto* label = new CSkinLabel();
  label->Create(&view, 1026);
  label->ShowStatus("3 frames");
  EXPECT_EQ(label->text(), "3 frames");  // nothing held: at once
  label->Announce("Recording started", 150);
  label->ShowStatus("4 frames");
  label->ShowStatus("5 frames");
  EXPECT_EQ(label->text(), "Recording started");
  EXPECT_EQ(label->LatestStatus(), "5 frames");
  ASSERT_TRUE(test::WaitFor([&] { return label->text() == "5 frames"; }, 3000));
  label->ShowStatus("6 frames");
  EXPECT_EQ(label->text(), "6 frames");
  // A second announcement within the first one's hold holds on from its own start.
  label->Announce("Snapshot", 150);
  QTest::qWait(100);
  label->Announce("Recording stopped", 300);
  label->ShowStatus("7 frames");
  QTest::qWait(120);  // the first hold is over, the second is not
  EXPECT_EQ(label->text(), "Recording stopped");
  ASSERT_TRUE(test::WaitFor([&] { return label->text() == "7 frames"; }, 3000));
}

// Tab follows the reading order of the screen, not the order in which the profile's buttons were
// made; Shift+Tab walks it back.
TEST_F(SkinAccessibility, TabAndShiftTabFollowTheScreenOrder) {
  CSkinButton* c = AddButton(3, {100, 10}, "C");
  CSkinButton* a = AddButton(1, {10, 10}, "A");
  CSkinButton* e = AddButton(5, {80, 58}, "E");
  CSkinButton* b = AddButton(2, {50, 12}, "B");  // level with A and C: the same row
  CSkinButton* d = AddButton(4, {10, 60}, "D");
  ShowActive();
  a->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), a);
  QList<QWidget*> seen{a};
  for (int i = 0; i < 4; ++i) {
    Press(Qt::Key_Tab);
    seen << QApplication::focusWidget();
  }
  EXPECT_EQ(seen, (QList<QWidget*>{a, b, c, d, e}));
  QList<QWidget*> back{e};
  for (int i = 0; i < 4; ++i) {
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    back << QApplication::focusWidget();
  }
  EXPECT_EQ(back, (QList<QWidget*>{e, d, c, b, a}));
  // A click does not take the focus from where it is.
  QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(QApplication::focusWidget(), a);
}

TEST_F(SkinAccessibility, SpaceAndEnterPressTheFocusedButton) {
  CSkinButton* button = AddButton(1101, {10, 10}, "Close");
  ShowActive();
  button->setFocus(Qt::TabFocusReason);
  QTest::keyPress(button, Qt::Key_Space);
  EXPECT_TRUE(button->isPushed());  // pushed while held, like the mouse
  QCoreApplication::sendPostedEvents(&view);
  EXPECT_TRUE(view.commands.isEmpty());
  QTest::keyRelease(button, Qt::Key_Space);
  EXPECT_FALSE(button->isPushed());
  QTest::keyClick(button, Qt::Key_Return);
  QTest::keyClick(button, Qt::Key_Enter);
  QTest::keyClick(button, Qt::Key_A);  // other keys press nothing
  QCoreApplication::sendPostedEvents(&view);
  EXPECT_EQ(view.commands, (QList<int>{1101, 1101, 1101}));
  // Space held while the focus leaves: no press on the release elsewhere.
  QTest::keyPress(button, Qt::Key_Space);
  view.setFocus();
  QTest::keyRelease(button, Qt::Key_Space);
  button->setEnabled(false);
  QTest::keyClick(button, Qt::Key_Return);
  QCoreApplication::sendPostedEvents(&view);
  EXPECT_EQ(view.commands.size(), 3);
}

// The skin draws the focus mark itself (a button that only draws its bitmap shows no focus at all):
// a dotted outline just inside the button, black and white so it shows on any bitmap.
TEST_F(SkinAccessibility, TheFocusedButtonShowsAFocusMark) {
  CSkinButton* button = AddButton(1101, {10, 10}, "Close");
  CSkinButton* other = AddButton(1102, {60, 10}, "Open");
  ShowActive();
  other->setFocus(Qt::TabFocusReason);
  const QImage plain = button->grab().toImage();
  button->setFocus(Qt::TabFocusReason);
  const QImage focused = button->grab().toImage();
  const QColor bitmap(200, 30, 30);
  int marked = 0;
  for (int x = 1; x < 38; ++x) {
    const QColor c = focused.pixelColor(x, 1);
    if (c == Qt::black || c == Qt::white) ++marked;
    EXPECT_EQ(plain.pixelColor(x, 1), bitmap) << x;
  }
  EXPECT_GE(marked, 30);
  EXPECT_EQ(focused.pixelColor(1, 1) == Qt::black || focused.pixelColor(1, 1) == Qt::white, true);
  EXPECT_EQ(focused.pixelColor(20, 10), bitmap);  // the inside stays the bitmap
  other->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(button->grab().toImage(), plain);
}

// Input controls have no text of their own: without this a screen reader meets "spin box", "slider",
// "edit" and nothing else. Names come from the translated dialog.
TEST_F(SkinAccessibility, DialogControlsAreNamedByWhatStandsBesideThem) {
  test::WriteFile(folder.file("translate.txt"),
                  "\"Interval:\" = \"Intervall:\"\n\"Frame Rate:\" = \"Bildrate:\"\n\"Limited to\" = \"Begrenzt auf\"\n"
                  "\"Up\" = \"Hoch\"\n");
  QDialog dialog;
  auto* grid = new QGridLayout(&dialog);
  auto* interval = new QSpinBox(&dialog);
  grid->addWidget(new QLabel("Interval:", &dialog), 0, 0);
  grid->addWidget(interval, 0, 1);
  auto* rateGroup = new QGroupBox("Frame Rate:", &dialog);
  auto* rateRow = new QHBoxLayout(rateGroup);
  auto* rate = new QSlider(Qt::Horizontal, rateGroup);
  rateRow->addWidget(new QLabel("1", rateGroup));  // a number names nothing
  rateRow->addWidget(rate);
  grid->addWidget(rateGroup, 1, 0, 1, 2);
  auto* limited = new QRadioButton("Limited to", &dialog);
  auto* seconds = new QLineEdit(&dialog);
  grid->addWidget(limited, 2, 0);
  grid->addWidget(seconds, 2, 1);
  auto* form = new QFormLayout();
  auto* size = new QComboBox(&dialog);
  form->addRow("Output Size:", size);
  grid->addLayout(form, 3, 0, 1, 2);
  auto* lone = new QComboBox(&dialog);
  lone->setToolTip("Colour space");
  grid->addWidget(lone, 4, 1);
  auto* named = new QSpinBox(&dialog);
  named->setAccessibleName("Kept");
  grid->addWidget(named, 5, 1);
  auto* up = new QToolButton(&dialog);  // arrows beside a number: no text of their own
  up->setArrowType(Qt::UpArrow);
  auto* down = new QToolButton(&dialog);
  down->setArrowType(Qt::DownArrow);
  auto* tipped = new QToolButton(&dialog);
  tipped->setToolTip("Browse");
  grid->addWidget(up, 6, 0);
  grid->addWidget(down, 6, 1);
  grid->addWidget(tipped, 7, 0);

  TranslateDialog(&dialog);
  EXPECT_EQ(AccessibleNameOf(interval), "Intervall:");
  EXPECT_EQ(AccessibleNameOf(rate), "Bildrate:");
  EXPECT_EQ(AccessibleNameOf(seconds), "Begrenzt auf");
  EXPECT_EQ(AccessibleNameOf(size), "Output Size:");
  EXPECT_EQ(AccessibleNameOf(lone), "Colour space");
  EXPECT_EQ(AccessibleNameOf(named), "Kept");
  EXPECT_EQ(AccessibleNameOf(up), "Hoch");
  EXPECT_EQ(AccessibleNameOf(down), "Down");
  EXPECT_EQ(AccessibleNameOf(tipped), "Browse");
  // The spin box's own editor is part of the spin box, not a control to name.
  for (QLineEdit* inner : interval->findChildren<QLineEdit*>()) EXPECT_TRUE(inner->accessibleName().isEmpty());
}

}  // namespace
}  // namespace tarsel
