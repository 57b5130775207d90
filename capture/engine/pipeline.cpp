#include "capture/engine/pipeline.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include "capture/devices/stream_formats.h"
#include "capture/logic/sound_start.h"

namespace tarsel {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

using Clock = std::chrono::steady_clock;

// The recording branch's queue: about this much video waits for a slow writer before the gate in
// front of it lets frames go (and the sound the time they cover), so the camera's thread never waits
// for the disk. (A second of raw 640x480 video is 14 to 28 MB of memory, and what a slow writer still
// has to write after a stop.)
constexpr guint64 kRecordQueueNs = 1 * GST_SECOND;

// How far the sound may part from the pipeline clock before samples are dropped or added (see the
// recording pipeline's build).
constexpr guint64 kAudioDriftToleranceNs = 1 * GST_MSECOND;

std::atomic<int> g_livePipelines{0};

CaptureEngine::FileSinkHook& TheFileSinkHook() {
  static CaptureEngine::FileSinkHook hook;
  return hook;
}

// Posts the engine's frame notice through its context; nothing once the engine let go.
void NotifyFrame(const std::shared_ptr<PipelineShared>& shared) {
  std::lock_guard lock(shared->mutex);
  if (!shared->context) return;
  std::weak_ptr<PipelineShared> weak = shared;
  QMetaObject::invokeMethod(
      shared->context,
      [weak] {
        auto s = weak.lock();
        if (!s) return;
        s->notifyPending = false;
        if (s->onFrame) s->onFrame(*s);
      },
      Qt::QueuedConnection);
}

GstElement* Add(Pipeline& p, const char* factory, const char* name = nullptr) {
  GstElement* e = gst_element_factory_make(factory, name);
  if (e) gst_bin_add(GST_BIN(p.bin.get()), e);
  return e;
}

bool LinkChain(std::initializer_list<GstElement*> chain) {
  GstElement* prev = nullptr;
  for (GstElement* e : chain) {
    if (!e) return false;
    if (prev && !gst_element_link(prev, e)) return false;
    prev = e;
  }
  return true;
}

// Pad probes and callbacks hold the pipeline's shared state through one of these.
using SharedHandle = std::shared_ptr<PipelineShared>;
gpointer NewHandle(const SharedHandle& s) { return new SharedHandle(s); }
void FreeHandle(gpointer p) { delete static_cast<SharedHandle*>(p); }
PipelineShared& Of(gpointer p) { return **static_cast<SharedHandle*>(p); }

GstPadProbeReturn OnSourceBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  PipelineShared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  s.lastSourceBufferMs = NowMs();
  ++s.sourceBuffers;
  std::lock_guard lock(s.mutex);
  if (s.counting) s.counter.Add(GST_BUFFER_OFFSET(buffer));
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnRecordedBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  PipelineShared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  std::lock_guard lock(s.mutex);
  if (s.firstVideoTime == GST_CLOCK_TIME_NONE) s.firstVideoTime = GST_BUFFER_PTS(buffer);
  ++s.recordedFrames;
  s.recordedBytes += double(gst_buffer_get_size(buffer));
  return GST_PAD_PROBE_OK;
}

// The gate before the recording queue. A writer that falls behind (a slow or busy disk) would fill
// the queue without end; frames are let go here instead once it holds its span, and the time they
// covered goes into the cuts the sound leaves out (OnSoundToFile). Only frames the file can still
// take reach the queue, so the queue never has to drop one itself.
GstPadProbeReturn OnQueueIn(GstPad*, GstPadProbeInfo* info, gpointer data) {
  PipelineShared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const GstClockTime length = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : s.framePeriodNs;
  bool keep = true;
  {
    std::lock_guard lock(s.mutex);
    // Shut once the queue holds its span of picture; open again when the writer has taken half of
    // it, so what reaches the file comes in stretches of some length rather than a frame here and
    // there (whose sound would come in shreds).
    if (!s.gateShut) s.gateShut = s.queuedNs + length > s.queueSpanNs;
    else s.gateShut = s.queuedNs > s.queueSpanNs / 2;
    keep = !s.gateShut;
    if (keep) {
      ++s.queuedIn;
      s.queuedNs += length;
    } else {
      ++s.letGo;
    }
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
      const GstClockTime pts = GST_BUFFER_PTS(buffer);
      if (keep) s.queuedVideoEnd = pts + length;
      else AddCut(s.cuts, {pts, pts + length});
      s.decidedVideoEnd = pts + length;
    }
  }
  s.changed.notify_all();  // sound waiting for the picture (OnSoundToFile)
  return keep ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstPadProbeReturn OnQueueOut(GstPad*, GstPadProbeInfo* info, gpointer data) {
  PipelineShared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const GstClockTime length = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : s.framePeriodNs;
  std::lock_guard lock(s.mutex);
  ++s.queuedOut;
  s.queuedNs = s.queuedNs > length ? s.queuedNs - length : 0;
  return GST_PAD_PROBE_OK;
}

// A video frame handed to the muxer: the end of stream can no longer overtake it, so it is in the
// file once the file is finalised.
GstPadProbeReturn OnMuxedFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
  PipelineShared& s = Of(data);
  {
    std::lock_guard lock(s.mutex);
    ++s.muxedFrames;
    s.muxedBytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
  }
  s.changed.notify_all();
  return GST_PAD_PROBE_OK;
}

// The sound's length in samples and its time span, from the audio caps of `pad`.
bool SoundSpanOf(GstPad* pad, GstBuffer* buffer, SoundSpan& span, GstAudioInfo& ai) {
  GstCapsPtr caps(gst_pad_get_current_caps(pad));
  if (!caps || !gst_audio_info_from_caps(&ai, caps.get()) || GST_AUDIO_INFO_BPF(&ai) == 0 ||
      GST_AUDIO_INFO_RATE(&ai) <= 0 || !GST_BUFFER_PTS_IS_VALID(buffer))
    return false;
  span.ptsNs = GST_BUFFER_PTS(buffer);
  span.samples = int64_t(gst_buffer_get_size(buffer) / GST_AUDIO_INFO_BPF(&ai));
  return true;
}

// Into the muxer: sound never runs ahead of the picture, the time of every frame the gate let go is
// cut from it (OnQueueIn), and once the recording is being ended, no sound runs past the end of the
// last frame. The camera's frames reach the recording queue later after their capture than the
// microphone's sound does (more so on a busy machine), so when both valves close the sound would run
// on beyond the picture, which a player would play over a frozen last picture. A buffer whose time
// the gate has not decided on yet waits for it (briefly: a camera that stalls must not hold the sound
// up for long; the sound's queue before it holds seconds, so the microphone's thread does not wait).
constexpr auto kSoundWaitsForPicture = std::chrono::milliseconds(250);

GstPadProbeReturn OnSoundToFile(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  PipelineShared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const GstClockTime soundEnd = GST_BUFFER_PTS_IS_VALID(buffer) && GST_BUFFER_DURATION_IS_VALID(buffer)
                                    ? GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer)
                                    : GST_CLOCK_TIME_NONE;
  uint64_t end = UINT64_MAX;
  std::vector<TimeSpan> cuts;
  {
    std::unique_lock lock(s.mutex);
    if (soundEnd != GST_CLOCK_TIME_NONE)
      s.changed.wait_for(lock, kSoundWaitsForPicture, [&] {
        return s.ending || s.abandon || (s.decidedVideoEnd != GST_CLOCK_TIME_NONE && s.decidedVideoEnd >= soundEnd);
      });
    // Read live: a frame on its way past the closing valve still counts.
    if (s.ending && s.queuedVideoEnd != GST_CLOCK_TIME_NONE) end = s.queuedVideoEnd;
    cuts = s.cuts;
    // The sound comes in order: a cut that ends before this buffer ends is done with.
    if (soundEnd != GST_CLOCK_TIME_NONE)
      std::erase_if(s.cuts, [&](const TimeSpan& c) { return c.endNs <= soundEnd; });
  }
  if (end == UINT64_MAX && cuts.empty()) return GST_PAD_PROBE_OK;
  SoundSpan span;
  GstAudioInfo ai;
  if (!SoundSpanOf(pad, buffer, span, ai)) return GST_PAD_PROBE_OK;
  const auto kept = KeptSamples(span, GST_AUDIO_INFO_RATE(&ai), end, cuts);
  if (kept.size() == 1 && kept.front().first == 0 && kept.front().second == span.samples) return GST_PAD_PROBE_OK;
  if (kept.empty()) return GST_PAD_PROBE_DROP;
  const int bpf = GST_AUDIO_INFO_BPF(&ai), rate = GST_AUDIO_INFO_RATE(&ai);
  int64_t total = 0;
  for (const auto& [from, to] : kept) total += to - from;
  GstBufferPtr out(gst_buffer_new_allocate(nullptr, gsize(total) * bpf, nullptr));
  GstMapInfo map;
  if (!out || !gst_buffer_map(out.get(), &map, GST_MAP_WRITE)) return GST_PAD_PROBE_OK;
  gsize at = 0;
  for (const auto& [from, to] : kept) {
    gst_buffer_extract(buffer, gsize(from) * bpf, map.data + at, gsize(to - from) * bpf);
    at += gsize(to - from) * bpf;
  }
  gst_buffer_unmap(out.get(), &map);
  gst_buffer_copy_into(out.get(), buffer, GST_BUFFER_COPY_FLAGS, 0, 0);
  GST_BUFFER_PTS(out.get()) = span.ptsNs + gst_util_uint64_scale(guint64(kept.front().first), GST_SECOND, guint64(rate));
  GST_BUFFER_DURATION(out.get()) = gst_util_uint64_scale(guint64(total), GST_SECOND, guint64(rate));
  GstBufferPtr replaced(buffer);  // the probe owns the buffer it replaces
  info->data = out.release();
  return GST_PAD_PROBE_OK;
}

// The sound's corrections are logged under GST_DEBUG=tarselsound:4 (a microphone that keeps moving is
// one whose clock or driver is off), every buffer's stamps under tarselsound:6.
GstDebugCategory* SoundCategory() {
  static GstDebugCategory* category = [] {
    GstDebugCategory* c = nullptr;
    GST_DEBUG_CATEGORY_INIT(c, "tarselsound", 0, "Tarsel's microphone stamps");
    return c;
  }();
  return category;
}

// At the microphone: the sound's own stamps, gap-free and kept on the pipeline clock (see
// SoundClockFollower).
GstPadProbeReturn OnMicrophoneBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  PipelineShared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  SoundSpan span;
  GstAudioInfo ai;
  if (!SoundSpanOf(pad, buffer, span, ai)) return GST_PAD_PROBE_OK;
  GstRef<GstElement> source = GstRef<GstElement>::Adopt(gst_pad_get_parent_element(pad));
  GstRef<GstClock> clock = source ? GstRef<GstClock>::Adopt(gst_element_get_clock(source.get())) : GstRef<GstClock>();
  if (!clock) return GST_PAD_PROBE_OK;
  const GstClockTime now = gst_clock_get_time(clock.get()), base = gst_element_get_base_time(source.get());
  if (now < base) return GST_PAD_PROBE_OK;
  const int64_t before = s.soundClock.correction();
  const SoundClockFollower::Stamp stamp =
      s.soundClock.Follow(int64_t(span.ptsNs), span.samples, GST_AUDIO_INFO_RATE(&ai), int64_t(now - base));
  GST_CAT_LOG_OBJECT(SoundCategory(), source.get(), "stamped %" GST_TIME_FORMAT ", given %" GST_TIME_FORMAT
                     ", arrived %" GST_TIME_FORMAT,
                     GST_TIME_ARGS(span.ptsNs), GST_TIME_ARGS(GstClockTime(stamp.ptsNs)), GST_TIME_ARGS(now - base));
  if (s.soundClock.correction() != before)
    GST_CAT_INFO_OBJECT(SoundCategory(), source.get(), "sound moved by %.1f ms at %" GST_TIME_FORMAT " (now %.1f ms)",
                        double(s.soundClock.correction() - before) / 1e6, GST_TIME_ARGS(GstClockTime(stamp.ptsNs)),
                        double(s.soundClock.correction()) / 1e6);
  if (GstClockTime(stamp.ptsNs) == GST_BUFFER_PTS(buffer) && GstClockTime(stamp.durationNs) == GST_BUFFER_DURATION(buffer))
    return GST_PAD_PROBE_OK;
  buffer = gst_buffer_make_writable(buffer);
  GST_BUFFER_PTS(buffer) = GstClockTime(stamp.ptsNs);
  GST_BUFFER_DURATION(buffer) = GstClockTime(stamp.durationNs);
  info->data = buffer;
  return GST_PAD_PROBE_OK;
}

// Before the audio valve: keeps the latest sound until the file's sound has begun, so that a first
// frame older than the valve's opening still finds its sound (see OnRecordedSound).
GstPadProbeReturn OnSoundBeforeValve(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  PipelineShared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  {
    std::lock_guard lock(s.mutex);
    if (s.soundStarted) return GST_PAD_PROBE_OK;
  }
  SoundSpan span;
  GstAudioInfo ai;
  if (!SoundSpanOf(pad, buffer, span, ai)) return GST_PAD_PROBE_OK;
  std::lock_guard lock(s.mutex);
  if (s.soundStarted) return GST_PAD_PROBE_OK;
  s.heldSound.emplace_back(gst_buffer_ref(buffer));
  std::vector<SoundSpan> spans;
  for (const GstBufferPtr& b : s.heldSound)
    spans.push_back({GST_BUFFER_PTS(b.get()), int64_t(gst_buffer_get_size(b.get()) / GST_AUDIO_INFO_BPF(&ai))});
  for (std::size_t n = HeldSoundToDrop(spans, GST_AUDIO_INFO_RATE(&ai)); n > 0; --n) s.heldSound.pop_front();
  return GST_PAD_PROBE_OK;
}

// After the audio valve: the file's sound starts at the first recorded frame's capture time. Sound
// from before it is cut off; when the first sound past the valve is newer (the frame waited in a
// busy streaming thread while the valves opened), the sound held before the valve fills the gap,
// and silence where even that does not reach back.
GstPadProbeReturn OnRecordedSound(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  PipelineShared& s = Of(data);
  GstClockTime start;
  std::deque<GstBufferPtr> held;
  {
    std::lock_guard lock(s.mutex);
    if (s.soundStarted) return GST_PAD_PROBE_OK;
    start = s.firstVideoTime;
    if (start == GST_CLOCK_TIME_NONE) return GST_PAD_PROBE_DROP;
    held = s.heldSound;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  SoundSpan first;
  GstAudioInfo ai;
  if (!SoundSpanOf(pad, buffer, first, ai)) return GST_PAD_PROBE_OK;
  const int rate = GST_AUDIO_INFO_RATE(&ai), bpf = GST_AUDIO_INFO_BPF(&ai);
  // Only what came before this buffer (the probe before the valve saw this one too).
  while (!held.empty() && GST_BUFFER_PTS(held.back().get()) >= first.ptsNs) held.pop_back();
  std::vector<SoundSpan> spans;
  for (const GstBufferPtr& b : held)
    spans.push_back({GST_BUFFER_PTS(b.get()), int64_t(gst_buffer_get_size(b.get()) / bpf)});
  const SoundStart plan = PlanSoundStart(spans, first, start, rate);
  if (plan.drop) return GST_PAD_PROBE_DROP;
  {
    std::lock_guard lock(s.mutex);
    s.soundStarted = true;
    s.heldSound.clear();
  }
  if (plan.silence == 0 && plan.fromHeld == 0 && plan.cut == 0) return GST_PAD_PROBE_OK;
  // One buffer of silence, the held sound and this buffer, less the cut, stamped at the start.
  std::vector<GstBuffer*> parts;
  for (std::size_t i = held.size() - plan.fromHeld; i < held.size(); ++i) parts.push_back(held[i].get());
  parts.push_back(buffer);
  gsize total = gsize(plan.silence) * bpf;
  for (GstBuffer* b : parts) total += gst_buffer_get_size(b);
  const gsize skip = gsize(plan.cut) * bpf;
  if (skip >= total) return GST_PAD_PROBE_DROP;
  GstBufferPtr joined(gst_buffer_new_allocate(nullptr, total - skip, nullptr));
  GstMapInfo map;
  if (!joined || !gst_buffer_map(joined.get(), &map, GST_MAP_WRITE)) return GST_PAD_PROBE_OK;
  // Position in the whole (silence, held, buffer) and in the output.
  gsize at = 0, out = 0;
  const gsize silenceBytes = gsize(plan.silence) * bpf;
  if (silenceBytes > skip) {
    gst_audio_format_info_fill_silence(ai.finfo, map.data, silenceBytes - skip);
    out = silenceBytes - skip;
  }
  at = silenceBytes;
  for (GstBuffer* b : parts) {
    const gsize size = gst_buffer_get_size(b);
    if (at + size > skip) {
      const gsize from = skip > at ? skip - at : 0;
      gst_buffer_extract(b, from, map.data + out, size - from);
      out += size - from;
    }
    at += size;
  }
  gst_buffer_unmap(joined.get(), &map);
  GST_BUFFER_PTS(joined.get()) = start;
  GST_BUFFER_DURATION(joined.get()) = gst_util_uint64_scale_round((total - skip) / bpf, GST_SECOND, rate);
  GST_BUFFER_FLAG_SET(joined.get(), GST_BUFFER_FLAG_DISCONT);
  GstBufferPtr replaced(buffer);  // the probe owns the buffer it replaces
  info->data = joined.release();
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnFileData(GstPad*, GstPadProbeInfo* info, gpointer data) {
  PipelineShared& s = Of(data);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    std::lock_guard lock(s.mutex);
    s.fileBytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
    s.lastFileActivityMs = NowMs();
  } else if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
      {
        std::lock_guard lock(s.mutex);
        s.fileEos = true;
      }
      s.changed.notify_all();
    }
  }
  return GST_PAD_PROBE_OK;
}

void Probe(GstPad* pad, GstPadProbeType type, GstPadProbeCallback cb, const SharedHandle& s) {
  if (pad) gst_pad_add_probe(pad, type, cb, NewHandle(s), FreeHandle);
}
void Probe(GstElement* element, const char* pad, GstPadProbeType type, GstPadProbeCallback cb, const SharedHandle& s) {
  GstRef<GstPad> p = GstRef<GstPad>::Adopt(gst_element_get_static_pad(element, pad));
  Probe(p.get(), type, cb, s);
}

GstFlowReturn OnNewSample(GstAppSink* sink, gpointer data) {
  PipelineShared& s = Of(data);
  GstSamplePtr sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_OK;
  {
    std::lock_guard lock(s.mutex);
    s.newest = std::move(sample);
    ++s.sequence;
    s.newestArrivedUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
  }
  if (!s.notifyPending.exchange(true)) NotifyFrame(*static_cast<SharedHandle*>(data));
  return GST_FLOW_OK;
}

}  // namespace

PipePtr BuildPipeline(PipeKind kind, const PipelinePlan& plan, const QString& file, QString& why) {
  auto p = std::make_shared<Pipeline>();
  p->kind = kind;
  p->bin = GstRef<GstElement>::Sink(gst_pipeline_new("capture"));
  if (!p->bin) {
    why = QStringLiteral("Cannot render video preview stream");
    return nullptr;
  }
  ++g_livePipelines;
  g_object_weak_ref(G_OBJECT(p->bin.get()), [](gpointer, GObject*) { --g_livePipelines; }, nullptr);
  // One clock for everything: the system's monotonic clock, on which the kernel takes its capture
  // times (a camera's frames, and a sound card's when its source reads them; it only does on this
  // clock). Left to choose, the pipeline takes the microphone's own clock, which is its sample count:
  // sound the device never delivered then shifts the whole timeline unnoticed.
  {
    GstRef<GstClock> system = GstRef<GstClock>::Adopt(gst_system_clock_obtain());
    gst_pipeline_use_clock(GST_PIPELINE(p->bin.get()), system.get());
  }
  // The finaliser reports on the bus after the pipeline went down: keep what it posts.
  gst_pipeline_set_auto_flush_bus(GST_PIPELINE(p->bin.get()), FALSE);
  p->bus = GstRef<GstBus>::Adopt(gst_pipeline_get_bus(GST_PIPELINE(p->bin.get())));

  GstElement* vsrc = gst_device_create_element(plan.video, "vsrc");
  if (!vsrc) {
    why = QStringLiteral("Cannot create video capture filter");
    return nullptr;
  }
  p->vsrc = GstRef<GstElement>::Share(vsrc);
  gst_bin_add(GST_BIN(p->bin.get()), vsrc);

  const double rate = plan.rate;
  bool rateInCaps = false;
  GstCapsPtr srcCaps = SourceCaps(plan.video, plan.format, rate, rateInCaps);
  GstElement* srcFilter = Add(*p, "capsfilter", "srccaps");
  if (srcFilter) g_object_set(srcFilter, "caps", srcCaps.get(), nullptr);
  const GstStructure* srcShape = gst_caps_get_structure(srcCaps.get(), 0);
  const bool jpeg = gst_structure_has_name(srcShape, "image/jpeg");
  // When the device gives the wanted format itself, nothing converts.
  const char* srcFormat = gst_structure_get_string(srcShape, "format");
  int srcWidth = 0, srcHeight = 0;
  gst_structure_get_int(srcShape, "width", &srcWidth);
  gst_structure_get_int(srcShape, "height", &srcHeight);
  const StreamFormat& format = plan.format;
  const bool asIs = !jpeg && srcFormat && format.colourSpace == QLatin1String(srcFormat) &&
                    srcWidth == format.width && srcHeight == format.height;
  GstElement* dec = jpeg ? Add(*p, "jpegdec") : nullptr;
  GstElement* convert = asIs ? nullptr : Add(*p, "videoconvert");
  GstElement* scale = asIs ? nullptr : Add(*p, "videoscale");
  GstElement* rater = (!rateInCaps && rate > 0) ? Add(*p, "videorate") : nullptr;
  GstElement* fmtFilter = Add(*p, "capsfilter", "format");
  GstElement* tee = Add(*p, "tee", "split");
  const QByteArray cs = format.colourSpace.toLatin1();
  GstCapsPtr outCaps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, cs.constData(), "width",
                                         G_TYPE_INT, format.width, "height", G_TYPE_INT, format.height, nullptr));
  if (rate > 0) {
    int n = 0, d = 1;
    gst_util_double_to_fraction(rate, &n, &d);
    gst_caps_set_simple(outCaps.get(), "framerate", GST_TYPE_FRACTION, n, d, nullptr);
  }
  if (fmtFilter) g_object_set(fmtFilter, "caps", outCaps.get(), nullptr);
  bool linked = jpeg ? LinkChain({vsrc, srcFilter, dec, convert, scale})
                     : asIs ? LinkChain({vsrc, srcFilter}) : LinkChain({vsrc, srcFilter, convert, scale});
  GstElement* last = asIs ? srcFilter : scale;
  linked = linked && (rater ? LinkChain({last, rater, fmtFilter, tee}) : LinkChain({last, fmtFilter, tee}));
  if (!linked) {
    why = QStringLiteral("Cannot render video preview stream");
    return nullptr;
  }
  Probe(vsrc, "src", GST_PAD_PROBE_TYPE_BUFFER, OnSourceBuffer, p->shared);

  if (kind != PipeKind::Clip) {
    GstElement* q = Add(*p, "queue", "previewqueue");
    GstElement* conv = Add(*p, "videoconvert", "previewconvert");
    GstElement* sink = Add(*p, "appsink", "preview");
    if (!q || !conv || !sink) {
      why = QStringLiteral("Cannot render video preview stream");
      return nullptr;
    }
    gst_util_set_object_arg(G_OBJECT(q), "leaky", "downstream");
    g_object_set(q, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
    GstCapsPtr bgr(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, kPreviewSinkFormat, nullptr));
    g_object_set(sink, "caps", bgr.get(), "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE,
                 "wait-on-eos", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = OnNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, NewHandle(p->shared), FreeHandle);
    if (!LinkChain({tee, q, conv, sink})) {
      why = QStringLiteral("Cannot render video preview stream");
      return nullptr;
    }
    p->appsink = GstRef<GstElement>::Share(sink);
  }

  if (kind != PipeKind::Preview) {
    GstElement* valve = Add(*p, "valve", "videovalve");
    // Frames the driver lost are filled in, so the picture keeps step with the sound.
    GstElement* keep = kind == PipeKind::Record ? Add(*p, "videorate", "recordrate") : nullptr;
    GstElement* q = Add(*p, "queue", "videoqueue");
    GstElement* mux = Add(*p, "avimux", "mux");
    GstElement* fsink = Add(*p, "filesink", "file");
    if (!valve || !q || !mux || !fsink) {
      why = QStringLiteral("Cannot set output file");
      return nullptr;
    }
    g_object_set(valve, "drop", kind == PipeKind::Record ? TRUE : FALSE, nullptr);
    // The gate before the queue (OnQueueIn) keeps it within its span, a few frames at the lowest
    // rates; leaking is left to the queue only as a last guard, so the camera's thread never waits
    // for the disk.
    const double fps = rate > 0 ? rate : (format.frameRate > 0 ? format.frameRate : 30.0);
    p->shared->framePeriodNs = GstClockTime(GST_SECOND / fps);
    p->shared->queueSpanNs = std::max<GstClockTime>(kRecordQueueNs, 3 * p->shared->framePeriodNs);
    // Counted in frames: the stamps of what waits have gaps where the gate let frames go.
    const guint guard = guint(3 * (p->shared->queueSpanNs / p->shared->framePeriodNs) + 3);
    gst_util_set_object_arg(G_OBJECT(q), "leaky", "downstream");
    g_object_set(q, "max-size-buffers", guard, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
    const QByteArray path = QFile::encodeName(file);
    g_object_set(fsink, "location", path.constData(), "async", FALSE, nullptr);
    if (keep) g_object_set(keep, "skip-to-first", TRUE, nullptr);
    if (!(keep ? LinkChain({tee, valve, keep, q, mux, fsink}) : LinkChain({tee, valve, q, mux, fsink}))) {
      why = QStringLiteral("Cannot set output file");
      return nullptr;
    }
    Probe(valve, "src", GST_PAD_PROBE_TYPE_BUFFER, OnRecordedBuffer, p->shared);
    Probe(q, "sink", GST_PAD_PROBE_TYPE_BUFFER, OnQueueIn, p->shared);
    Probe(q, "src", GST_PAD_PROBE_TYPE_BUFFER, OnQueueOut, p->shared);
    {
      GstRef<GstPad> qsrc = GstRef<GstPad>::Adopt(gst_element_get_static_pad(q, "src"));
      GstRef<GstPad> muxIn = qsrc ? GstRef<GstPad>::Adopt(gst_pad_get_peer(qsrc.get())) : GstRef<GstPad>();
      Probe(muxIn.get(), GST_PAD_PROBE_TYPE_BUFFER, OnMuxedFrame, p->shared);
    }
    Probe(fsink, "sink", GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), OnFileData,
          p->shared);
    p->vvalve = GstRef<GstElement>::Share(valve);
    p->vqueue = GstRef<GstElement>::Share(q);
    p->mux = GstRef<GstElement>::Share(mux);
    p->fsink = GstRef<GstElement>::Share(fsink);
    if (TheFileSinkHook()) TheFileSinkHook()(fsink);

    if (kind == PipeKind::Record && plan.audio) {
      GstElement* asrc = gst_device_create_element(plan.audio, "asrc");
      if (!asrc) {
        why = QStringLiteral("Cannot render audio capture stream");
        return nullptr;
      }
      p->asrc = GstRef<GstElement>::Share(asrc);
      gst_bin_add(GST_BIN(p->bin.get()), asrc);
      ConfigureMicrophoneSource(asrc);
      Probe(asrc, "src", GST_PAD_PROBE_TYPE_BUFFER, OnMicrophoneBuffer, p->shared);
      GstElement* aconv = Add(*p, "audioconvert");
      GstElement* ares = Add(*p, "audioresample");
      GstElement* acaps = Add(*p, "capsfilter");
      // Keeping sound and picture together over hours. Everything is stamped on one clock, the
      // pipeline's: the camera's frames carry the running time they were captured at, and the
      // microphone's buffers get stamps that run gap-free from its first buffer and follow the
      // pipeline clock in steps of 10 ms (OnMicrophoneBuffer, SoundClockFollower: a microphone's own
      // stamps count its samples or jitter). The AVI, though, has no time stamps: a player places
      // frame n at n / rate and sample m at m / sample rate. So each stream must hold exactly
      // rate x time units:
      // - The picture: the recording branch's videorate repeats or drops frames against their time
      //   stamps, so a camera that delivers 29.97 fps while it claims 30 (or loses frames) still gives
      //   30 frames for every second.
      // - The sound: a microphone whose clock runs 0.1 % fast delivers 48,048 samples for every second
      //   of the pipeline clock; written as they come, the sound would lag 3.6 s after an hour. Each
      //   step of the follower parts the stamps from the samples passed on; this audiorate then drops
      //   or adds samples at that buffer boundary (anything over kAudioDriftToleranceNs), so the sound
      //   follows the pipeline clock to within a step: for a 0.1 % error, a 10 ms cut or silence every
      //   10 s, not a smooth resampling.
      GstElement* arate = Add(*p, "audiorate", "audiorate");
      GstElement* avalve = Add(*p, "valve", "audiovalve");
      GstElement* aq = Add(*p, "queue", "audioqueue");
      if (acaps) {
        GstCapsPtr pcm(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                           "interleaved", nullptr));
        g_object_set(acaps, "caps", pcm.get(), nullptr);
      }
      if (avalve) g_object_set(avalve, "drop", TRUE, nullptr);
      if (arate) g_object_set(arate, "tolerance", guint64(kAudioDriftToleranceNs), "skip-to-first", TRUE, nullptr);
      // The sound waits here for the picture it goes with: as long as the picture's queue may hold,
      // plus a frame at the lowest rates. It never leaks (what it lost would part the streams); it is
      // sized so that the gate before the picture's queue keeps it from filling.
      if (aq)
        g_object_set(aq, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                     guint64(p->shared->queueSpanNs * 3 + 2 * GST_SECOND), nullptr);
      if (!LinkChain({asrc, aconv, ares, acaps, arate, avalve, aq, mux})) {
        why = QStringLiteral("Cannot render audio capture stream");
        return nullptr;
      }
      Probe(avalve, "sink", GST_PAD_PROBE_TYPE_BUFFER, OnSoundBeforeValve, p->shared);
      Probe(avalve, "src", GST_PAD_PROBE_TYPE_BUFFER, OnRecordedSound, p->shared);
      Probe(aq, "src", GST_PAD_PROBE_TYPE_BUFFER, OnSoundToFile, p->shared);
      p->avalve = GstRef<GstElement>::Share(avalve);
      p->aqueue = GstRef<GstElement>::Share(aq);
    }
  }
  return p;
}

bool Play(Pipeline& p) {
  if (gst_element_set_state(p.bin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(p.bin.get(), GST_STATE_NULL);
    p.playing = false;
    return false;
  }
  p.playing = true;
  p.playingSinceMs = NowMs();
  return true;
}

void Halt(Pipeline& p) {
  gst_element_set_state(p.bin.get(), GST_STATE_NULL);
  p.playing = false;
}

void Pipeline::SettleFile() {
  if (!target) return;
  int64_t muxed = 0;
  {
    std::lock_guard lock(shared->mutex);
    muxed = shared->muxedFrames;
  }
  target->Settle(kind == PipeKind::Record && muxed > 0);
}

Pipeline::~Pipeline() {
  if (bin) gst_element_set_state(bin.get(), GST_STATE_NULL);
  // The bus is not flushed on the way down (a finaliser reports after it): what is still queued
  // holds references to the pipeline's elements, and goes now.
  if (bus) gst_bus_set_flushing(bus.get(), TRUE);
  // A pipeline dropped without a finaliser never recorded: a start that failed or was cancelled.
  SettleFile();
}

void DetachContext(Pipeline& p) {
  std::lock_guard lock(p.shared->mutex);
  p.shared->context = nullptr;
}

void OpenRecordingValves(Pipeline& p) {
  {
    std::lock_guard lock(p.shared->mutex);
    p.shared->counter.Reset();
    p.shared->counting = true;
    p.shared->recordedFrames = 0;
    p.shared->recordedBytes = 0;
    p.shared->queuedIn = p.shared->queuedOut = 0;
    p.shared->letGo = 0;
  }
  for (const auto& valve : {p.vvalve, p.avalve})
    if (valve) g_object_set(valve.get(), "drop", FALSE, nullptr);
}

RecordingFigures ReadRecordingFigures(const Pipeline& p) {
  const PipelineShared& s = *p.shared;
  RecordingFigures f;
  guint level = 0;
  if (p.vqueue) g_object_get(p.vqueue.get(), "current-level-buffers", &level, nullptr);
  int64_t lost = 0;
  {
    std::lock_guard lock(p.shared->mutex);
    f.frames = s.muxedFrames;
    f.bytes = s.muxedBytes;
    f.fileBytes = s.fileBytes;
    f.dropped = s.counter.dropped();
    f.countable = s.counter.countable() || s.counter.frames() == 0;
    // Frames the writer could not take in time: those the gate let go, and what went into the queue
    // and neither came out nor waits there.
    lost = std::max<int64_t>(0, s.queuedIn - s.queuedOut - int64_t(level)) + s.letGo;
  }
  f.dropped += lost;
  return f;
}

static bool IsFrom(GstObject* src, const GstRef<GstElement>& e) {
  return e && src && (src == GST_OBJECT(e.get()) || gst_object_has_as_ancestor(src, GST_OBJECT(e.get())));
}

QString StartFailureCause(Pipeline& p) {
  QString cause;
  while (GstMessagePtr msg{gst_bus_pop_filtered(p.bus.get(), GST_MESSAGE_ERROR)}) {
    if (!cause.isEmpty()) continue;
    GstObject* src = GST_MESSAGE_SRC(msg.get());
    if (IsFrom(src, p.asrc))
      cause = QStringLiteral("Cannot start the microphone");
    else if (p.fsink && src == GST_OBJECT(p.fsink.get()))
      cause = QStringLiteral("Cannot set output file");
    else if (IsFrom(src, p.vsrc))
      cause = QStringLiteral("Cannot start the camera");
  }
  // A part that refused without a message is the one left behind in a lower state.
  auto stuck = [](const GstRef<GstElement>& e, GstState below) {
    GstState state = GST_STATE_VOID_PENDING;
    return e && gst_element_get_state(e.get(), &state, nullptr, 0) != GST_STATE_CHANGE_ASYNC && state < below;
  };
  if (cause.isEmpty() && stuck(p.asrc, GST_STATE_PAUSED)) cause = QStringLiteral("Cannot start the microphone");
  if (cause.isEmpty() && stuck(p.fsink, GST_STATE_READY)) cause = QStringLiteral("Cannot set output file");
  if (cause.isEmpty() && stuck(p.vsrc, GST_STATE_PAUSED)) cause = QStringLiteral("Cannot start the camera");
  return cause.isEmpty() ? QStringLiteral("Cannot start the recording") : cause;
}

Trouble Classify(const Pipeline& p, GstMessage* msg) {
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ERROR) return Trouble::None;
  GErrorPtr error;
  gst_message_parse_error(msg, error.out(), nullptr);
  GstObject* src = GST_MESSAGE_SRC(msg);
  if (IsFrom(src, p.vsrc)) {
    // A source that never produced a frame refused to start, or was pulled at once: which of the
    // two, the camera's listing tells.
    return p.sawFrame() ? Trouble::DeviceLost : Trouble::SourceRefused;
  }
  if (IsFrom(src, p.asrc)) return Trouble::MicrophoneLost;
  if (IsFrom(src, p.fsink) && error.get() && error.get()->domain == GST_RESOURCE_ERROR &&
      error.get()->code == GST_RESOURCE_ERROR_NO_SPACE_LEFT)
    return Trouble::DiskFull;
  return Trouble::ErrorAbort;
}

PreviewFrame NewestPreviewFrameOf(const Pipeline& p) {
  PreviewFrame frame;
  if (!p.appsink) return frame;
  GstSamplePtr sample;
  {
    std::lock_guard lock(p.shared->mutex);
    sample = p.shared->newest;
    frame.sequence = p.shared->sequence;
    frame.arrivedUs = p.shared->newestArrivedUs;
  }
  if (GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr) frame.cameraFrame = GST_BUFFER_OFFSET(buffer);
  GstVideoInfo info;
  if (!sample || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()))) return PreviewFrame{};
  static const GstVideoFormat kSinkFormat = gst_video_format_from_string(kPreviewSinkFormat);
  if (GST_VIDEO_INFO_FORMAT(&info) != kSinkFormat) return PreviewFrame{};
  auto owned = std::make_unique<MappedSample>(std::move(sample));
  if (!owned->ok() || owned->size() < gsize(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)) * GST_VIDEO_INFO_HEIGHT(&info))
    return PreviewFrame{};
  MappedSample* mapped = owned.release();
  // The picture shares the buffer; the mapping (and the sample) go when the last copy of it does.
  frame.image = QImage(
      mapped->data(), GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), GST_VIDEO_INFO_PLANE_STRIDE(&info, 0),
      kPreviewImageFormat, [](void* m) { delete static_cast<MappedSample*>(m); }, mapped);
  return frame;
}

SnapshotResult GrabPreviewFrame(const Pipeline& p, const QString& path) {
  GstSamplePtr sample;
  {
    std::lock_guard lock(p.shared->mutex);
    sample = p.shared->newest;
  }
  if (!sample) return SnapshotResult::NoPicture;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()))) return SnapshotResult::NoPicture;
  MappedSample mapped(sample);
  if (!mapped.ok()) return SnapshotResult::NoPicture;
  // The file is 24-bit whatever the preview sink holds.
  const auto write = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRx ? WriteBgrxSnapshot
                     : GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR ? WriteBgrSnapshot
                                                                             : nullptr;
  if (!write) return SnapshotResult::NoPicture;
  return write(path, mapped.data(), mapped.size(), GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
               GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
}

void ConfigureMicrophoneSource(GstElement* source) {
  // The kernel gives up on a read that waits longer than the ring buffer lasts (an input/output
  // error, after which the source restarts the card and loses what it held); ALSA's own recorder
  // uses half a second too.
  if (!source || !GST_IS_AUDIO_BASE_SRC(source)) return;
  g_object_set(source, "buffer-time", gint64(kMicrophoneBufferUs), "latency-time", gint64(kMicrophonePeriodUs), nullptr);
}

int LivePipelineCount() { return g_livePipelines; }

void SetFileSinkHook(CaptureEngine::FileSinkHook hook) { TheFileSinkHook() = std::move(hook); }

}  // namespace tarsel
