#include <gst/gst.h>

#include <cstdlib>
#include <map>

#include "capture/gst_ptr.h"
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
        if (GstPad* p = gst_element_request_pad_simple(e.get(), pad)) {
          gst_element_release_request_pad(e.get(), p);
          gst_object_unref(p);
        }
    }
    if (e && g_str_equal(factory, "tee"))
      if (GstPad* p = gst_element_request_pad_simple(e.get(), "src_%u")) {
        gst_element_release_request_pad(e.get(), p);
        gst_object_unref(p);
      }
  }
  g_signal_emit_by_name(tracer.get(), "activity-start-tracking");
  // Whatever was made before this moment belongs to earlier steps (or the library).
  GstStructure* before = nullptr;
  g_signal_emit_by_name(tracer.get(), "activity-get-checkpoint", &before);
  if (before) gst_structure_free(before);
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
  // Made minus gone, per address (an address may be used again by a later object).
  std::map<QString, std::pair<int, QString>> count;
  const auto tally = [&](const char* list, int step) {
    const GValue* v = gst_structure_get_value(checkpoint, list);
    for (guint i = 0; v && i < gst_value_list_get_size(v); ++i) {
      const GstStructure* s = gst_value_get_structure(gst_value_list_get_value(v, i));
      auto& entry = count[QString::fromUtf8(gst_structure_get_string(s, "address"))];
      entry.first += step;
      if (step > 0) entry.second = QString::fromUtf8(gst_structure_get_string(s, "type-name"));
    }
  };
  tally("objects-created-list", 1);
  tally("objects-removed-list", -1);
  for (const auto& [address, entry] : count)
    if (entry.first > 0 && !LibraryOwned(entry.second)) alive << entry.second + QLatin1Char('@') + address;
  return alive;
}

}  // namespace tarsel::test
