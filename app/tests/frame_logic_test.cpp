/*
 * Drives CFrameLogic without a window by giving it callbacks: queries with fixed answers and
 * actions that are only recorded. A table row sets the mode and flags, makes one call (OnTick,
 * OnArrival or OnDeviceChange), then compares what was posted or shown and the flags left. The
 * flags are the memory between calls, so order matters: a tick that uses up the wait for a disk
 * changes what the next tick does.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "app/frame_logic.h"
#include "platform/platform_family.h"

namespace tarsel {
namespace {

// A world of fixed answers that records what the logic makes the frame do.
struct World {
  bool disk = false, pc = false, graph = false, live = true;
  QList<int> posted;
  QStringList shown;
  int restores = 0;

  // The callbacks hold a pointer to this World, so it must stay in place and outlive the logic.
  // Answers are read at the time of the call, which lets a test change live after Make.
  // restartPreview stays unset here; LostDeviceBackRestartsThePreviewOnce shows what that changes.
  CFrameLogic Make() {
    FrameQueries q;
    q.isCameraDiskPresent = [this] { return disk; };
    q.isPcCameraPresent = [this] { return pc; };
    q.isGraphBuilt = [this] { return graph; };
    q.liveViewAvailable = [this] { return live; };
    FrameActions a;
    a.postToView = [this](int id) { posted.append(id); };
    a.restoreFrame = [this] { ++restores; };
    a.showViewClass = [this](const QString& c) {
      shown.append(c);
      return true;
    };
    return CFrameLogic(q, a);
  }
};

constexpr FrameMode D = FrameMode::Dsc;
constexpr FrameMode L = FrameMode::Live;

// In DSC mode a disk that is waited for wins: 1031 is posted, the wait ends and a camera is left
// for a later tick. Otherwise a camera with live view available brings up CLiveView, and the wait
// flag stays as it was. Live mode acts only when the preview was stopped: a built graph clears
// that flag and a disk switches to CDscView, both in one tick if both are there.
TEST(FrameLogic, TickRules) {
  struct Case {
    const char* what;
    FrameMode mode;
    bool wait, stopped;       // before
    bool disk, pc, graph, live;  // answers
    QList<int> posted;
    QStringList shown;
    FrameMode modeAfter;
    bool waitAfter, stoppedAfter;
  } cases[] = {
      {"dsc idle", D, false, false, false, false, false, true, {}, {}, D, false, false},
      {"camera appears", D, false, false, false, true, false, true, {}, {"CLiveView"}, L, false, false},
      {"camera but no live view", D, false, false, false, true, false, false, {}, {}, D, false, false},
      {"disk found wins the tick", D, true, false, true, true, false, true, {1031}, {}, D, false, false},
      {"no disk, camera", D, true, false, false, true, false, true, {}, {"CLiveView"}, L, true, false},
      {"still waiting", D, true, false, false, false, false, true, {}, {}, D, true, false},
      {"wait ignored in live", L, true, false, true, true, false, true, {}, {}, L, true, false},
      {"preview back", L, false, true, false, false, true, true, {}, {}, L, false, false},
      {"stopped, disk", L, false, true, true, false, false, true, {}, {"CDscView"}, D, false, true},
      {"stopped, graph and disk", L, false, true, true, false, true, true, {}, {"CDscView"}, D, false, false},
      {"live never leaves alone", L, false, false, true, true, false, true, {}, {}, L, false, false},
      {"stopped ignored in dsc", D, false, true, true, false, true, true, {}, {}, D, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.disk = c.disk;
    w.pc = c.pc;
    w.graph = c.graph;
    w.live = c.live;
    CFrameLogic logic = w.Make();
    logic.SetMode(c.mode);
    logic.SetFlags(false, false, false, c.wait, c.stopped);
    logic.OnTick();
    EXPECT_EQ(w.posted, c.posted);
    EXPECT_EQ(w.shown, c.shown);
    // Every switch of view restores the frame exactly once, and nothing else in these rows does:
    // one class shown means restores is 1.
    EXPECT_EQ(w.restores, c.shown.size());
    EXPECT_EQ(logic.mode(), c.modeAfter);
    EXPECT_EQ(logic.waitForDisk(), c.waitAfter);
    EXPECT_EQ(logic.previewStopped(), c.stoppedAfter);
  }
}

// The first tick uses up the wait: it posts 1031 and leaves the camera alone, although it is there
// too. The second finds no wait, takes the camera and posts nothing, so the list still holds a
// single 1031.
TEST(FrameLogic, DiskFirstThenLiveOnTheNextTick) {
  World w;
  w.disk = w.pc = true;
  CFrameLogic logic = w.Make();
  logic.SetMode(D);
  EXPECT_TRUE(logic.OnCommand(kIdMainFrameWaitForDisk));
  logic.OnTick();
  EXPECT_EQ(w.posted, QList<int>{1031});
  EXPECT_TRUE(w.shown.isEmpty());
  logic.OnTick();
  EXPECT_EQ(w.shown, QStringList{"CLiveView"});
  EXPECT_EQ(w.posted, QList<int>{1031});
}


// A disk's arrival is checked when it comes, not on the next tick, with the tick's own rules.
TEST(FrameLogic, AnArrivalIsTakenUpAtOnce) {
  // An arrival acts in two cases: a disk waited for in DSC mode, and a disk in live mode with the
  // preview stopped and no webcam present. A disk not yet mounted leaves the wait flag set, so a
  // later tick can still pick it up.
  struct Case {
    const char* what;
    FrameMode mode;
    bool wait, stopped, disk, pc;
    QList<int> posted;
    QStringList shown;
    bool waitAfter;
  } cases[] = {
      {"dsc, waiting, the disk is there", D, true, false, true, false, {1031}, {}, false},
      {"dsc, waiting, not yet mounted", D, true, false, false, false, {}, {}, true},
      {"dsc, the disk and the webcam: the disk first", D, true, false, true, true, {1031}, {}, false},
      {"dsc, the webcam: that is the tick's", D, false, false, false, true, {}, {}, false},
      {"live, preview stopped, the disk is back", L, false, true, true, false, {}, {"CDscView"}, false},
      {"live, preview stopped, a disk while the webcam stays", L, false, true, true, true, {}, {}, false},
      {"live, previewing", L, false, false, true, false, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.disk = c.disk;
    w.pc = c.pc;
    CFrameLogic logic = w.Make();
    logic.SetMode(c.mode);
    logic.SetFlags(false, false, false, c.wait, c.stopped);
    logic.OnArrival();
    EXPECT_EQ(w.posted, c.posted);
    EXPECT_EQ(w.shown, c.shown);
    EXPECT_EQ(logic.waitForDisk(), c.waitAfter);
  }
}

TEST(FrameLogic, CommandsSetTheirFlagsAndSwitchesResetTheWatch) {
  World w;
  CFrameLogic logic = w.Make();
  logic.SetMode(L);
  EXPECT_TRUE(logic.OnCommand(1027));
  EXPECT_TRUE(logic.OnCommand(1032));
  EXPECT_TRUE(logic.OnCommand(1030));
  // False means the logic did not take the command; 1031 is what it posts to the view itself, so
  // it must not swallow that id here.
  EXPECT_FALSE(logic.OnCommand(1031));
  EXPECT_FALSE(logic.OnCommand(57665));
  EXPECT_TRUE(logic.settingsApplied());
  EXPECT_TRUE(logic.previewStopped());
  // The live view reports a lost capture device as an event, and its return the same way.
  EXPECT_FALSE(logic.captureDeviceLost());
  EXPECT_TRUE(logic.OnCommand(kIdCaptureDeviceLost));
  EXPECT_TRUE(logic.captureDeviceLost());
  EXPECT_TRUE(logic.OnCommand(kIdCaptureDeviceBack));
  EXPECT_FALSE(logic.captureDeviceLost());
  // All six flags are raised so the switch can show which it clears: five go, and the wait for a
  // disk stays.
  logic.SetFlags(true, true, true, true, true, true);
  EXPECT_TRUE(logic.SwitchToLiveView());
  EXPECT_FALSE(logic.removalSeen() || logic.arrivalSeen() || logic.settingsApplied() || logic.previewStopped());
  EXPECT_FALSE(logic.captureDeviceLost());
  EXPECT_TRUE(logic.waitForDisk());  // left alone
  w.live = false;
  logic.SetMode(D);
  EXPECT_FALSE(logic.SwitchToLiveView());
  EXPECT_EQ(logic.mode(), D);
}

// On 9x, live mode needs the sequence removal, arrival, nodes changed before it acts, and an
// arrival without a removal is ignored. Applied settings then come first: one preview post, with
// the lost flag kept. Without them a lost device gives two posts and clears the flags. NT does the
// latter on nodes changed alone. In DSC mode a removal sets the wait flag, and the other events
// change nothing.
TEST(FrameLogic, DeviceChangeTable) {
  constexpr unsigned A = kDeviceArrival, R = kDeviceRemoveComplete, N = kDeviceNodesChanged;
  constexpr int K9x = kPlatformWin9x, NT = kPlatformNT;
  struct Flags {
    bool removal, arrival, settings, wait, stopped, lost;
    bool operator==(const Flags&) const = default;
  };
  struct Case {
    const char* what;
    int family;
    FrameMode mode;
    Flags before;
    unsigned event;
    int previewPosts;
    Flags after;
  } cases[] = {
      {"9x removal starts the watch", K9x, L, {0, 0, 0, 0, 1, 0}, R, 0, {1, 0, 0, 0, 1, 0}},
      {"9x arrival alone", K9x, L, {0, 0, 0, 0, 0, 0}, A, 0, {0, 0, 0, 0, 0, 0}},
      {"9x second removal", K9x, L, {1, 0, 0, 0, 0, 0}, R, 0, {1, 0, 0, 0, 0, 0}},
      {"9x arrival after removal", K9x, L, {1, 0, 0, 0, 0, 0}, A, 0, {1, 1, 0, 0, 0, 0}},
      {"9x second arrival", K9x, L, {1, 1, 0, 0, 0, 0}, A, 0, {1, 1, 0, 0, 0, 0}},
      {"9x nodes, device lost", K9x, L, {1, 1, 0, 0, 1, 1}, N, 2, {0, 0, 0, 0, 0, 0}},
      {"9x nodes, nothing lost", K9x, L, {1, 1, 0, 0, 1, 0}, N, 0, {1, 1, 0, 0, 1, 0}},
      {"9x nodes, settings applied", K9x, L, {1, 1, 1, 0, 1, 1}, N, 1, {0, 0, 0, 0, 0, 1}},
      {"9x nodes before arrival", K9x, L, {1, 0, 1, 0, 0, 1}, N, 0, {1, 0, 1, 0, 0, 1}},
      {"nt nodes, device lost", NT, L, {0, 0, 0, 0, 1, 1}, N, 2, {0, 0, 0, 0, 0, 0}},
      {"nt nodes, nothing lost", NT, L, {0, 0, 0, 0, 1, 0}, N, 0, {0, 0, 0, 0, 1, 0}},
      {"nt removal in live", NT, L, {0, 0, 0, 0, 0, 1}, R, 0, {0, 0, 0, 0, 0, 1}},
      {"nt arrival in live", NT, L, {0, 0, 0, 0, 0, 1}, A, 0, {0, 0, 0, 0, 0, 1}},
      {"win32s ignores live", 0, L, {0, 0, 0, 0, 0, 1}, N, 0, {0, 0, 0, 0, 0, 1}},
      {"nt removal in dsc", NT, D, {0, 0, 0, 0, 0, 0}, R, 0, {0, 0, 0, 1, 0, 0}},
      {"9x removal in dsc", K9x, D, {0, 0, 0, 0, 0, 0}, R, 0, {0, 0, 0, 1, 0, 0}},
      {"dsc arrival", NT, D, {0, 0, 0, 0, 0, 0}, A, 0, {0, 0, 0, 0, 0, 0}},
      {"dsc nodes with lost device", NT, D, {0, 0, 0, 0, 0, 1}, N, 0, {0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    CFrameLogic logic = w.Make();
    logic.SetMode(c.mode);
    logic.SetFlags(c.before.removal, c.before.arrival, c.before.settings, c.before.wait, c.before.stopped,
                   c.before.lost);
    logic.OnDeviceChange(c.event, c.family);
    // Parentheses matter: QList<int>(2, id) is two copies of id, whereas braces would make a list
    // holding 2 and id.
    EXPECT_EQ(w.posted, QList<int>(c.previewPosts, kIdLivePreview));
    const Flags after{logic.removalSeen(), logic.arrivalSeen(), logic.settingsApplied(),
                      logic.waitForDisk(), logic.previewStopped(), logic.captureDeviceLost()};
    EXPECT_TRUE(after == c.after);
    EXPECT_TRUE(w.shown.isEmpty());
  }
}

TEST(FrameLogic, LostDeviceBackRestartsThePreviewOnce) {
  constexpr unsigned N = kDeviceNodesChanged;
  struct Case {
    const char* what;
    int family;
    bool removal, arrival, settings, lost;
    int restarts, posts;
  } cases[] = {
      {"nt nodes, device lost", kPlatformNT, false, false, false, true, 1, 0},
      {"9x nodes, device lost", kPlatformWin9x, true, true, false, true, 1, 0},
      {"9x nodes, settings applied", kPlatformWin9x, true, true, true, false, 0, 1},
      {"nt nodes, nothing lost", kPlatformNT, false, false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    int restarts = 0;
    // The queries stay unset, so the handling of nodes changed has to manage on the flags alone in
    // these rows.
    FrameQueries q;
    FrameActions a;
    a.postToView = [&](int id) { w.posted.append(id); };
    // With restartPreview set, a lost device is answered by one restart and no post, where
    // DeviceChangeTable expects two posts. Applied settings still post once.
    a.restartPreview = [&] { ++restarts; };
    CFrameLogic logic(q, a);
    logic.SetMode(L);
    logic.SetFlags(c.removal, c.arrival, c.settings, false, true, c.lost);
    logic.OnDeviceChange(N, c.family);
    EXPECT_EQ(restarts, c.restarts);
    EXPECT_EQ(w.posted, QList<int>(c.posts, kIdLivePreview));
    // The stopped flag goes in as true and is cleared only by a restart or a post: with 0 and 0 it
    // must still be set.
    EXPECT_EQ(logic.previewStopped(), c.restarts == 0 && c.posts == 0);
    EXPECT_FALSE(logic.captureDeviceLost());
  }
}

}  // namespace
}  // namespace tarsel
