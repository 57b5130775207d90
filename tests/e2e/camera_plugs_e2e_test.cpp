// The simulated camera's disk pulled and inserted while the real main frame runs: the frame hears
// about it only through the device-event file, as it would hear a real USB plug from udev.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "album/camera_drives.h"
#include "album/directory_tree.h"
#include "album/dsc_view.h"
#include "app/main_frame.h"
#include "tests/e2e/main_frame_fixture.h"
#include "tests/support/test_support.h"
#include "tools/cardgen/simcard.h"

namespace tarsel {
namespace {

class CameraPlugsEndToEnd : public test::MainFrameTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MainFrameTest::SetUp());
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(QDir().mkpath(folder_.path() + "/card/DCIM/100MEDIA"));
    ASSERT_TRUE(picture.save(folder_.path() + "/card/DCIM/100MEDIA/a.jpg", "JPG"));
    camera_ = std::make_unique<simcard::SimulatedCamera>(paths_, test::CameraDisk(folder_.path() + "/card"));
    std::string error;
    ASSERT_TRUE(camera_->InsertDisk(&error)) << error;
    sysroot_ = std::make_unique<test::ScopedEnv>("TARSEL_SYSROOT", QString::fromStdString(paths_.sysroot));
    events_ = std::make_unique<test::ScopedEnv>("TARSEL_DEVICE_EVENTS", QString::fromStdString(paths_.eventFile));
  }

  // The frame goes (in TearDown) before the camera and the environment it was started in.
  QTemporaryDir folder_;
  const simcard::CameraPaths paths_ = simcard::CameraPathsBelow(folder_.path().toStdString());
  std::unique_ptr<simcard::SimulatedCamera> camera_;
  std::unique_ptr<test::ScopedEnv> sysroot_, events_;
};

TEST_F(CameraPlugsEndToEnd, DiskPulledAndInsertedWhileTheFrameRuns) {
  simcard::SimulatedCamera& camera = *camera_;
  std::string error;
  ASSERT_NO_FATAL_FAILURE(StartMainFrame());
  CMainFrame* frame = frame_.get();
  auto* view = qobject_cast<CDscView*>(frame->currentView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->tree()->topLevelItemCount(), 2) << "the camera drive and the album";
  EXPECT_FALSE(frame->logic().waitForDisk());

  // Pulled: the removal reaches the frame, which starts looking for the disk on its ticks.
  ASSERT_TRUE(camera.PullDisk(&error)) << error;
  EXPECT_TRUE(test::WaitFor([&] { return frame->logic().waitForDisk(); }, 10000)) << "no removal event reached the frame";
  EXPECT_FALSE(IsCameraDiskPresent());

  // Inserted again: a tick finds it, the view rebuilds its tree, the watch ends.
  ASSERT_TRUE(camera.InsertDisk(&error)) << error;
  EXPECT_TRUE(test::WaitFor([&] { return !frame->logic().waitForDisk(); }, 10000)) << "the disk was not found again";
  // The tick posts the arrival to the view, which refills its tree when the command comes round.
  EXPECT_TRUE(test::WaitFor([&] { return view->tree()->topLevelItemCount() == 2; }, 10000))
      << "tree after the disk came back: " << view->tree()->topLevelItemCount() << " roots";
  EXPECT_EQ(frame->currentView(), view);
}

}  // namespace
}  // namespace tarsel
