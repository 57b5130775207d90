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
