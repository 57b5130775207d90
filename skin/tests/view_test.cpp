#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include "skin/view.h"

namespace tarsel {
namespace {

// A view that records the commands it sees and rules some of them.
class RecordingView : public CSkinView {
 public:
  using CSkinView::CSkinView;
  QList<int> seen;
  QList<int> handles;
  QHash<int, bool> rules;
  bool initialUpdated = false;

  bool OnCommand(int id) override {
    seen.append(id);
    return handles.contains(id);
  }
  void OnUpdateCommand(int id, CommandState& state) override {
    if (rules.contains(id)) state.Enable(rules.value(id));
  }
  void OnInitialUpdate() override { initialUpdated = true; }
};

TEST(CommandPlumbing, PostedCommandsArriveInOrderOnALaterTurn) {
  RecordingView view;
  PostCommand(&view, 1100);
  PostCommand(&view, 1102);
  PostCommand(nullptr, 5);  // ignored
  EXPECT_TRUE(view.seen.isEmpty());
  QCoreApplication::sendPostedEvents(&view);
  EXPECT_EQ(view.seen, (QList<int>{1100, 1102}));
}

TEST(CommandPlumbing, SendCommandReportsWhetherTheReceiverHandledIt) {
  RecordingView view;
  view.handles = {1101};
  EXPECT_TRUE(SendCommand(&view, 1101));
  EXPECT_FALSE(SendCommand(&view, 1011));
  QObject plain;
  EXPECT_FALSE(SendCommand(&plain, 1101));
  EXPECT_FALSE(SendCommand(nullptr, 1101));
}

TEST(CommandPlumbing, IdleUpdateAppliesOnlyRuledCommands) {
  RecordingView view;
  QPushButton ruledOff(&view), ruledOn(&view), unruled(&view), plain(&view);
  SetCommandId(&ruledOff, 1008);
  SetCommandId(&ruledOn, 1009);
  SetCommandId(&unruled, 1011);
  ruledOn.setEnabled(false);
  unruled.setEnabled(false);
  view.rules = {{1008, false}, {1009, true}};

  view.UpdateCommandControls();
  EXPECT_FALSE(ruledOff.isEnabled());
  EXPECT_TRUE(ruledOn.isEnabled());
  EXPECT_FALSE(unruled.isEnabled());  // no rule: left as it was
  EXPECT_TRUE(plain.isEnabled());     // not a command control
  EXPECT_EQ(CommandIdOf(&plain), 0);
  EXPECT_EQ(CommandIdOf(&ruledOn), 1009);
}

TEST(CommandPlumbing, EventLoopRunsTheUpdateWhenItGoesIdle) {
  RecordingView view;
  QPushButton button(&view);
  SetCommandId(&button, 1009);
  view.rules = {{1009, false}};
  // Nothing runs the update by hand: the loop must do it before it waits for the quit timer.
  QEventLoop loop;
  QTimer::singleShot(50, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_FALSE(button.isEnabled());
  view.rules = {{1009, true}};
  RunIdleUpdate();
  EXPECT_TRUE(button.isEnabled());
}

TEST(CommandPlumbing, FactoryCreatesRegisteredClassesByName) {
  RegisterViewClass("CTestView", [](QWidget* parent) { return new RecordingView(parent); });
  QWidget frame;
  std::unique_ptr<CSkinView> view(CreateViewOfClass("CTestView", &frame));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->ViewClassName(), "CTestView");
  EXPECT_EQ(view->parentWidget(), &frame);
  EXPECT_TRUE(IsViewClassRegistered("CTestView"));
  EXPECT_EQ(CreateViewOfClass("CNoSuchView", &frame), nullptr);
  UnregisterViewClass("CTestView");
  EXPECT_FALSE(IsViewClassRegistered("CTestView"));
  EXPECT_EQ(CreateViewOfClass("CTestView", &frame), nullptr);
}

TEST(CommandPlumbing, AboutHookReachesTheInstalledHandler) {
  QWidget parent;
  ShowAboutWindow(&parent);  // no handler yet: nothing happens
  QWidget* got = nullptr;
  SetAboutWindowHandler([&](QWidget* p) { got = p; });
  ShowAboutWindow(&parent);
  EXPECT_EQ(got, &parent);
  SetAboutWindowHandler({});
}

}  // namespace
}  // namespace tarsel
