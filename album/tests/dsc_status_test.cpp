// What the still-camera view's status line says when the "Live camera" tab cannot show the webcam.
#include <gtest/gtest.h>

#include "album/dsc_view.h"

namespace tarsel {
namespace {

// Each case must name what the user has to look at: a text that only says "no webcam" (or says
// nothing, as the tab did) leaves the user guessing between an unplugged camera, a camera in disk
// mode, a missing profile value and a name that differs by one character.
TEST(NoWebcamStatus, SaysWhatIsMissingAndWhatToCheck) {
  const struct {
    const char* wanted;
    QStringList attached;
    const char* expected;
  } cases[] = {
      {"", {}, "No webcam is chosen: set CAPTURE_DEVICE Video in Tarsel.INI to its name."},
      {"  ", {"USB PC Camera"}, "No webcam is chosen: set CAPTURE_DEVICE Video in Tarsel.INI to its name."},
      {"USB PC Camera", {},
       "No webcam \u201CUSB PC Camera\u201D is attached: plug the camera in as a webcam and check access to /dev/video*."},
      {"USB PC Camera", {"HD Webcam C270", "USB PC Camera 2"},
       "No webcam \u201CUSB PC Camera\u201D is attached, only \u201CHD Webcam C270\u201D, \u201CUSB PC Camera 2\u201D: "
       "set CAPTURE_DEVICE Video to its exact name."},
      // A name holding a format mark is shown as it stands, never used as a format.
      {"Cam %s %d", {"%s"},
       "No webcam \u201CCam %s %d\u201D is attached, only \u201C%s\u201D: set CAPTURE_DEVICE Video to its exact name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(NoWebcamStatusText(QString::fromUtf8(c.wanted), c.attached), QString::fromUtf8(c.expected));
  }
}

}  // namespace
}  // namespace tarsel
