// The simulated camera's disk pulled and inserted while the real main frame runs: the frame hears
// about it only through the device-event file, as it would hear a real USB plug from udev.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "album/camera_drives.h"
#include "album/directory_tree.h"
#include "album/dsc_view.h"
#include "app/main_frame.h"
#include "capture/device_discovery.h"
#include "imaging/install.h"
#include "platform/paths.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/support/test_support.h"
#include "tools/cardgen/simcard.h"

namespace tarsel {
namespace {

TEST(CameraPlugsEndToEnd, DiskPulledAndInsertedWhileTheFrameRuns) {
  test::ScopedProgramFolder program;
  InstallPictureLoaders();
  ResetTranslationTableForTesting();
  ASSERT_TRUE(QFile::copy(QStringLiteral(TARSEL_PROGRAM_FOLDER "Tarsel.INI"), program.file("Tarsel.INI")));
  ASSERT_TRUE(test::CopyTree(QStringLiteral(TARSEL_PROGRAM_FOLDER "skin"), program.file("skin")));
  SetExecutableBaseNameForTesting(QStringLiteral("Tarsel"));
  RegisterViewClass(QStringLiteral("CDscView"), [](QWidget* parent) -> CSkinView* { return new CDscView(parent); });

  QTemporaryDir folder;
  const simcard::CameraPaths paths = simcard::CameraPathsBelow(folder.path().toStdString());
  QImage picture(32, 24, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(QDir().mkpath(folder.path() + "/card/DCIM/100MEDIA"));
  ASSERT_TRUE(picture.save(folder.path() + "/card/DCIM/100MEDIA/a.jpg", "JPG"));
  simcard::FakeVolume disk;
  disk.vendor = "DUALCAM";
  disk.product = "DV DISK";
  disk.mountPoint = (folder.path() + "/card").toStdString();
  simcard::SimulatedCamera camera(paths, disk);
  std::string error;
  ASSERT_TRUE(camera.InsertDisk(&error)) << error;
  test::ScopedEnv sysroot("TARSEL_SYSROOT", QString::fromStdString(paths.sysroot));
  test::ScopedEnv events("TARSEL_DEVICE_EVENTS", QString::fromStdString(paths.eventFile));

  FrameQueries queries;
  queries.isCameraDiskPresent = [] { return IsCameraDiskPresent(); };
  queries.isPcCameraPresent = [] { return IsPcCameraPresent(); };
  auto frame = std::make_unique<CMainFrame>(queries);
  SetAppMainWindow(frame.get());
  ASSERT_TRUE(frame->LoadFrame());
  frame->show();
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

  frame.reset();
  SetAppMainWindow(nullptr);
  SetExecutableBaseNameForTesting(QString());
}

}  // namespace
}  // namespace tarsel
