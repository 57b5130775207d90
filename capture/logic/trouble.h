#pragma once
// What went wrong in a capture pipeline, as the engine handles it, and how the troubles of one batch
// of bus messages are weighed against each other. Plain rules.

namespace tarsel {

// SourceRefused: the camera's own error before its first frame (a start it refused, or a camera
// pulled at once).
enum class Trouble { None, ErrorAbort, SourceRefused, DiskFull, MicrophoneLost, DeviceLost };

// Which of two troubles a batch of messages is handled as.
inline int TroubleWeight(Trouble t) {
  switch (t) {
    case Trouble::None: return 0;
    case Trouble::ErrorAbort:
    case Trouble::SourceRefused: return 1;
    case Trouble::MicrophoneLost: return 2;
    case Trouble::DiskFull: return 3;
    case Trouble::DeviceLost: return 4;
  }
  return 0;
}

// A trouble the camera's loss would explain as well while the camera still sends: its microphone's.
// (The camera's own error before its first frame is judged at once by its listing: it sends nothing
// more to prove it is there, and a refused start is tried again without delay.)
inline bool CameraMayBeBehind(Trouble t) { return t == Trouble::MicrophoneLost; }

}  // namespace tarsel
