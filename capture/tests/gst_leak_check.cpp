#include <gst/gst.h>

#include <cstdlib>
#include <map>

#include "platform/gst/gst_ptr.h"
#include "capture/tests/engine_fixture.h"

namespace tarsel::test {
namespace {

// The engine tests watch GStreamer's objects with its leaks tracer, which must be named before
// GStreamer starts: this runs before main.
const bool kTracerNamed = [] {
  setenv("GST_TRACERS", "leaks", 0);
  return true;
}();

// Objects GStreamer itself makes on first use and keeps for the life of the process (caches owned
// by the library, never by the program):
// - GstSystemClock: the one system clock, made by the first pipeline that needs a clock;
// - GstTaskPool: the default pool of streaming threads, made by the first task.
bool LibraryOwned(const QString& type) {
  return type == QLatin1String("GstSystemClock") || type == QLatin1String("GstTaskPool");
}

GstTracer* LeaksTracer() {
  GstTracer* found = nullptr;
  GList* tracers = gst_tracing_get_active_tracers();
  for (GList* l = tracers; l; l = l->next)
    if (!found && g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GstLeaksTracer")) found = GST_TRACER(gst_object_ref(l->data));
  g_list_free_full(tracers, gst_object_unref);
  return found;
}

}  // namespace

bool GstLeakCheck::Start() {
  (void)kTracerNamed;
  if (!EnsureGStreamer()) return false;
  GstRef<GstTracer> tracer = GstRef<GstTracer>::Adopt(LeaksTracer());
  if (!tracer) return false;
  for (const char* factory : {"capsfilter", "videoconvert", "videoscale", "videorate", "tee", "queue", "appsink",
                              "valve", "avimux", "filesink", "jpegdec", "audioconvert", "audioresample", "audiorate",
                              camsim::kVideoSourceFactory, camsim::kMicrophoneFactory, "fakesrc", "fakesink"}) {
    GstRef<GstElement> e = GstRef<GstElement>::Sink(gst_element_factory_make(factory, nullptr));
    // Request pads too: their templates are made with the first one.
    if (e && g_str_equal(factory, "avimux")) {
      for (const char* pad : {"video_%u", "audio_%u"})
        if (GstRef<GstPad> p = GstRef<GstPad>::Adopt(gst_element_request_pad_simple(e.get(), pad)))
          gst_element_release_request_pad(e.get(), p.get());
    }
    if (e && g_str_equal(factory, "tee"))
      if (GstRef<GstPad> p = GstRef<GstPad>::Adopt(gst_element_request_pad_simple(e.get(), "src_%u")))
        gst_element_release_request_pad(e.get(), p.get());
  }
  g_signal_emit_by_name(tracer.get(), "activity-start-tracking");
  // Whatever was made before this moment belongs to earlier steps (or the library).
  GstStructure* before = nullptr;
  g_signal_emit_by_name(tracer.get(), "activity-get-checkpoint", &before);
  GstStructurePtr discarded(before);
  return true;
}

QStringList GstLeakCheck::Alive(int settleMs) {
  QStringList alive;
  GstRef<GstTracer> tracer = GstRef<GstTracer>::Adopt(LeaksTracer());
  if (!tracer) return alive;
  CaptureEngine::WaitForFinalisers(settleMs);
  PumpFor(100);
  GstStructure* checkpoint = nullptr;
  g_signal_emit_by_name(tracer.get(), "activity-get-checkpoint", &checkpoint);
  g_signal_emit_by_name(tracer.get(), "activity-stop-tracking");
  if (!checkpoint) return alive;
  GstStructurePtr owned(checkpoint);
  return AliveInCheckpoint(checkpoint);
}

QStringList GstLeakCheck::AliveInCheckpoint(const GstStructure* checkpoint) {
  // The checkpoint lists what was made and what went since tracking started, each entry with its
  // address and type, in no particular order. An address is used by one object after another, so
  // its events alternate: possibly the end of an object older than the watch, then pairs of a making
  // and an end, possibly a making last: the object still alive. Counted per address and type, an
  // object that came and went cancels out (an object's end names its own type), and a positive count
  // is exactly an object still alive. Counting per address alone and naming the address by one of
  // its makings confuses types: a message made and gone where the task pool was then made reads as
  // a message still alive. (An object still alive in the place of a gone older object of the same
  // type cancels with it; the check cannot see that one.)
  std::map<std::pair<QString, QString>, int> count;  // (address, type): made minus gone
  const auto tally = [&](const char* list, int step) {
    const GValue* v = gst_structure_get_value(checkpoint, list);
    if (!v || !GST_VALUE_HOLDS_LIST(v)) return;
    for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
      const GValue* item = gst_value_list_get_value(v, i);
      if (!GST_VALUE_HOLDS_STRUCTURE(item)) continue;
      const GstStructure* s = gst_value_get_structure(item);
      count[{QString::fromUtf8(gst_structure_get_string(s, "address")),
             QString::fromUtf8(gst_structure_get_string(s, "type-name"))}] += step;
    }
  };
  tally("objects-created-list", 1);
  tally("objects-removed-list", -1);
  QStringList alive;
  for (const auto& [key, n] : count)
    if (n > 0 && !LibraryOwned(key.second)) alive << key.second + QLatin1Char('@') + key.first;
  return alive;
}

}  // namespace tarsel::test
