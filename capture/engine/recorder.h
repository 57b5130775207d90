#pragma once
// The recorder: what happens to a recording (or a snapshot clip) once it is stopped. A finaliser
// thread of its own closes the valves, sends end of stream into the recording queues, waits (bounded)
// for it at the file sink, takes the pipeline down and reports on the pipeline's bus; the engine
// hears of it there, on the GUI thread, and never waits for any of it. It also keeps count of the
// finalisers that run.

#include <QString>
#include <optional>

#include "capture/engine/pipeline.h"

namespace tarsel {

// Names of the messages a finaliser posts on its pipeline's bus.
inline constexpr const char* kFinalisedMessage = "tarsel-finalised";  // field "ok": the file is whole
inline constexpr const char* kReleasedMessage = "tarsel-released";    // field "snapshot": a SnapshotResult

// Starts the finaliser of `p` (it holds the pipeline from now on): the file is finalised, the result
// posted (kFinalisedMessage), the pipeline taken down and its file settled, and that posted
// (kReleasedMessage; for a clip, the result of decoding its first frame into `bmpPath`). A clip first
// waits (up to kFirstFrameMs) for a frame to reach the muxer. GUI thread; never blocks it.
void StartFinaliser(const PipePtr& p, const QString& clipPath, const QString& bmpPath);

// A finaliser's report read off a bus message (GUI thread); nothing for any other message.
struct FinaliserReport {
  bool released = false;  // kReleasedMessage; otherwise kFinalisedMessage
  bool ok = false;        // the file is whole (kFinalisedMessage)
  SnapshotResult snapshot = SnapshotResult::NoPicture;  // a clip's (kReleasedMessage)
};
std::optional<FinaliserReport> ReadFinaliserReport(GstMessage* msg);

// Finalisers still running, of every engine.
int PendingFinaliserCount();
// Waits at most `ms` for every finaliser to end; true when none runs. Never the GUI thread of a
// running view (program exit and tests only).
bool WaitForAllFinalisers(int ms);

}  // namespace tarsel
