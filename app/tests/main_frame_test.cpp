#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMoveEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/support/qt_picture_loader.h"
#include "app/main_frame.h"
#include "app/tarsel_app.h"
#include "platform/device_events.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/window_hints.h"
#include "skin/skin_bitmap.h"
#include "skin/skin_caption.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// A view that sizes itself in its initial update and records the commands offered to it.
class SizedView : public CSkinView {
 public:
  SizedView(QWidget* parent, QSize size, QList<int>* log) : CSkinView(parent), m_size(size), m_log(log) {}
  void OnInitialUpdate() override { resize(m_size); }
  bool OnCommand(int id) override {
    if (m_log) m_log->append(id);
    return id == 1102;  // the only command these views handle themselves
  }

 private:
  QSize m_size;
  QList<int>* m_log;
};

// Every position the frame is moved to, in order.
class MoveRecorder : public QObject {
 public:
  explicit MoveRecorder(QWidget& w) : m_widget(w) { w.installEventFilter(this); }
  ~MoveRecorder() override { m_widget.removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Move) seen.append(static_cast<QMoveEvent*>(e)->pos());
    return false;
  }
  std::string Describe() const {
    QStringList parts;
    for (const QPoint& p : seen) parts << QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
    return parts.join(' ').toStdString();
  }
  QList<QPoint> seen;

 private:
  QWidget& m_widget;
};

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallQtPictureLoader();
    RegisterViewClass("CDscView", [this](QWidget* p) { return new SizedView(p, {300, 200}, &viewCommands); });
    RegisterViewClass("CLiveView", [this](QWidget* p) { return new SizedView(p, {320, 240}, &viewCommands); });
    // Masks with a white right half and a white top-left corner.
    QImage dsc(300, 200, QImage::Format_RGB32);
    dsc.fill(Qt::black);
    dsc.setPixelColor(0, 0, Qt::white);
    dsc.save(folder.file("dscmask.bmp"), "BMP");
    QImage live(320, 240, QImage::Format_RGB32);
    live.fill(Qt::black);
    live.save(folder.file("livemask.bmp"), "BMP");
    test::ClearShownBoxes();
  }
  void TearDown() override {
    UnregisterViewClass("CDscView");
    UnregisterViewClass("CLiveView");
    SetPictureLoader({});
    SetApplicationCaption(QString());
    SetDeviceEventRegistrationFailsForTesting(false);
  }
  void WriteProfile(const QString& text) { test::WriteFile(ProfileFilePath(), text.toUtf8()); }

  test::ScopedProgramFolder folder;
  QList<int> viewCommands;
};

TEST_F(MainFrameTest, CreationShowsTheDscViewAndTakesTheTitle) {
  WriteProfile("[PROGRAM]\nTitle=Camera Album\n[DSC_VIEW]\nMask=dscmask.bmp\n");
  CMainFrame frame;
  ASSERT_TRUE(frame.LoadFrame());
  ASSERT_NE(frame.currentView(), nullptr);
  EXPECT_EQ(frame.currentView()->ViewClassName(), "CDscView");
  EXPECT_EQ(frame.currentView()->size(), QSize(300, 200));  // initial update ran
  EXPECT_EQ(frame.logic().mode(), FrameMode::Dsc);
  EXPECT_EQ(frame.windowTitle(), "Camera Album");
  EXPECT_EQ(ApplicationCaption(), "Camera Album");
  EXPECT_TRUE(frame.windowFlags() & Qt::FramelessWindowHint);

  PlaceFrame(frame);
  EXPECT_EQ(frame.size(), QSize(300, 200));
  EXPECT_FALSE(frame.mask().isEmpty());
  EXPECT_FALSE(frame.mask().contains(QPoint(0, 0)));  // the white corner is cut away
  EXPECT_TRUE(frame.mask().contains(QPoint(1, 0)));
}

// Each view gets its mode caption from its own section, in the language of the table.
TEST_F(MainFrameTest, EachViewShowsItsTranslatedModeCaption) {
  WriteProfile("[DSC_VIEW]\nCaption=Camera disk and album\nCaptionRect=10,20,200,18\n"
               "[LIVE_VIEW]\nCaption=Live camera\nCaptionRect=12,22,150,18\n");
  test::WriteFile(folder.file("translate.txt"), "\"Live camera\" = \"Live-Kamera\"\n");
  ResetTranslationTableForTesting();
  CMainFrame frame;
  ASSERT_TRUE(frame.LoadFrame());
  auto captionOf = [&]() -> CSkinCaptionLabel* {
    const auto labels = frame.currentView()->findChildren<CSkinCaptionLabel*>();
    return labels.size() == 1 ? labels.first() : nullptr;
  };
  ASSERT_NE(captionOf(), nullptr);
  EXPECT_EQ(captionOf()->caption().Shown(), "Camera disk and album");
  EXPECT_EQ(captionOf()->geometry(), QRect(10, 20, 200, 18));
  ASSERT_TRUE(frame.ShowViewClass("CLiveView"));
  ASSERT_NE(captionOf(), nullptr);
  EXPECT_EQ(captionOf()->caption().Shown(), "Live-Kamera");
  EXPECT_EQ(captionOf()->geometry(), QRect(12, 22, 150, 18));
  ResetTranslationTableForTesting();
}

TEST_F(MainFrameTest, BadOrMissingMasksLeaveTheShapeAlone) {
  test::WriteFile(folder.file("broken.bmp"), "BM broken");
  QImage white(300, 200, QImage::Format_RGB32);
  white.fill(Qt::white);
  white.save(folder.file("white.bmp"), "BMP");
  WriteProfile("[A]\nMask=missing.bmp\n[B]\nMask=broken.bmp\n[C]\nMask=\n[D]\nMask=white.bmp\n");
  CMainFrame frame;
  ASSERT_TRUE(frame.LoadFrame());
  for (const char* section : {"A", "B", "C"}) {
    EXPECT_FALSE(frame.ApplyMask(section)) << section;
    EXPECT_TRUE(frame.mask().isEmpty()) << section;
  }
  // An all-white mask leaves nothing of the window.
  EXPECT_TRUE(frame.ApplyMask("D"));
  EXPECT_FALSE(frame.mask().isEmpty());
  EXPECT_TRUE((frame.mask() & QRegion(frame.rect())).isEmpty());
}

TEST_F(MainFrameTest, NoDscViewMeansNoFrame) {
  UnregisterViewClass("CDscView");
  CMainFrame frame;
  EXPECT_FALSE(frame.LoadFrame());
  EXPECT_EQ(frame.currentView(), nullptr);
}

TEST_F(MainFrameTest, FailedRegistrationIsReportedAndTheFrameWorksOn) {
  SetDeviceEventRegistrationFailsForTesting(true);
  CMainFrame frame;
  ASSERT_TRUE(frame.LoadFrame());
  ASSERT_EQ(test::ShownBoxes().size(), 1);
  EXPECT_EQ(test::ShownBoxes()[0].text, "Cannot register device notification");
  EXPECT_NE(frame.currentView(), nullptr);
}

TEST_F(MainFrameTest, SwitchingViews) {
  WriteProfile("[DSC_VIEW]\nMask=dscmask.bmp\n[LIVE_VIEW]\nMask=\n");
  CMainFrame frame;
  ASSERT_TRUE(frame.LoadFrame());
  PlaceFrame(frame);
  frame.show();
  const QRegion dscShape = frame.mask();
  CSkinView* dscView = frame.currentView();

  // The class already shown is kept, with its size and outline.
  EXPECT_TRUE(frame.ShowViewClass("CDscView"));
  EXPECT_EQ(frame.currentView(), dscView);
  EXPECT_EQ(frame.size(), QSize(300, 200));

  // Live view without a mask of its own keeps the DSC outline; a minimised frame comes back.
  frame.showMinimized();
  const QPoint topLeft = frame.pos();
  MoveRecorder moves(frame);
  ASSERT_TRUE(frame.SwitchToLiveView());
  EXPECT_FALSE(frame.isMinimized());
  EXPECT_EQ(frame.currentView()->ViewClassName(), "CLiveView");
  // The old view is gone once the loop gets control back.
  QPointer<CSkinView> old = dscView;
  EXPECT_FALSE(old->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
  EXPECT_EQ(frame.size(), QSize(320, 240));
  EXPECT_EQ(frame.mask(), dscShape);
  // The live view's nudge: 3 pixels right and 2 up, then straight back.
  EXPECT_TRUE(moves.seen.contains(topLeft + QPoint(3, -2))) << moves.Describe();
  EXPECT_EQ(frame.pos(), topLeft);
  EXPECT_EQ(moves.seen.value(moves.seen.size() - 1, QPoint(-1, -1)), topLeft) << moves.Describe();

  // Back in DSC mode there is no nudge.
  moves.seen.clear();
  ASSERT_TRUE(frame.SwitchToDscView());
  EXPECT_FALSE(moves.seen.contains(frame.pos() + QPoint(3, -2))) << moves.Describe();
  ASSERT_TRUE(frame.SwitchToLiveView());

  // Unknown class: the frame stays without a view and posts nothing.
  EXPECT_FALSE(frame.ShowViewClass("CNoSuchView"));
  EXPECT_EQ(frame.currentView(), nullptr);
  PostCommand(&frame, 1031);
  QCoreApplication::sendPostedEvents(&frame);
  EXPECT_TRUE(frame.SwitchToDscView());
  EXPECT_EQ(frame.logic().mode(), FrameMode::Dsc);
  EXPECT_EQ(frame.size(), QSize(300, 200));
}

// The user cannot resize the frame: its minimum and maximum are its view's size, in both modes.
TEST_F(MainFrameTest, TheFrameSizeIsFixedToItsView) {
  CMainFrame frame;
  ASSERT_TRUE(frame.LoadFrame());
  PlaceFrame(frame);
  frame.show();
  EXPECT_EQ(frame.minimumSize(), QSize(300, 200));
  EXPECT_EQ(frame.maximumSize(), QSize(300, 200));
  frame.resize(500, 400);
  EXPECT_EQ(frame.size(), QSize(300, 200));
  ASSERT_TRUE(frame.SwitchToLiveView());
  EXPECT_EQ(frame.minimumSize(), QSize(320, 240));
  EXPECT_EQ(frame.maximumSize(), QSize(320, 240));
}

TEST(FrameHints, MoveMinimiseAndCloseOnly) {
  const MotifWmHints h = FixedFrameMotifHints();
  EXPECT_EQ(h.flags, kMwmHintsFunctions | kMwmHintsDecorations);
  // Listed functions are the allowed ones (without the "all" bit, which would invert the list).
  EXPECT_EQ(h.functions, kMwmFuncMove | kMwmFuncMinimize | kMwmFuncClose);
  EXPECT_EQ(h.decorations, 0u);
  EXPECT_FALSE(ApplyFixedFrameHints(nullptr));
}

// Once the frame is closed its 500 ms tick stops, though the object lives on.
TEST_F(MainFrameTest, TheTickStopsWhenTheFrameCloses) {
  int ticks = 0;
  FrameQueries q;
  q.isPcCameraPresent = [&] {
    ++ticks;
    return false;
  };
  CMainFrame frame(q);
  ASSERT_TRUE(frame.LoadFrame());
  frame.show();
  QElapsedTimer t;
  t.start();
  while (ticks == 0 && t.elapsed() < 20000) QTest::qWait(20);
  ASSERT_GT(ticks, 0);
  frame.close();
  ticks = 0;
  QTest::qWait(1600);  // more than three periods
  EXPECT_EQ(ticks, 0);
}

// A view whose command asks a question in a real message box, and what it finds when the box returns.
class AskingView : public CSkinView {
 public:
  using CSkinView::CSkinView;
  bool OnCommand(int id) override {
    if (id != 1102) return false;
    answer = ShowMessageBox(this, QStringLiteral("Delete the selected pictures?"), QString(), MsgButtons::YesNo);
    // Members used after the box's loop: a view deleted meanwhile fails here under the sanitizer.
    answered = true;
    shownAfterwards = isVisible();
    return true;
  }
  void OnRetire() override { ++retired; }

  MsgResult answer = MsgResult::Yes;
  bool answered = false;
  bool shownAfterwards = true;
  int retired = 0;
};

// The camera turns into a webcam while a box of the album view is open: the tick that runs inside the
// box's loop switches views, yet the album view lives until the code below its box has returned.
TEST_F(MainFrameTest, AViewTakenDownUnderItsOwnBoxOutlivesTheBox) {
  SetMessageBoxHandler({});
  struct Restore {
    ~Restore() { test::InstallMessageBoxRecorder(); }
  } restore;
  RegisterViewClass("CDscView", [](QWidget* p) { return new AskingView(p); });
  bool cameraPlugged = false;
  FrameQueries q;
  q.isPcCameraPresent = [&] { return cameraPlugged; };
  CMainFrame frame(q);
  ASSERT_TRUE(frame.LoadFrame());
  frame.show();
  QPointer<AskingView> asking = dynamic_cast<AskingView*>(frame.currentView());
  ASSERT_TRUE(asking);

  bool boxWasOpen = false;
  QTimer::singleShot(0, [&] {
    boxWasOpen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
    cameraPlugged = true;
  });
  QTimer rescue;  // answers Yes if the box were left open, so a fault fails instead of hanging
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(QMessageBox::Yes);
  });
  rescue.start(15000);
  SendCommand(asking, 1102);

  EXPECT_TRUE(boxWasOpen);
  ASSERT_FALSE(asking.isNull());
  EXPECT_TRUE(asking->answered);
  EXPECT_EQ(asking->answer, MsgResult::No);  // the switch closed the box with the safe answer
  EXPECT_FALSE(asking->shownAfterwards);
  EXPECT_EQ(asking->retired, 1);
  ASSERT_TRUE(frame.currentView());
  EXPECT_EQ(frame.currentView()->ViewClassName(), "CLiveView");
  EXPECT_EQ(frame.logic().mode(), FrameMode::Live);

  // Back in the outermost loop, a tick deletes it.
  QElapsedTimer t;
  t.start();
  while (asking && t.elapsed() < 20000) QTest::qWait(20);
  EXPECT_TRUE(asking.isNull());
}

TEST_F(MainFrameTest, WithoutALiveViewTheFrameStaysInDscMode) {
  UnregisterViewClass("CLiveView");
  FrameQueries q;
  q.isPcCameraPresent = [] { return true; };
  CMainFrame frame(q);
  ASSERT_TRUE(frame.LoadFrame());
  CSkinView* view = frame.currentView();
  EXPECT_FALSE(frame.SwitchToLiveView());
  frame.logic().OnTick();
  EXPECT_EQ(frame.logic().mode(), FrameMode::Dsc);
  EXPECT_EQ(frame.currentView(), view);
}

TEST_F(MainFrameTest, TheTimerSwitchesToLiveWhenTheCameraAppears) {
  bool camera = false;
  FrameQueries q;
  q.isPcCameraPresent = [&] { return camera; };
  CMainFrame frame(q);
  ASSERT_TRUE(frame.LoadFrame());
  QTest::qWait(600);
  EXPECT_EQ(frame.logic().mode(), FrameMode::Dsc);
  camera = true;
  for (int i = 0; i < 40 && frame.logic().mode() != FrameMode::Live; ++i) QTest::qWait(50);
  EXPECT_EQ(frame.logic().mode(), FrameMode::Live);
  EXPECT_EQ(frame.currentView()->ViewClassName(), "CLiveView");
}

TEST_F(MainFrameTest, CommandsGoToTheViewFirst) {
  CMainFrame frame;
  ASSERT_TRUE(frame.LoadFrame());
  frame.show();
  PostCommand(&frame, 1102);  // the view's own
  PostCommand(&frame, 1030);  // the frame's
  QCoreApplication::sendPostedEvents(&frame);
  EXPECT_EQ(viewCommands, (QList<int>{1102, 1030}));
  EXPECT_TRUE(frame.logic().waitForDisk());
  EXPECT_TRUE(SendCommand(&frame, 1032));
  EXPECT_FALSE(SendCommand(&frame, 4242));

  PostCommand(&frame, 57665);
  QCoreApplication::sendPostedEvents(&frame);
  EXPECT_FALSE(frame.isVisible());
  EXPECT_EQ(frame.currentView(), nullptr);
  EXPECT_FALSE(frame.deviceEvents().isRegistered());
}

TEST_F(MainFrameTest, DeviceEventsReachTheLogic) {
  CMainFrame frame;
  ASSERT_TRUE(frame.LoadFrame());
  frame.deviceEvents().InjectAction("add");
  EXPECT_FALSE(frame.logic().waitForDisk());
  frame.deviceEvents().InjectAction("remove");
  EXPECT_TRUE(frame.logic().waitForDisk());
}


// A USB arrival or a changed mount table while the frame waits for the disk: the view hears of the
// disk before any tick could have come.
TEST_F(MainFrameTest, ADiskThatArrivesIsTakenUpWithoutWaitingForTheTick) {
  bool disk = false;
  FrameQueries q;
  q.isCameraDiskPresent = [&] { return disk; };
  CMainFrame frame(q);
  ASSERT_TRUE(frame.LoadFrame());
  for (const char* how : {"usb", "volume"}) {
    SCOPED_TRACE(how);
    disk = false;
    frame.deviceEvents().InjectAction("remove");
    ASSERT_TRUE(frame.logic().waitForDisk());
    disk = true;
    if (QByteArray(how) == "usb")
      frame.deviceEvents().InjectAction("add");
    else
      Q_EMIT frame.deviceEvents().mediaChanged();
    EXPECT_FALSE(frame.logic().waitForDisk());
  }
}

TEST(DeviceEvents, UdevActions) {
  EXPECT_EQ(DeviceEventsForAction("add"), (std::vector<unsigned>{0x8000, 0x0007}));
  EXPECT_EQ(DeviceEventsForAction("remove"), (std::vector<unsigned>{0x8004, 0x0007}));
  for (const char* other : {"bind", "unbind", "change", "move", ""}) EXPECT_TRUE(DeviceEventsForAction(other).empty());
  DeviceEventSource source;
  QSignalSpy spy(&source, &DeviceEventSource::deviceChange);
  source.InjectAction("remove");
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy[0][0].toUInt(), 0x8004u);
  EXPECT_EQ(spy[1][0].toUInt(), 0x0007u);
}

}  // namespace
}  // namespace tarsel
