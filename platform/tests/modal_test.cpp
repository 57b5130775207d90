#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "platform/message_box.h"
#include "platform/modal.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// Real message boxes for the length of a test (the shared test main answers them by default).
struct RealBoxes {
  RealBoxes() { SetMessageBoxHandler({}); }
  ~RealBoxes() { test::InstallMessageBoxRecorder(); }
};

// If `dialog` is ever left open, accepts it after a while: a wrong answer then fails the test
// instead of hanging it.
void AcceptIfStillOpen(QDialog* dialog, int ms = 5000) {
  QPointer<QDialog> guard = dialog;
  QTimer::singleShot(ms, [guard] {
    if (guard && guard->isVisible()) guard->done(QDialog::Accepted);
  });
}

TEST(ModalLoops, RetiringTheOwnerEndsItsDialogAndNothingElse) {
  QWidget owner, other;
  QDialog ownDialog(&owner), otherDialog(&other);
  AcceptIfStillOpen(&ownDialog);
  AcceptIfStillOpen(&otherDialog, 8000);

  int depthInOwn = -1, depthInOther = -1, otherResult = -1;
  bool otherStillOpen = false;
  QTimer::singleShot(0, [&] {
    depthInOwn = ModalDepth();
    // A second loop for another window on top of the first; the owner is retired from inside it.
    QTimer::singleShot(0, [&] {
      depthInOther = ModalDepth();
      RetireWidget(&owner);
      otherStillOpen = otherDialog.isVisible();
      otherDialog.done(QDialog::Accepted);
    });
    otherResult = ExecModal(otherDialog);
  });
  const int ownResult = ExecModal(ownDialog);

  EXPECT_EQ(depthInOwn, 1);
  EXPECT_EQ(depthInOther, 2);
  EXPECT_EQ(ModalDepth(), 0);
  EXPECT_TRUE(otherStillOpen);
  EXPECT_EQ(otherResult, QDialog::Accepted);
  EXPECT_EQ(ownResult, QDialog::Rejected);
  EXPECT_TRUE(IsRetired(&owner));
  EXPECT_TRUE(IsRetired(&ownDialog));  // across the window boundary
  EXPECT_FALSE(IsRetired(&other));
}

// Closing what belongs to a part of a window (a hidden child that parents its dialogs) ends the
// dialogs and boxes below that child, and leaves alone the owner's own dialogs and the owner, whose
// later dialogs still show. Wrong implementations this catches: a close that only looks at direct
// children of the owner (misses the box over the dialog), one that walks up instead of down (ends
// the window's other dialog), one that retires the owner (its next dialog answers without showing).
TEST(ModalLoops, ClosingOwnedDialogsEndsThoseBelowTheOwnerOnly) {
  RealBoxes real;
  QWidget window;
  QWidget part(&window);
  part.hide();
  QDialog partDialog(&part), windowDialog(&window);
  AcceptIfStillOpen(&partDialog);
  AcceptIfStillOpen(&windowDialog, 8000);

  bool windowDialogStillOpen = false;
  MsgResult boxAnswer = MsgResult::Yes;
  int partResult = -1;
  QTimer::singleShot(0, [&] {
    // The part's dialog, and a box over it, opened from inside the window's dialog.
    QTimer::singleShot(0, [&] {
      QTimer::singleShot(0, [&] {
        CloseOwnedDialogs(&part);
        windowDialogStillOpen = windowDialog.isVisible();
      });
      boxAnswer = ShowMessageBox(&partDialog, QStringLiteral("Replace?"), QString(), MsgButtons::YesNo);
    });
    partResult = ExecModal(partDialog);
    windowDialog.done(QDialog::Accepted);
  });
  EXPECT_EQ(ExecModal(windowDialog), QDialog::Accepted);
  EXPECT_TRUE(boxAnswer == MsgResult::No || boxAnswer == MsgResult::Cancel) << "nothing is confirmed";
  EXPECT_EQ(partResult, QDialog::Rejected);
  EXPECT_TRUE(windowDialogStillOpen);
  EXPECT_FALSE(IsRetired(&part));
  EXPECT_FALSE(IsRetired(&window));

  // The part can open dialogs again.
  QDialog later(&part);
  bool shown = false;
  QTimer::singleShot(0, [&] {
    shown = later.isVisible();
    later.done(QDialog::Accepted);
  });
  AcceptIfStillOpen(&later, 2000);
  EXPECT_EQ(ExecModal(later), QDialog::Accepted);
  EXPECT_TRUE(shown);
}

TEST(ModalLoops, DialogsOfARetiredWindowAnswerWithoutShowing) {
  RealBoxes real;
  QWidget owner;
  QWidget child(&owner);
  RetireWidget(&owner);

  QDialog dialog(&child);
  bool shown = false;
  QTimer look;  // scoped: with nothing shown, no loop runs it before the test ends
  look.setSingleShot(true);
  QObject::connect(&look, &QTimer::timeout, [&] { shown = dialog.isVisible(); });
  look.start(0);
  AcceptIfStillOpen(&dialog, 2000);
  EXPECT_EQ(ExecModal(dialog), QDialog::Rejected);
  EXPECT_FALSE(shown);

  // A box that did show would be answered with its first button by the timer below.
  const struct {
    MsgButtons buttons;
    MsgResult expected;
  } cases[] = {
      {MsgButtons::Ok, MsgResult::Ok},
      {MsgButtons::OkCancel, MsgResult::Cancel},
      {MsgButtons::YesNo, MsgResult::No},
      {MsgButtons::YesNoCancel, MsgResult::Cancel},
  };
  for (const auto& c : cases) {
    QTimer answer;  // goes with the iteration, so it never answers a later box
    answer.setSingleShot(true);
    QObject::connect(&answer, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        box->done(box->standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok);
    });
    answer.start(2000);
    EXPECT_EQ(ShowMessageBox(&child, QStringLiteral("Delete?"), QString(), c.buttons), c.expected)
        << static_cast<int>(c.buttons);
  }
}

}  // namespace
}  // namespace tarsel
