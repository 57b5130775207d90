#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <functional>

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

// The update looks the controls and their ids up once and keeps them; each case changes the controls
// after a first update, then turns the rules off, and checks what the next update did. Caught: a
// lookup kept for good (a stale id, a missed control, a dead one reached) or one that still reaches a
// control moved to another view.
TEST(CommandPlumbing, IdleUpdateSeesControlsChangedSinceTheLastOne) {
  const struct {
    const char* name;
    std::function<void(RecordingView& view, RecordingView& other, QPushButton*& button)> change;
    bool expectEnabled;  // `button` after the second update
  } cases[] = {
      // 1011 has no rule: the button is left as it is.
      {"an id changed", [](RecordingView&, RecordingView&, QPushButton*& b) { SetCommandId(b, 1011); }, true},
      {"a control added",
       [](RecordingView& view, RecordingView&, QPushButton*& b) {
         b = new QPushButton(&view);
         SetCommandId(b, 1009);
       },
       false},
      {"a control added inside a child",
       [](RecordingView& view, RecordingView&, QPushButton*& b) {
         auto* box = new QWidget(&view);
         b = new QPushButton(box);
         SetCommandId(b, 1009);
       },
       false},
      {"the control deleted",
       [](RecordingView&, RecordingView&, QPushButton*& b) {
         delete b;
         b = nullptr;
       },
       false},
      {"the control moved to another view",
       [](RecordingView&, RecordingView& other, QPushButton*& b) { b->setParent(&other); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingView view, other;
    view.rules = {{1008, true}, {1009, true}};
    auto* button = new QPushButton(&view);
    auto* keeper = new QPushButton(&view);  // stays as it is in every case
    SetCommandId(button, 1008);
    SetCommandId(keeper, 1009);
    view.UpdateCommandControls();
    ASSERT_TRUE(button->isEnabled());
    c.change(view, other, button);
    view.rules = {{1008, false}, {1009, false}};
    view.UpdateCommandControls();
    EXPECT_FALSE(keeper->isEnabled());
    if (button) {
      EXPECT_EQ(button->isEnabled(), c.expectEnabled);
    }
  }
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
