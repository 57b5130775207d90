#pragma once
// What the capture benchmarks start from: a program folder whose profile names the simulated camera,
// and that camera registered and plugged in.

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "platform/paths.h"
#include "tools/camsim/camsim.h"

namespace tarsel::bench {

// Makes `dir` the program folder and plugs the simulated camera in; false when the profile cannot be
// written or the simulator cannot start (said on standard output).
inline bool PlugSimulatedCamera(const QTemporaryDir& dir) {
  SetProgramFolderForTesting(dir.path() + "/");
  {
    QFile profile(ProfileFilePath());
    if (!profile.open(QIODevice::WriteOnly)) return false;
    profile.write("[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n");
  }
  if (!camsim::Register()) {
    std::printf("the camera simulator cannot start\n");
    return false;
  }
  camsim::PlugCamera();
  return true;
}

}  // namespace tarsel::bench
