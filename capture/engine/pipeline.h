#pragma once
// The pipeline unit of the capture engine: one GStreamer pipeline (preview, recording or snapshot
// clip), the state its streaming threads share with the GUI thread and the finaliser, its plan and
// build, every pad probe, and starting and stopping it. Used by the engine and the recorder only; the
// threading rules are those at the top of capture_engine.h.

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/engine/capture_engine.h"
#include "capture/engine/recording_target.h"
#include "capture/engine/snapshot_writer.h"
#include "capture/logic/capture_logic.h"
#include "capture/logic/sound_clock.h"
#include "capture/logic/sound_cuts.h"
#include "capture/logic/trouble.h"
#include "platform/gst/gst_ptr.h"

namespace tarsel {

// The steady clock in milliseconds.
int64_t NowMs();

// What the streaming threads of one pipeline write and the GUI thread (and a finaliser) read: all
// under `mutex` but the atomics and the sound clock.
struct PipelineShared {
  std::mutex mutex;
  std::condition_variable changed;
  GstSamplePtr newest;
  uint64_t sequence = 0;
  int64_t newestArrivedUs = 0;
  std::atomic<bool> notifyPending{false};
  std::atomic<int64_t> lastSourceBufferMs{0};
  std::atomic<uint64_t> sourceBuffers{0};  // every frame the camera delivered
  // The engine's context object, which the GUI thread's notices are posted to; under `mutex`, set
  // before the pipeline runs and cleared when the engine lets go of the pipeline.
  QObject* context = nullptr;
  // Called on the GUI thread, through the context, when a new preview frame waits (coalesced).
  std::function<void(PipelineShared&)> onFrame;
  // Recording counters, under `mutex`.
  bool counting = false;
  SequenceCounter counter;
  int64_t recordedFrames = 0;  // video buffers past the recording valve
  double recordedBytes = 0;
  int64_t queuedIn = 0, queuedOut = 0;  // video buffers into and out of the recording queue
  int64_t muxedFrames = 0;              // video buffers that reached the muxer: the file's frames
  uint64_t muxedBytes = 0;              // and their bytes
  uint64_t fileBytes = 0;
  int64_t lastFileActivityMs = 0;
  bool fileEos = false;
  bool abandon = false;  // the engine no longer waits for a clip's frame
  // Running time of the first recorded video frame: the sound starts there too.
  GstClockTime firstVideoTime = GST_CLOCK_TIME_NONE;
  // Sound that reached the audio valve before the file's sound began (the last kHeldSoundNs of it,
  // oldest first), and whether it began.
  std::deque<GstBufferPtr> heldSound;
  bool soundStarted = false;
  // The end of the last frame into the recording queue; once the recording is being ended, the
  // file's sound ends there too.
  GstClockTime queuedVideoEnd = GST_CLOCK_TIME_NONE;
  // The gate before the recording queue (OnQueueIn): frames that would make the queue hold more than
  // `queueSpanNs` of picture (`queuedNs` now) are let go, and the time they covered is cut from the
  // sound too (`cuts`), so a writer that falls behind shortens both streams alike. `decidedVideoEnd`
  // is the end of the last frame kept or let go, which the sound waits for before it goes into the
  // file.
  GstClockTime queuedNs = 0;
  GstClockTime queueSpanNs = GST_SECOND;
  GstClockTime framePeriodNs = GST_SECOND / 30;
  bool gateShut = false;
  int64_t letGo = 0;
  std::vector<TimeSpan> cuts;
  GstClockTime decidedVideoEnd = GST_CLOCK_TIME_NONE;
  bool ending = false;
  // Touched only by the microphone's streaming thread.
  SoundClockFollower soundClock;
};


enum class PipeKind { Preview, Record, Clip };

// One pipeline and the elements the engine talks to. Destroying it stops it (joining its threads);
// a finaliser may be the last holder, so nothing here belongs to the GUI thread.
struct Pipeline {
  std::shared_ptr<PipelineShared> shared = std::make_shared<PipelineShared>();
  PipeKind kind = PipeKind::Preview;
  GstRef<GstElement> bin, vsrc, asrc, appsink, vvalve, avalve, vqueue, aqueue, mux, fsink;
  GstRef<GstBus> bus;
  int64_t playingSinceMs = 0;
  bool playing = false;
  // The file of a recording or clip (none for a preview).
  std::unique_ptr<RecordingTarget> target;
  bool sawFrame() const { return shared->lastSourceBufferMs > 0; }
  // Once the file is closed: a recording keeps it when a frame reached it; a clip is a work file and
  // always goes. Whatever was at the target before is back when the new file goes.
  void SettleFile();
  ~Pipeline();
};
using PipePtr = std::shared_ptr<Pipeline>;

// What a pipeline is built from.
struct PipelinePlan {
  GstDevice* video = nullptr;
  GstDevice* audio = nullptr;  // the microphone of a recording; null: no sound
  StreamFormat format;
  double rate = 0;  // frames per second asked of the source; 0: its own
};

// Builds the pipeline of `kind` writing `file` (recording and clip); null when an element is missing
// or cannot be linked (`why` names the part that failed, untranslated). The file sink hook of the
// tests is called on the way. GUI thread.
PipePtr BuildPipeline(PipeKind kind, const PipelinePlan& plan, const QString& file, QString& why);

// Sets the pipeline playing; false (and stopped) when a part refuses.
bool Play(Pipeline& p);
// Stops it (state NULL). A recording's file is finalised only by the recorder's end of stream first.
void Halt(Pipeline& p);

// Lets the engine go: no notice of this pipeline reaches the engine's context after this returns.
// GUI thread.
void DetachContext(Pipeline& p);

// Starts the recording's figures from zero and opens the valves: from here on the file takes frames
// and sound.
void OpenRecordingValves(Pipeline& p);

// What a recording's file holds so far, and what was lost on the way.
struct RecordingFigures {
  int64_t frames = 0;   // video frames that reached the muxer: the file's frames
  uint64_t bytes = 0;   // and their bytes
  int64_t dropped = 0;  // frames the camera lost (gaps in its numbers) and the writer could not take
  bool countable = true;  // false when the camera numbers no frame
  uint64_t fileBytes = 0;  // everything written to the file
};
RecordingFigures ReadRecordingFigures(const Pipeline& p);

// Pops the errors waiting on a pipeline's bus after a failed start and names the part that failed
// first (untranslated).
QString StartFailureCause(Pipeline& p);

// The trouble a bus message reports (None for anything but an error).
Trouble Classify(const Pipeline& p, GstMessage* msg);

// The newest preview frame, sharing the sink's buffer; empty when there is none.
PreviewFrame NewestPreviewFrameOf(const Pipeline& p);
// Writes the newest preview frame to `path` as a 24-bit BMP.
SnapshotResult GrabPreviewFrame(const Pipeline& p, const QString& path);

// Pipelines alive now, of every engine.
int LivePipelineCount();

// Called with the file sink of every recording pipeline before it runs (tests). GUI thread.
void SetFileSinkHook(CaptureEngine::FileSinkHook hook);

}  // namespace tarsel
