/*
 * Builds the state the main-frame tests run on and undoes it afterwards. SetUp fills the test's
 * program folder and sets process-wide hooks; LoadMainFrame then makes the frame over them, and
 * TearDown clears the hooks that would otherwise reach the next test. The disk helpers describe
 * one camera disk, either as a value or as a system root on disk.
 */
#include "tests/e2e/main_frame_fixture.h"

#include <QFile>
#include <string>

#include "album/camera_drives.h"
#include "album/dsc_view.h"
#include "capture/devices/device_discovery.h"
#include "capture/engine/camera_choice.h"
#include "imaging/install.h"
#include "platform/paths.h"
#include "skin/translate.h"
#include "skin/view.h"
#include "tests/support/copy_tree.h"

namespace tarsel::test {

namespace {
const char kCameraVendor[] = "DUALCAM";
const char kCameraProduct[] = "DV DISK";
}  // namespace

simcard::FakeVolume CameraDisk(const QString& card) {
  simcard::FakeVolume disk;
  disk.vendor = kCameraVendor;
  disk.product = kCameraProduct;
  disk.mountPoint = card.toStdString();
  return disk;
}

void WriteCameraSysroot(const QString& sysroot, const QString& card) {
  std::string error;
  // An empty `card` takes the overload without vendor and product, given an empty value in place
  // of a mount point.
  const bool ok = card.isEmpty() ? simcard::WriteFakeSysroot(sysroot.toStdString(), {}, &error)
                                 : simcard::WriteFakeSysroot(sysroot.toStdString(), card.toStdString(), kCameraVendor,
                                                             kCameraProduct, &error);
  ASSERT_TRUE(ok) << error;
  // Reached only when the root was written, since a failed ASSERT returns from this function;
  // TearDown unsets the variable.
  qputenv("TARSEL_SYSROOT", sysroot.toLocal8Bit());
}

FrameQueries ProgramFrameQueries() {
  FrameQueries queries;
  // Asked anew at each call, so a test can change the system root after the frame is made.
  queries.isCameraDiskPresent = [] { return IsCameraDiskPresent(); };
  queries.isPcCameraPresent = [] { return IsPcCameraPresent(); };
  return queries;
}

void MainFrameTest::SetUp() {
  InstallPictureLoaders();
  ResetTranslationTableForTesting();
  // The macro is joined to the name as adjacent literals, so it must end in a separator.
  // QFile::copy does not overwrite: a profile already there fails the set-up.
  ASSERT_TRUE(QFile::copy(QStringLiteral(TARSEL_PROGRAM_FOLDER "Tarsel.INI"), program_.file("Tarsel.INI")));
  ASSERT_TRUE(CopyTree(QStringLiteral(TARSEL_PROGRAM_FOLDER "skin"), program_.file("skin")));
  SetExecutableBaseNameForTesting(QStringLiteral("Tarsel"));
  RegisterViewClass(QStringLiteral("CDscView"), [](QWidget* parent) -> CSkinView* { return new CDscView(parent); });
  SetWebcamQueries({[] { return IsPcCameraPresent(); },
                      [] {
                        CaptureDeviceList video;
                        ListVideoDevices(video);
                        QStringList names;
                        for (const CaptureDevice& d : video) names << d.friendlyName;
                        return names;
                      }});
}

void MainFrameTest::TearDown() {
  frame_.reset();
  SetWebcamQueries({});
  SetAppMainWindow(nullptr);
  SetExecutableBaseNameForTesting(QString());
  qunsetenv("TARSEL_SYSROOT");
}

void MainFrameTest::LoadMainFrame(const FrameQueries& queries) {
  // The new frame is constructed before the assignment destroys an earlier one; a test that starts
  // twice resets `frame_` first to keep them from overlapping.
  frame_ = std::make_unique<CMainFrame>(queries);
  SetAppMainWindow(frame_.get());
  ASSERT_TRUE(frame_->LoadFrame());
}

void MainFrameTest::StartMainFrame(const FrameQueries& queries) {
  LoadMainFrame(queries);
  frame_->show();
}

}  // namespace tarsel::test
