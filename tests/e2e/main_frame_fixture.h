#pragma once
// What the end-to-end tests of the main frame start from: a program folder of the test's own holding
// the profile and default skin the build draws, the picture loaders installed, the translation table
// empty and the still-camera view registered; the camera's disk as the platform sees it; and the
// real main frame made over all that.

#include <gtest/gtest.h>

#include <QString>
#include <memory>

#include "app/frame_logic.h"
#include "app/main_frame.h"
#include "tests/support/test_support.h"
#include "tools/cardgen/simcard.h"

namespace tarsel::test {

// The camera's disk: the INQUIRY strings the profile's drive search looks for, mounted on `card`.
simcard::FakeVolume CameraDisk(const QString& card);

// Lays out a system root below `sysroot` whose one removable disk is the camera's, mounted on `card`
// (no disk at all when `card` is empty), and points the drive search at it (TARSEL_SYSROOT).
void WriteCameraSysroot(const QString& sysroot, const QString& card);

// The frame's questions answered as the program answers them: the camera's disk and its webcam as
// the platform finds them now.
FrameQueries ProgramFrameQueries();

class MainFrameTest : public ::testing::Test {
 protected:
  // The program folder with the build's profile and skin, as the program finds it beside itself.
  void SetUp() override;
  // The frame goes first, then what the set-up and the drive search changed.
  void TearDown() override;

  // Makes the main frame with `queries`, makes it the application's main window and loads it (its
  // first view built), without showing it: a test may shape or watch it first.
  void LoadMainFrame(const FrameQueries& queries = ProgramFrameQueries());
  // LoadMainFrame, then shown.
  void StartMainFrame(const FrameQueries& queries = ProgramFrameQueries());

  ScopedProgramFolder program_;
  std::unique_ptr<CMainFrame> frame_;
};

}  // namespace tarsel::test
