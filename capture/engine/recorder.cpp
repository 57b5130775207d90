#include "capture/engine/recorder.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarsel {
namespace {

// The accounting of finalisers: how many run, and a wake-up when one ends. Its lock is never held
// together with a pipeline's shared-state lock.
struct Finalisers {
  std::mutex mutex;
  std::condition_variable done;
  int pending = 0;
};
Finalisers& Pending() {
  static Finalisers* f = new Finalisers;  // worker threads may still finish during exit
  return *f;
}

// Closes the valves and sends end-of-stream into the recording queues. May wait for a queue's stream
// lock: never called on the GUI thread.
void SendEndOfStream(Pipeline& p) {
  for (const auto& valve : {p.vvalve, p.avalve})
    if (valve) g_object_set(valve.get(), "drop", TRUE, nullptr);
  {
    std::lock_guard lock(p.shared->mutex);
    p.shared->ending = true;
  }
  p.shared->changed.notify_all();
  // Every queue gets its end first: the muxer holds one stream's data until the other's arrives, so
  // a push into it can block until the other stream has ended.
  std::vector<GstElement*> refused;
  for (const auto& queue : {p.vqueue, p.aqueue}) {
    if (!queue) continue;
    GstRef<GstPad> sink = GstRef<GstPad>::Adopt(gst_element_get_static_pad(queue.get(), "sink"));
    if (!sink || gst_pad_send_event(sink.get(), gst_event_new_eos())) continue;
    // Already ended (a source that failed sends its own end): that end is on its way to the muxer.
    if (GstEventPtr(gst_pad_get_sticky_event(sink.get(), GST_EVENT_EOS, 0))) continue;
    refused.push_back(queue.get());
  }
  for (GstElement* queue : refused) {
    // The queue refused because its downstream failed: hand the end straight to the muxer's input.
    GstRef<GstPad> src = GstRef<GstPad>::Adopt(gst_element_get_static_pad(queue, "src"));
    GstRef<GstPad> peer = src ? GstRef<GstPad>::Adopt(gst_pad_get_peer(src.get())) : GstRef<GstPad>();
    if (peer) gst_pad_send_event(peer.get(), gst_event_new_eos());
  }
}

// Waits until the file sink has seen end-of-stream (the AVI then has its header sizes and index);
// gives up when nothing reached the file for kFinaliseIdleMs. True when the file was finalised.
bool WaitForFileEnd(Pipeline& p, int64_t sentMs) {
  PipelineShared& s = *p.shared;
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (s.fileEos) return true;
    if (FinaliseTimedOut(NowMs(), std::max(sentMs, s.lastFileActivityMs))) return false;
    s.changed.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void PostOnBus(Pipeline& p, GstStructure* s) {
  gst_bus_post(p.bus.get(), gst_message_new_application(GST_OBJECT(p.bin.get()), s));
}

// The worker of a stopped recording or a snapshot clip (see StartFinaliser).
void Finalise(PipePtr p, QString clipPath, QString bmpPath) {
  bool gotFrame = true;
  if (p->kind == PipeKind::Clip) {
    // The clip's picture is one that reached the muxer: a frame merely past the valve can still be
    // overtaken by the end of stream.
    PipelineShared& s = *p->shared;
    std::unique_lock lock(s.mutex);
    gotFrame = s.changed.wait_for(lock, std::chrono::milliseconds(kFirstFrameMs),
                                  [&] { return s.muxedFrames > 0 || s.abandon; }) &&
               s.muxedFrames > 0;
  }
  const int64_t sent = NowMs();
  SendEndOfStream(*p);
  const bool ok = WaitForFileEnd(*p, sent);
  PostOnBus(*p, gst_structure_new(kFinalisedMessage, "ok", G_TYPE_BOOLEAN, gboolean(ok), nullptr));
  Halt(*p);
  SnapshotResult snapshot = SnapshotResult::NoPicture;
  if (p->kind == PipeKind::Clip && gotFrame && ok) snapshot = WriteFirstFrameSnapshot(clipPath, bmpPath);
  // Settled before the engine hears of the end: a new clip may take the same name at once.
  p->SettleFile();
  PostOnBus(*p, gst_structure_new(kReleasedMessage, "snapshot", G_TYPE_INT, int(snapshot), nullptr));
  p.reset();
  Finalisers& f = Pending();
  {
    std::lock_guard lock(f.mutex);
    --f.pending;
  }
  f.done.notify_all();
}

}  // namespace

void StartFinaliser(const PipePtr& p, const QString& clipPath, const QString& bmpPath) {
  Finalisers& f = Pending();
  {
    std::lock_guard lock(f.mutex);
    ++f.pending;
  }
  static bool waitsAtExit = false;
  if (!waitsAtExit && QCoreApplication::instance()) {
    // Program exit lets running finalisers end, so a clip stopped at the last moment is complete.
    waitsAtExit = true;
    qAddPostRoutine([] { WaitForAllFinalisers(kFinaliseIdleMs + 5000); });
  }
  std::thread(Finalise, p, clipPath, bmpPath).detach();
}

std::optional<FinaliserReport> ReadFinaliserReport(GstMessage* msg) {
  if (!msg || GST_MESSAGE_TYPE(msg) != GST_MESSAGE_APPLICATION) return std::nullopt;
  const GstStructure* s = gst_message_get_structure(msg);
  FinaliserReport report;
  if (gst_structure_has_name(s, kFinalisedMessage)) {
    gboolean ok = FALSE;
    gst_structure_get_boolean(s, "ok", &ok);
    report.ok = ok != FALSE;
    return report;
  }
  if (!gst_structure_has_name(s, kReleasedMessage)) return std::nullopt;
  int snapshot = int(SnapshotResult::NoPicture);
  gst_structure_get_int(s, "snapshot", &snapshot);
  report.released = true;
  report.snapshot = SnapshotResult(snapshot);
  return report;
}

int PendingFinaliserCount() {
  Finalisers& f = Pending();
  std::lock_guard lock(f.mutex);
  return f.pending;
}

bool WaitForAllFinalisers(int ms) {
  Finalisers& f = Pending();
  std::unique_lock lock(f.mutex);
  return f.done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return f.pending == 0; });
}

}  // namespace tarsel
