#include "capture/engine/capture_engine.h"

#include <sys/statvfs.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include "capture/devices/device_discovery.h"
#include "capture/engine/camera_choice.h"
#include "capture/devices/device_formats.h"
#include "capture/engine/recording_target.h"
#include "capture/devices/remembered_controls.h"
#include "capture/engine/snapshot_writer.h"
#include "capture/logic/sound_clock.h"
#include "capture/logic/sound_start.h"
#include "platform/gst/bus_watch.h"
#include "platform/paths.h"
#include "skin/profile.h"
#include "skin/translate.h"

namespace tarsel {
namespace {

using Clock = std::chrono::steady_clock;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

constexpr int kWatchdogPeriodMs = 250;
// The recording branch's queue: about this much video (or sound) waits for a slow writer before the
// oldest of it is dropped, so the camera's thread never waits for the disk. (A second of raw 640x480
// video is 14 to 28 MB of memory, and what a slow writer still has to write after a stop.)
constexpr guint64 kRecordQueueNs = 1 * GST_SECOND;

// How far the sound may part from the pipeline clock before samples are dropped or added (see the
// recording pipeline's build).
constexpr guint64 kAudioDriftToleranceNs = 1 * GST_MSECOND;

// Names of the messages a finaliser posts on its pipeline's bus.
constexpr const char* kFinalisedMessage = "tarsel-finalised";
constexpr const char* kReleasedMessage = "tarsel-released";

// ----- process-wide accounting (no engine state: counts of what is alive) -----

std::atomic<int> g_livePipelines{0};

struct Finalisers {
  std::mutex mutex;
  std::condition_variable done;
  int pending = 0;
};
Finalisers& Pending() {
  static Finalisers* f = new Finalisers;  // worker threads may still finish during exit
  return *f;
}

CaptureEngine::FileSinkHook& TheFileSinkHook() {
  static CaptureEngine::FileSinkHook hook;
  return hook;
}

// The engine a pipeline reports to; reset when the engine goes, so late callbacks find nothing.
struct OwnerToken {
  CaptureEngine::Impl* impl;
};

// What the streaming threads of one pipeline write and the GUI thread (and a finaliser) read.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  GstSamplePtr newest;
  uint64_t sequence = 0;
  int64_t newestArrivedUs = 0;
  std::atomic<bool> notifyPending{false};
  std::atomic<int64_t> lastSourceBufferMs{0};
  std::atomic<uint64_t> sourceBuffers{0};  // every frame the camera delivered
  std::weak_ptr<OwnerToken> owner;  // set once before the pipeline runs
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
  bool ending = false;
  // Touched only by the microphone's streaming thread.
  SoundClockFollower soundClock;
};

enum class PipeKind { Preview, Record, Clip };

// One pipeline and the elements the engine talks to. Destroying it stops it (joining its threads);
// a finaliser may be the last holder, so nothing here belongs to the GUI thread.
struct Pipeline {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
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
  void SettleFile() {
    if (!target) return;
    int64_t muxed = 0;
    {
      std::lock_guard lock(shared->mutex);
      muxed = shared->muxedFrames;
    }
    target->Settle(kind == PipeKind::Record && muxed > 0);
  }
  ~Pipeline() {
    if (bin) gst_element_set_state(bin.get(), GST_STATE_NULL);
    // The bus is not flushed on the way down (a finaliser reports after it): what is still queued
    // holds references to the pipeline's elements, and goes now.
    if (bus) gst_bus_set_flushing(bus.get(), TRUE);
    // A pipeline dropped without a finaliser never recorded: a start that failed or was cancelled.
    SettleFile();
  }
};
using PipePtr = std::shared_ptr<Pipeline>;

// ----- formats -----

const QStringList& KnownColourSpaces() {
  static const QStringList spaces{QStringLiteral("I420"), QStringLiteral("BGR"), QStringLiteral("YUY2")};
  return spaces;
}

GstCapsPtr DeviceCaps(GstDevice* video) { return GstCapsPtr(video ? gst_device_get_caps(video) : nullptr); }

// The device's own format: its first offered structure, fixed near 640x480 at 30 fps; a colour
// space the recording cannot hold becomes I420.
StreamFormat DefaultFormat(GstDevice* video) {
  StreamFormat f{QStringLiteral("I420"), 640, 480, 0.0};
  GstCapsPtr caps = DeviceCaps(video);
  if (!caps || gst_caps_is_empty(caps.get()) || gst_caps_is_any(caps.get())) return f;
  GstCapsPtr first(gst_caps_copy_nth(caps.get(), 0));
  GstStructure* s = gst_caps_get_structure(first.get(), 0);
  gst_structure_fixate_field_nearest_int(s, "width", 640);
  gst_structure_fixate_field_nearest_int(s, "height", 480);
  gst_structure_fixate_field_nearest_fraction(s, "framerate", 30, 1);
  GstCapsPtr fixed(gst_caps_fixate(gst_caps_ref(first.get())));
  s = gst_caps_get_structure(fixed.get(), 0);
  int w = 0, h = 0, n = 0, d = 1;
  if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) && w > 0 && h > 0) {
    f.width = w;
    f.height = h;
  }
  if (gst_structure_get_fraction(s, "framerate", &n, &d) && d > 0 && n > 0) f.frameRate = double(n) / d;
  const char* name = gst_structure_get_string(s, "format");
  if (gst_structure_has_name(s, "video/x-raw") && name && KnownColourSpaces().contains(QString::fromLatin1(name)))
    f.colourSpace = QString::fromLatin1(name);
  return f;
}

// A format the device can give us: a colour space the recording holds and a size the device
// offers in some form (we convert colours and decode motion JPEG, but never scale).
bool FormatAcceptable(GstDevice* video, const StreamFormat& f) {
  if (!KnownColourSpaces().contains(f.colourSpace) || f.width <= 0 || f.height <= 0) return false;
  GstCapsPtr caps = DeviceCaps(video);
  if (!caps || gst_caps_is_any(caps.get())) return true;
  const DeviceFormats formats = FormatsFromCaps(caps.get());
  for (const PixelFormat& p : formats)
    for (const FrameSizes& s : p.sizes)
      if (s.Contains(uint32_t(f.width), uint32_t(f.height))) return true;
  return false;
}


// The caps asked of the source: the wanted format itself when the device offers it, otherwise any
// raw format or motion JPEG of that size; with the rate when the device offers it (`rateInCaps`).
GstCapsPtr SourceCaps(GstDevice* video, const StreamFormat& f, double rate, bool& rateInCaps) {
  GstCapsPtr device = DeviceCaps(video);
  int rn = 0, rd = 1;
  if (rate > 0) gst_util_double_to_fraction(rate, &rn, &rd);
  const QByteArray fmt = f.colourSpace.toLatin1();
  struct Try {
    const char* media;
    bool withFormat;
    bool withRate;
  } const tries[] = {{"video/x-raw", true, true},  {"video/x-raw", false, true},  {"image/jpeg", false, true},
                     {"video/x-raw", true, false}, {"video/x-raw", false, false}, {"image/jpeg", false, false}};
  for (const Try& t : tries) {
    if (t.withRate && rate <= 0) continue;
    GstCapsPtr want(gst_caps_new_simple(t.media, "width", G_TYPE_INT, f.width, "height", G_TYPE_INT, f.height,
                                        nullptr));
    GstStructure* s = gst_caps_get_structure(want.get(), 0);
    if (t.withFormat) gst_structure_set(s, "format", G_TYPE_STRING, fmt.constData(), nullptr);
    if (t.withRate) gst_structure_set(s, "framerate", GST_TYPE_FRACTION, rn, rd, nullptr);
    if (!device || gst_caps_is_any(device.get())) {
      if (!t.withFormat && !device) continue;
      rateInCaps = t.withRate;
      return want;
    }
    GstCapsPtr both(gst_caps_intersect(device.get(), want.get()));
    if (gst_caps_is_empty(both.get())) continue;
    GstCapsPtr first(gst_caps_copy_nth(both.get(), 0));
    GstStructure* fs = gst_caps_get_structure(first.get(), 0);
    if (gst_structure_has_field(fs, "framerate"))
      gst_structure_fixate_field_nearest_fraction(fs, "framerate", rate > 0 ? rn : 30, rate > 0 ? rd : 1);
    rateInCaps = t.withRate || rate <= 0;
    return GstCapsPtr(gst_caps_fixate(gst_caps_ref(first.get())));
  }
  rateInCaps = false;
  return GstCapsPtr(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, f.width, "height", G_TYPE_INT,
                                        f.height, nullptr));
}

// ----- pipeline building -----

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
using SharedHandle = std::shared_ptr<Shared>;
gpointer NewHandle(const SharedHandle& s) { return new SharedHandle(s); }
void FreeHandle(gpointer p) { delete static_cast<SharedHandle*>(p); }
Shared& Of(gpointer p) { return **static_cast<SharedHandle*>(p); }

GstPadProbeReturn OnSourceBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  Shared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  s.lastSourceBufferMs = NowMs();
  ++s.sourceBuffers;
  std::lock_guard lock(s.mutex);
  if (s.counting) s.counter.Add(GST_BUFFER_OFFSET(buffer));
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnRecordedBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  Shared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  std::lock_guard lock(s.mutex);
  if (s.firstVideoTime == GST_CLOCK_TIME_NONE) s.firstVideoTime = GST_BUFFER_PTS(buffer);
  ++s.recordedFrames;
  s.recordedBytes += double(gst_buffer_get_size(buffer));
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnQueueIn(GstPad*, GstPadProbeInfo* info, gpointer data) {
  Shared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  {
    std::lock_guard lock(s.mutex);
    ++s.queuedIn;
    if (GST_BUFFER_PTS_IS_VALID(buffer))
      s.queuedVideoEnd = GST_BUFFER_PTS(buffer) + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
  }
  s.changed.notify_all();  // sound waiting for the picture (OnSoundToFile)
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnQueueOut(GstPad*, GstPadProbeInfo*, gpointer data) {
  Shared& s = Of(data);
  std::lock_guard lock(s.mutex);
  ++s.queuedOut;
  return GST_PAD_PROBE_OK;
}

// A video frame handed to the muxer: the end of stream can no longer overtake it, so it is in the
// file once the file is finalised.
GstPadProbeReturn OnMuxedFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
  Shared& s = Of(data);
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

// Into the muxer: sound never runs ahead of the picture, and once the recording is being ended, no
// sound past the end of the last frame. The camera's frames reach the recording queue later after
// their capture than the microphone's sound does (more so on a busy machine), so when both valves
// close the sound would run on beyond the picture, which a player would play over a frozen last
// picture. A buffer whose sound the queued frames do not cover yet waits for them (briefly: a camera
// that stalls must not hold the sound up for long; the queue before it is leaky, so nothing upstream
// waits).
constexpr auto kSoundWaitsForPicture = std::chrono::milliseconds(250);

GstPadProbeReturn OnSoundToFile(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  Shared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const GstClockTime soundEnd = GST_BUFFER_PTS_IS_VALID(buffer) && GST_BUFFER_DURATION_IS_VALID(buffer)
                                    ? GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer)
                                    : GST_CLOCK_TIME_NONE;
  GstClockTime end;
  {
    std::unique_lock lock(s.mutex);
    if (soundEnd != GST_CLOCK_TIME_NONE)
      s.changed.wait_for(lock, kSoundWaitsForPicture, [&] {
        return s.ending || s.abandon || (s.queuedVideoEnd != GST_CLOCK_TIME_NONE && s.queuedVideoEnd >= soundEnd);
      });
    if (!s.ending) return GST_PAD_PROBE_OK;
    end = s.queuedVideoEnd;  // read live: a frame on its way past the closing valve still counts
  }
  if (end == GST_CLOCK_TIME_NONE) return GST_PAD_PROBE_OK;
  SoundSpan span;
  GstAudioInfo ai;
  if (!SoundSpanOf(pad, buffer, span, ai)) return GST_PAD_PROBE_OK;
  if (span.ptsNs >= end) return GST_PAD_PROBE_DROP;
  const int64_t keep = int64_t(gst_util_uint64_scale(end - span.ptsNs, guint64(GST_AUDIO_INFO_RATE(&ai)), GST_SECOND));
  if (keep >= span.samples) return GST_PAD_PROBE_OK;
  buffer = gst_buffer_make_writable(buffer);
  gst_buffer_resize(buffer, 0, gssize(keep) * GST_AUDIO_INFO_BPF(&ai));
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(guint64(keep), GST_SECOND, guint64(GST_AUDIO_INFO_RATE(&ai)));
  info->data = buffer;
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
  Shared& s = Of(data);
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
  Shared& s = Of(data);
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
  Shared& s = Of(data);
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
  Shared& s = Of(data);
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

void NotifyFrame(const std::shared_ptr<Shared>& shared);

GstFlowReturn OnNewSample(GstAppSink* sink, gpointer data) {
  Shared& s = Of(data);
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

// What a pipeline is built from.
struct PipelinePlan {
  GstDevice* video = nullptr;
  GstDevice* audio = nullptr;  // the microphone of a recording; null: no sound
  StreamFormat format;
  double rate = 0;  // frames per second asked of the source; 0: its own
};

// Builds the pipeline of `kind`; null when an element is missing or cannot be linked (`why` names
// the part that failed).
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
    // A writer that cannot keep up loses the oldest frames here instead of holding up the camera.
    gst_util_set_object_arg(G_OBJECT(q), "leaky", "downstream");
    g_object_set(q, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", kRecordQueueNs, nullptr);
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
      if (aq) {
        gst_util_set_object_arg(G_OBJECT(aq), "leaky", "downstream");
        g_object_set(aq, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", kRecordQueueNs, nullptr);
      }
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

// Sets the pipeline playing; false (and stopped) when a part refuses.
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

// ----- finalising a file (on a worker thread) -----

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
  Shared& s = *p.shared;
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

// The worker of a stopped recording or a snapshot clip: finalises the file, reports the result on
// the pipeline's bus (kFinalisedMessage, field "ok"), takes the pipeline down, then reports that
// (kReleasedMessage; for a clip with field "snapshot", the SnapshotResult of decoding its first
// frame into `bmpPath`). The GUI thread never waits for any of it.
void Finalise(PipePtr p, QString clipPath, QString bmpPath) {
  bool gotFrame = true;
  if (p->kind == PipeKind::Clip) {
    // The clip's picture is one that reached the muxer: a frame merely past the valve can still be
    // overtaken by the end of stream.
    Shared& s = *p->shared;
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
    qAddPostRoutine([] { CaptureEngine::WaitForFinalisers(kFinaliseIdleMs + 5000); });
  }
  std::thread(Finalise, p, clipPath, bmpPath).detach();
}

std::optional<uint64_t> FreeBytesFor(const QString& file) {
  const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
  struct statvfs st {};
  if (statvfs(folder.constData(), &st) != 0) return std::nullopt;
  return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

bool IsFrom(GstObject* src, const GstRef<GstElement>& e) {
  return e && src && (src == GST_OBJECT(e.get()) || gst_object_has_as_ancestor(src, GST_OBJECT(e.get())));
}

// SourceRefused: the camera's own error before its first frame (a start it refused, or a camera
// pulled at once).
enum class Trouble { None, ErrorAbort, SourceRefused, DiskFull, MicrophoneLost, DeviceLost };

// Which of two troubles a batch of messages is handled as.
int Weight(Trouble t) {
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
bool CameraMayBeBehind(Trouble t) { return t == Trouble::MicrophoneLost; }

constexpr int kDoubtTickMs = 50;

}  // namespace

namespace {

// The microphone for `video` from `audioDevices` by the profile's Audio value: with a value, the
// camera's own microphone, else the first one; without, the first one unless the camera was found
// by its name.
GstDevice* ChooseAudioDevice(const CaptureDeviceList& audioDevices, GstDevice* video, bool videoByName) {
  const QString wantedAudio = GetProfileString(QStringLiteral("CAPTURE_DEVICE"), QStringLiteral("Audio"));
  if (!wantedAudio.isEmpty()) {
    for (const auto& dev : audioDevices)
      if (IsCameraAudioDevice(dev.device.get(), video)) return dev.device.get();
    return audioDevices.empty() ? nullptr : audioDevices.front().device.get();
  }
  // Kept as it always was: with no Audio value, a camera found by its name records without sound.
  if (!videoByName && !audioDevices.empty()) return audioDevices.front().device.get();
  return nullptr;
}

}  // namespace

// ----- the engine -----

namespace {
uint64_t NextOpening() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}
}  // namespace

struct CaptureEngine::Impl {
  // A pipeline the engine holds and the watch on its bus (GUI thread only).
  struct Slot {
    PipePtr pipe;
    BusWatch watch;
    void reset() {
      watch.reset();
      pipe.reset();
    }
  };

  std::shared_ptr<OwnerToken> token = std::make_shared<OwnerToken>(OwnerToken{this});
  // Tells one opening from the next, so a step that ran a nested event loop can see it was overtaken.
  const uint64_t opening = NextOpening();
  bool open = false;
  CaptureHost* host = nullptr;
  QRect cameraRect;
  CaptureDeviceList videoDevices, audioDevices;
  GstRef<GstDevice> video, audio;  // the current pair
  bool videoSource = false, audioSource = false;
  EngineFlags flags;
  bool wantAudio = true;
  bool audioRelevant = true;
  double frameRate = 8.0;
  bool applyFrameRate = false;  // set by the first recording of this engine
  bool useTimeLimit = false;
  int timeLimit = 15;
  QString recordFile, snapshotFile;
  StreamFormat format;
  std::optional<StreamFormat> formatOnTrial;  // the format to go back to if the new one never runs
  Slot active;     // the preview or the running recording
  Slot finishing;  // a recording or clip whose file a worker is finalising
  bool restoreAfterFinish = false;
  QString messageAfterFinish;  // shown once the file is finalised
  bool diskFullWhileFinishing = false;
  uint64_t generation = 0;  // grows with every pipeline built or dropped
  int64_t startTick = 0, stopTick = 0;
  bool handlingEvents = false;
  bool escapePressed = false;
  int failedStarts = 0;  // preview pipelines in a row that failed before their first frame
  std::unique_ptr<QTimer> watchdog;
  int removedHandler = 0;
  SourcePagesHook sourcePagesHook;
  bool videoByName = false;         // the video device was chosen by the profile's name
  bool microphoneExpected = false;  // the device choice gave a microphone when the engine opened
  QString promptNote;               // said with the next start prompt
  // The camera is known to be gone (its removal was reported, or a failure was found to be its loss)
  // while the step that says so may still wait for a box: no other failure is told from then on.
  bool lossNoticed = false;
  bool lossTold = false;  // the host heard of this loss (once)
  // A failure the camera's loss would explain as well, held until the camera shows which it is.
  struct Doubt {
    std::weak_ptr<Pipeline> pipe;
    Trouble worst = Trouble::None;
    uint64_t framesAt = 0;
    int64_t sinceMs = 0;
  };
  std::optional<Doubt> doubt;
  std::unique_ptr<QTimer> doubtTimer;

  // The microphone is judged when a recording starts, not when the preview opened: one pulled since
  // leaves this clip without sound (and the user is told, as one was expected), one plugged in or
  // back since is used. False when an expected microphone is missing.
  bool ChooseMicrophoneForRecording() {
    if (!audioRelevant || !video) return true;
    CaptureDeviceList videos, audios;
    EnumerateCaptureDevices(videos, audios);
    GstDevice* chosen = ChooseAudioDevice(audios, video.get(), videoByName);
    if (chosen != audio.get()) audio = GstRef<GstDevice>::Share(chosen);
    audioSource = false;
    if (audio) {
      GstRef<GstElement> a = GstRef<GstElement>::Sink(gst_device_create_element(audio.get(), nullptr));
      audioSource = static_cast<bool>(a);
      if (!audioSource) ShowEngineError(QStringLiteral("Cannot create audio capture filter"));
    }
    wantAudio = audioSource;
    return audio || !microphoneExpected;
  }

  Impl() { OpenEngines().insert(this); }
  ~Impl() {
    OpenEngines().erase(this);
    token->impl = nullptr;
  }
  // Every engine object alive (GUI thread only), so the program's exit can stop their recordings.
  static std::set<Impl*>& OpenEngines() {
    static auto* engines = new std::set<Impl*>;  // never destroyed: an engine may outlive exit's statics
    return *engines;
  }

  // Every transition ends here: the state table's invariant holds.
  void Check() const { assert(flags.Valid()); }

  // Once the camera is known to be gone, only its loss is told: a microphone or a preview that could
  // not start because of it is no news of its own.
  void ShowEngineError(const QString& text, bool evenAfterLoss = false) {
    if (host && (evenAfterLoss || !lossNoticed)) host->ShowError(TranslateText(text));
  }
  void TellTrouble(const QString& translated) {
    if (host && !translated.isEmpty() && !lossNoticed) host->ShowError(translated);
  }
  // The camera the engine previews is still attached (as far as the system has said).
  bool CameraListed() const { return video && IsCaptureDeviceListed(video.get()); }
  void SetStatus(const QString& text) {
    if (host) host->SetStatusText(text);
  }
  void Repaint() {
    if (host) host->Repaint();
  }

  double WantedRate() const { return applyFrameRate ? frameRate : format.frameRate; }

  void Watch(Slot& slot) {
    if (!slot.pipe || !slot.pipe->bus) return;
    slot.watch = BusWatch(slot.pipe->bus.get(), [this] { HandleBusReadable(); });
  }

  PipePtr Build(PipeKind kind, const QString& file, QString& why) {
    PipelinePlan plan;
    plan.video = video.get();
    plan.audio = kind == PipeKind::Record && wantAudio ? audio.get() : nullptr;
    plan.format = format;
    plan.rate = WantedRate();
    PipePtr p = BuildPipeline(kind, plan, file, why);
    if (p) p->shared->owner = token;
    return p;
  }

  // ----- the engine's steps -----

  void DropPipeline() {
    active.reset();
    ++generation;
  }

  void DismantleGraph() {
    DropPipeline();
    flags.previewGraphBuilt = flags.previewing = flags.recording = false;
    if (!flags.finalising) flags.recordGraphBuilt = false;
    Check();
  }

  bool AssemblePreviewGraph() {
    if (flags.previewGraphBuilt) return true;
    if (!EngineFlags::CanAssemble(flags, videoSource, wantAudio, audioSource)) return false;
    if (flags.recordGraphBuilt) DismantleGraph();
    QString why;
    PipePtr p = Build(PipeKind::Preview, QString(), why);
    if (!p) return false;
    active.pipe = std::move(p);
    Watch(active);
    ++generation;
    flags.previewGraphBuilt = true;
    Check();
    return true;
  }

  bool RunPreview() {
    if (flags.previewing) return true;
    if (!flags.previewGraphBuilt || !active.pipe) return false;
    if (!Play(*active.pipe)) return false;
    flags.previewing = true;
    // Cameras forget their controls when replugged or re-enumerated: the user's values go back now.
    ApplyRememberedControls(video.get());
    Check();
    return true;
  }

  bool HaltPreview() {
    if (!flags.previewing) return false;
    if (active.pipe) Halt(*active.pipe);
    flags.previewing = false;
    Check();
    Repaint();
    return true;
  }

  // Brings the preview back after a recording or a failed start; false when it cannot run.
  bool RestorePreview() {
    if (flags.previewing) return true;
    if (lossNoticed) return false;
    if (flags.finalising) {
      restoreAfterFinish = true;
      return true;
    }
    if (flags.recordGraphBuilt) DismantleGraph();
    return AssemblePreviewGraph() && RunPreview();
  }

  void ReleaseCaptureFilters() { videoSource = audioSource = false; }

  bool CreateCaptureFilters() {
    ReleaseCaptureFilters();
    if (!video) return false;
    // A device that vanished gives no element: silently no source.
    GstRef<GstElement> probe = GstRef<GstElement>::Sink(gst_device_create_element(video.get(), nullptr));
    if (!probe) return false;
    videoSource = true;
    format = DefaultFormat(video.get());
    formatOnTrial.reset();
    audioRelevant = true;
    if (!audio) {
      wantAudio = false;
    } else {
      GstRef<GstElement> a = GstRef<GstElement>::Sink(gst_device_create_element(audio.get(), nullptr));
      if (!a) {
        wantAudio = false;
        ShowEngineError(QStringLiteral("Cannot create audio capture filter"));
      } else {
        audioSource = true;
      }
    }
    return true;
  }

  // The figures describe the file: the frames that reached it (not the camera's, which at a low rate
  // are several times as many, nor one still on its way when the recording stopped), their bytes, and
  // the time they play for at the recording's rate. Drops are the camera's (gaps in its frame numbers)
  // and the writer's (frames its queue had to let go).
  void UpdateRecordStatus(bool final, const PipePtr& pipe) {
    if (!pipe) return;
    Shared& s = *pipe->shared;
    int64_t frames = 0, dropped = 0, lost = 0;
    uint64_t bytes = 0;
    bool countable = true;
    guint level = 0;
    if (pipe->vqueue) g_object_get(pipe->vqueue.get(), "current-level-buffers", &level, nullptr);
    {
      std::lock_guard lock(s.mutex);
      frames = s.muxedFrames;
      bytes = s.muxedBytes;
      dropped = s.counter.dropped();
      countable = s.counter.countable() || s.counter.frames() == 0;
      // Frames the writer could not take in time: what went into the queue and neither came out nor
      // waits there.
      lost = std::max<int64_t>(0, s.queuedIn - s.queuedOut - int64_t(level));
    }
    if (!countable) {
      SetStatus(QString::fromLatin1(kNoCaptureInformation));
      return;
    }
    dropped += lost;
    if (!final) {
      SetStatus(LiveStatisticsText(frames, dropped, NowMs() - startTick));
      return;
    }
    SetStatus(FinalStatisticsText(frames, dropped, RecordedPlayingMs(frames, frameRate, stopTick - startTick),
                                  frames ? double(bytes) / double(frames) : 0.0));
  }

  // Pops the errors waiting on a pipeline's bus and names the part that failed first.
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

  bool AssembleRecordGraph(PipeKind kind) {
    if (flags.recordGraphBuilt) return !flags.finalising;
    if (flags.recording || flags.previewing || flags.finalising || !videoSource || (wantAudio && !audioSource))
      return false;
    if (recordFile.isEmpty()) return false;
    if (flags.previewGraphBuilt) DismantleGraph();
    QString why;
    // Before the file sink opens (and truncates) the file: what is there now is set aside.
    auto target = std::make_unique<RecordingTarget>(recordFile);
    PipePtr p = Build(kind, recordFile, why);
    if (!p) {
      if (kind == PipeKind::Record) ShowEngineError(why);
      return false;
    }
    p->target = std::move(target);
    // The file sink opens its file on the way to READY: an unwritable target shows here.
    if (gst_element_set_state(p->bin.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
      const QString cause = StartFailureCause(*p);
      p.reset();
      if (kind == PipeKind::Record) {
        // A camera pulled since the dialog opened fails here too: that is its loss, not a failed file.
        if (!CameraListed()) AsEventPass([this] { DeviceLost(); });
        else ShowEngineError(cause);
      }
      return false;
    }
    active.pipe = std::move(p);
    Watch(active);
    ++generation;
    flags.recordGraphBuilt = true;
    Check();
    return true;
  }

  // A failed start of a recording: the pipeline goes, the preview comes back, one message.
  void FailedStart(const QString& cause) {
    DismantleGraph();
    RestorePreview();
    if (!cause.isEmpty()) ShowEngineError(cause);
    Repaint();
  }

  // Hands the running recording (or clip) to a finaliser: the engine keeps it as `finishing` and
  // takes no new work until the worker reports that the pipeline is down.
  void StartFinishing(const QString& clipPath = QString(), const QString& bmpPath = QString()) {
    finishing.reset();
    finishing.pipe = std::move(active.pipe);
    active.reset();
    ++generation;
    if (finishing.pipe) {
      std::lock_guard lock(finishing.pipe->shared->mutex);
      finishing.pipe->shared->counting = false;
    }
    Watch(finishing);
    flags.recording = flags.previewing = flags.previewGraphBuilt = false;
    flags.recordGraphBuilt = flags.finalising = finishing.pipe != nullptr;
    diskFullWhileFinishing = false;
    Check();
    if (finishing.pipe) StartFinaliser(finishing.pipe, clipPath, bmpPath);
  }

  // The worker finished with the file: statistics and, when it failed, why.
  void OnFinalised(bool ok) {
    if (!finishing.pipe) return;
    if (finishing.pipe->kind == PipeKind::Record) {
      UpdateRecordStatus(true, finishing.pipe);
      QString message = std::exchange(messageAfterFinish, QString());
      if (diskFullWhileFinishing && message.isEmpty())
        message = TranslateText(QStringLiteral("Cannot capture file.Insufficient disk space available")) +
                  QLatin1Char('\n') + TranslateText(QStringLiteral("The clip was saved up to this point."));
      if (!ok) {
        const QString incomplete = TranslateText(QStringLiteral("The recording could not be finished: the clip may be incomplete."));
        message = message.isEmpty() ? incomplete : message + QLatin1Char('\n') + incomplete;
      }
      if (!message.isEmpty() && host) host->ShowError(message);
    }
  }

  // The worker took the pipeline down: the engine is free again.
  void OnReleased(SnapshotResult snapshot) {
    if (!finishing.pipe) return;
    const PipeKind kind = finishing.pipe->kind;
    finishing.reset();
    flags.finalising = false;
    flags.recordGraphBuilt = false;
    ++generation;
    Check();
    if (kind == PipeKind::Clip) ReportSnapshot(snapshot);
    if (std::exchange(restoreAfterFinish, false) && open && videoSource) {
      if (!(AssemblePreviewGraph() && RunPreview())) PreviewFailed();
    }
    Repaint();
  }

  void ReportSnapshot(SnapshotResult r) {
    if (r == SnapshotResult::Written) {
      const QString name = QFileInfo(snapshotFile).fileName();
      SetStatus(QStringLiteral("Snap shot has saved '%1' to Album Folder").arg(name));
      return;
    }
    SetStatus(TranslateText(r == SnapshotResult::DiskFull
                                ? QStringLiteral("Fail to snapshot (Insufficient disk space available)")
                            : r == SnapshotResult::WriteFailed ? QStringLiteral("Fail to snapshot (Cannot write the file)")
                                                               : QStringLiteral("Fail to snapshot (No picture from the camera)")));
  }

  bool HaltRecording() {
    if (!flags.recording) return false;
    stopTick = NowMs();
    if (host) host->StopTimer(kRecordTimerId);
    SetStatus(TranslateText(QStringLiteral("Stopping capture...")));
    StartFinishing();
    Repaint();
    return true;
  }

  bool EndRecording() {
    const bool stopped = HaltRecording();
    if (flags.finalising) {
      restoreAfterFinish = true;
      return true;
    }
    if (flags.recordGraphBuilt) DismantleGraph();
    const bool ok = AssemblePreviewGraph() && RunPreview();
    Repaint();
    (void)stopped;
    return ok;
  }

  // ----- graph events -----

  void DeviceLost() {
    if (!open) return;
    lossNoticed = true;
    EndDoubt();
    HaltRecording();  // the file is finalised in the background
    restoreAfterFinish = false;
    if (finishing.pipe) {
      std::lock_guard lock(finishing.pipe->shared->mutex);
      finishing.pipe->shared->abandon = true;
      finishing.pipe->shared->changed.notify_all();
    }
    HaltPreview();
    // A pipeline that is not previewing (one waiting at the start prompt) still holds the camera,
    // and the caller may hold the pipeline for a while yet: it lets go of the device now.
    if (active.pipe) Halt(*active.pipe);
    DismantleGraph();
    // The device is gone: later reports of the same loss (bus, monitor, watchdog) find nothing to do.
    ReleaseCaptureFilters();
    video.reset();
    audio.reset();
    // The view hears of the loss before the box runs its loop: what it has open for the camera goes
    // first, and a camera that comes back while the box is open finds the loss already known.
    if (host && !std::exchange(lossTold, true)) host->CaptureDeviceLost();
    ShowEngineError(QStringLiteral("Stopping Capture (Device Lost)"), true);
    if (open && host) host->TogglePreview();
  }

  void PreviewFailed() {
    ShowEngineError(QStringLiteral("Cannot start the camera preview"));
    Repaint();
  }

  Trouble Classify(Pipeline& p, GstMessage* msg) {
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

  // Messages of the pipeline whose file is being finalised: a full disk is remembered for the final
  // message; the worker's reports end the finalising.
  void HandleFinishingEvents() {
    PipePtr p = finishing.pipe;
    std::vector<GstMessagePtr> messages;
    while (GstMessagePtr msg{gst_bus_pop(p->bus.get())}) messages.push_back(std::move(msg));
    for (const GstMessagePtr& m : messages) {
      if (finishing.pipe != p) return;
      if (Classify(*p, m.get()) == Trouble::DiskFull) diskFullWhileFinishing = true;
      if (GST_MESSAGE_TYPE(m.get()) != GST_MESSAGE_APPLICATION) continue;
      const GstStructure* s = gst_message_get_structure(m.get());
      if (gst_structure_has_name(s, kFinalisedMessage)) {
        gboolean ok = FALSE;
        gst_structure_get_boolean(s, "ok", &ok);
        OnFinalised(ok != FALSE);
      } else if (gst_structure_has_name(s, kReleasedMessage)) {
        int snapshot = int(SnapshotResult::NoPicture);
        gst_structure_get_int(s, "snapshot", &snapshot);
        OnReleased(SnapshotResult(snapshot));
      }
    }
  }

  // The source failed (an error, or no first frame in time): the recording ends and is saved, the
  // preview comes back once, or in the old format when a new one never ran; a second failure in a
  // row gives up with a message.
  void SourceTrouble(Trouble worst, bool sawFrame) {
    const bool wasRecording = flags.recording;
    const bool wasStarting = flags.recordGraphBuilt && !flags.recording && !flags.finalising;
    QString message;
    if (worst == Trouble::DiskFull) {
      message = TranslateText(QStringLiteral("Cannot capture file.Insufficient disk space available"));
      if (wasRecording) message += QLatin1Char('\n') + TranslateText(QStringLiteral("The clip was saved up to this point."));
    } else if (worst == Trouble::MicrophoneLost) {
      wantAudio = false;
      audioSource = false;
      message = TranslateText(wasRecording ? QStringLiteral("The microphone stopped; the recording was ended and saved.")
                                           : QStringLiteral("Cannot start the microphone"));
    } else if (wasStarting) {
      message = TranslateText(QStringLiteral("Cannot start the recording"));
    }
    if (wasRecording) {
      // The message waits for the finalised file; the preview comes back after it.
      messageAfterFinish = message;
      HaltRecording();
      restoreAfterFinish = true;
      formatOnTrial.reset();
      failedStarts = 0;
      Repaint();
      return;
    }
    HaltPreview();
    // A pipeline that is not previewing (one waiting at the start prompt) still holds the camera,
    // and the caller may hold the pipeline for a while yet: it lets go of the device now.
    if (active.pipe) Halt(*active.pipe);
    DismantleGraph();
    // A new format that never ran goes back to the old one, silently.
    if (!sawFrame && formatOnTrial) {
      format = *std::exchange(formatOnTrial, std::nullopt);
      if (!RestorePreview()) PreviewFailed();
    } else {
      failedStarts = sawFrame ? 0 : failedStarts + 1;
      if (failedStarts >= 2 || !RestorePreview()) {
        DismantleGraph();
        TellTrouble(message);
        PreviewFailed();
        Repaint();
        return;
      }
    }
    TellTrouble(message);
    Repaint();
  }

  void HandleGraphEventsNow() {
    if (finishing.pipe) HandleFinishingEvents();
    if (!active.pipe) return;
    PipePtr p = active.pipe;
    std::vector<GstMessagePtr> messages;
    while (GstMessagePtr msg{gst_bus_pop(p->bus.get())}) messages.push_back(std::move(msg));
    Trouble worst = Trouble::None;
    bool cameraMayBeBehind = false;
    for (const GstMessagePtr& m : messages) {
      const Trouble t = Classify(*p, m.get());
      cameraMayBeBehind = cameraMayBeBehind || CameraMayBeBehind(t);
      if (Weight(t) > Weight(worst)) worst = t;
      if (t == Trouble::DeviceLost) break;
    }
    if (worst == Trouble::None) return;
    // Whatever failed, a camera that is no longer attached is the cause, and its loss the one message.
    if (worst == Trouble::DeviceLost || (worst != Trouble::DiskFull && video && !CameraListed())) {
      DeviceLost();
      return;
    }
    if (cameraMayBeBehind && worst != Trouble::DiskFull) {
      // The system may not have said yet that the camera went: its own error, its removal or its next
      // frames decide.
      HoldInDoubt(p, worst);
      return;
    }
    EndDoubt();
    SourceTrouble(worst, p->sawFrame());
  }

  void HoldInDoubt(const PipePtr& p, Trouble t) {
    if (doubt && doubt->pipe.lock() == p) {
      if (Weight(t) > Weight(doubt->worst)) doubt->worst = t;
      return;
    }
    doubt = Impl::Doubt{p, t, p->shared->sourceBuffers.load(), NowMs()};
    if (!doubtTimer && QCoreApplication::instance()) {
      doubtTimer = std::make_unique<QTimer>();
      Impl* self = this;
      QObject::connect(doubtTimer.get(), &QTimer::timeout, [self] { self->OnDoubtTick(); });
    }
    if (doubtTimer) doubtTimer->start(kDoubtTickMs);
  }

  void EndDoubt() {
    doubt.reset();
    if (doubtTimer) doubtTimer->stop();
  }

  void OnDoubtTick() {
    const PipePtr p = doubt ? doubt->pipe.lock() : nullptr;
    if (!doubt || !open || !p || p != active.pipe) {
      EndDoubt();
      return;
    }
    if (handlingEvents) return;  // a box of the engine is open; the doubt waits for it
    // What the bus holds may settle it (the camera's own error).
    if (p->bus && gst_bus_have_pending(p->bus.get())) {
      HandleGraphEvents();
      if (!doubt) return;
    }
    ResolveDoubt(false);
  }

  // Settles the doubt when the camera has shown which it is, or at once with `now` (the start prompt
  // was answered: the clip starts on what is known). False while it stays undecided.
  bool ResolveDoubt(bool now) {
    PipePtr p = doubt ? doubt->pipe.lock() : nullptr;
    if (!p || p != active.pipe) {
      EndDoubt();
      return true;
    }
    const CameraDoubt verdict = JudgeCameraDoubt(CameraListed(), p->shared->sourceBuffers.load() - doubt->framesAt,
                                                 NowMs() - doubt->sinceMs);
    if (verdict == CameraDoubt::Undecided && !now) return false;
    const Trouble worst = doubt->worst;
    const bool sawFrame = p->sawFrame();
    EndDoubt();
    AsEventPass([&] {
      if (verdict == CameraDoubt::Lost) DeviceLost();
      else SourceTrouble(worst, sawFrame);
    });
    return true;
  }

  // Runs `step` as the handling of graph events does: a box it opens holds back what the bus, the
  // device monitor and the watchdog report meanwhile.
  template <typename Step>
  void AsEventPass(Step step) {
    const bool outer = std::exchange(handlingEvents, true);
    step();
    handlingEvents = outer;
    if (!outer)
      for (Slot* s : {&active, &finishing})
        s->watch.SetEnabled(true);
  }

  bool HandleGraphEvents() {
    if (!(active.pipe && active.pipe->bus) && !(finishing.pipe && finishing.pipe->bus)) return false;
    if (handlingEvents) return true;
    handlingEvents = true;
    HandleGraphEventsNow();
    handlingEvents = false;
    for (Slot* s : {&active, &finishing})
      s->watch.SetEnabled(true);
    return true;
  }

  void HandleBusReadable() {
    if (handlingEvents) {
      // A box of the outer pass is open: stay quiet until it has finished.
      for (Slot* s : {&active, &finishing})
        s->watch.SetEnabled(false);
      return;
    }
    HandleGraphEvents();
  }

  // Looks at the source only: a slow writer never stops the camera's thread (its queue drops), so
  // silence here is the camera's.
  void OnWatchdog() {
    if (!open || !active.pipe || handlingEvents || !active.pipe->playing) return;
    if (!(flags.previewing || flags.recording)) return;
    const SourceWatch verdict = WatchSource(NowMs(), active.pipe->playingSinceMs, active.pipe->shared->lastSourceBufferMs);
    if (verdict == SourceWatch::Fine) return;
    handlingEvents = true;
    if (verdict == SourceWatch::Silent) DeviceLost();
    else SourceTrouble(Trouble::ErrorAbort, false);
    handlingEvents = false;
  }

  void OnDeviceRemoved(GstDevice* device) {
    if (!open || !video || device != video.get()) return;
    // Handled from the event loop: the monitor may report this while the engine itself is busy.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    GstRef<GstDevice> gone = GstRef<GstDevice>::Share(device);
    std::weak_ptr<OwnerToken> weak = token;
    QMetaObject::invokeMethod(
        app,
        [weak, gone] {
          auto t = weak.lock();
          Impl* self = t ? t->impl : nullptr;
          if (!self || !self->open || self->video.get() != gone.get()) return;
          if (self->handlingEvents) {
            // A box of the engine is open and its step still runs. The view hears of the loss now: it
            // closes that box (whatever it said is explained by the loss, and no longer true once the
            // camera is back) and knows the camera's return for one. The loss box follows the step.
            self->lossNoticed = true;
            if (self->host && !std::exchange(self->lossTold, true)) self->host->CaptureDeviceLost();
            QTimer::singleShot(50, [weak, gone] {
              auto t2 = weak.lock();
              if (t2 && t2->impl) t2->impl->OnDeviceRemoved(gone.get());
            });
            return;
          }
          self->AsEventPass([self] { self->DeviceLost(); });
        },
        Qt::QueuedConnection);
  }
};

namespace {

void NotifyFrame(const std::shared_ptr<Shared>& shared) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  std::weak_ptr<Shared> weak = shared;
  std::weak_ptr<OwnerToken> owner = shared->owner;
  QMetaObject::invokeMethod(
      app,
      [weak, owner] {
        auto s = weak.lock();
        if (!s) return;
        s->notifyPending = false;
        auto t = owner.lock();
        CaptureEngine::Impl* e = t ? t->impl : nullptr;
        if (e && e->host && e->active.pipe && e->active.pipe->shared == s) e->host->PreviewFrameReady();
      },
      Qt::QueuedConnection);
}

}  // namespace

// ----- public operations -----

CaptureEngine::CaptureEngine() : d(std::make_unique<Impl>()) {}

CaptureEngine::~CaptureEngine() { CloseCaptureEngine(); }

void CaptureEngine::OpenCaptureEngine(CaptureHost* host, const QRect& cameraRect) {
  if (d->open) CloseCaptureEngine();
  SourcePagesHook hook = std::move(d->sourcePagesHook);
  // Nothing of an earlier opening survives: frame rate, audio, formats and counters start afresh.
  d = std::make_unique<Impl>();
  d->sourcePagesHook = std::move(hook);
  d->open = true;
  d->host = host;
  d->cameraRect = cameraRect;
  Impl* impl = d.get();
  d->removedHandler = AddDeviceRemovedHandler([impl](GstDevice* device) { impl->OnDeviceRemoved(device); });
  EnumerateCaptureDevices(d->videoDevices, d->audioDevices);
  d->wantAudio = true;
  d->frameRate = 8.0;
  d->useTimeLimit = false;
  d->timeLimit = 15;
  if (QCoreApplication::instance()) {
    d->watchdog = std::make_unique<QTimer>();
    QObject::connect(d->watchdog.get(), &QTimer::timeout, [impl] { impl->OnWatchdog(); });
    d->watchdog->start(kWatchdogPeriodMs);
  }
  SelectCaptureDevices();
  d->Check();
}

void CaptureEngine::CloseCaptureEngine() {
  if (!d->open) return;
  d->HaltPreview();
  d->HaltRecording();  // finalised in the background
  d->restoreAfterFinish = false;
  d->DismantleGraph();
  // A finalising file goes on without the engine; its worker frees the pipeline. Its report will
  // find no engine to give the final figures to (and frames still queued for the file are not in
  // them yet), so the line says only that the recording stopped: otherwise it would say "Stopping
  // capture..." for good.
  if (d->finishing.pipe) {
    if (d->finishing.pipe->kind == PipeKind::Record) d->SetStatus(TranslateText(QStringLiteral("Recording stopped")));
    std::lock_guard lock(d->finishing.pipe->shared->mutex);
    d->finishing.pipe->shared->abandon = true;
    d->finishing.pipe->shared->changed.notify_all();
  }
  d->finishing.reset();
  d->flags = EngineFlags{};
  d->ReleaseCaptureFilters();
  d->video.reset();
  d->audio.reset();
  d->videoDevices.clear();
  d->audioDevices.clear();
  d->watchdog.reset();
  RemoveDeviceRemovedHandler(std::exchange(d->removedHandler, 0));
  d->host = nullptr;
  d->open = false;
  d->escapePressed = false;
  d->Check();
}

bool CaptureEngine::IsOpen() const { return d->open; }
CaptureHost* CaptureEngine::host() const { return d->open ? d->host : nullptr; }
GstDevice* CaptureEngine::CurrentVideoDevice() const { return d->video.get(); }
GstDevice* CaptureEngine::CurrentAudioDevice() const { return d->audio.get(); }

bool CaptureEngine::SetCaptureDevices(GstDevice* video, GstDevice* audio) {
  if (!d->open) return false;
  if (video == d->video.get() && audio == d->audio.get()) return true;
  if (d->flags.recording || d->flags.finalising) return false;
  if (video != d->video.get()) d->lossNoticed = d->lossTold = false;
  d->video = GstRef<GstDevice>::Share(video);
  d->audio = GstRef<GstDevice>::Share(audio);
  d->HaltPreview();
  if (d->flags.graphBuilt()) d->DismantleGraph();
  d->ReleaseCaptureFilters();
  d->CreateCaptureFilters();
  return d->AssemblePreviewGraph() && d->RunPreview();
}

void CaptureEngine::SelectCaptureDevices() {
  const QString wantedVideo = GetProfileString(QStringLiteral("CAPTURE_DEVICE"), QStringLiteral("Video"));
  bool videoByName = false;
  const int chosen = ChooseVideoDevice(d->videoDevices, wantedVideo, &videoByName);
  GstDevice* video = chosen >= 0 ? d->videoDevices[size_t(chosen)].device.get() : nullptr;
  GstDevice* audio = ChooseAudioDevice(d->audioDevices, video, videoByName);
  d->videoByName = videoByName;
  d->microphoneExpected = audio != nullptr;
  SetCaptureDevices(video, audio);
}

void CaptureEngine::ApplyStreamFormat(const StreamFormat& format) {
  if (!d->open || !d->videoSource || d->flags.recording || d->flags.finalising) return;
  if (!FormatAcceptable(d->video.get(), format)) {
    // Refused: the preview stays (or comes back) as it was.
    if (!d->flags.previewing) d->RestorePreview();
    return;
  }
  d->HaltPreview();
  if (d->flags.graphBuilt()) d->DismantleGraph();
  d->formatOnTrial = d->format;
  d->format = format;
  d->failedStarts = 0;
  if (!(d->AssemblePreviewGraph() && d->RunPreview())) {
    d->format = *std::exchange(d->formatOnTrial, std::nullopt);
    d->DismantleGraph();
    d->RestorePreview();
  }
  d->Repaint();
}

bool CaptureEngine::GetCurrentStreamFormat(StreamFormat& format) const {
  if (!d->open || !d->videoSource) return false;
  format = d->format;
  if (d->applyFrameRate) format.frameRate = d->frameRate;
  return true;
}

void CaptureEngine::ShowSourcePages(QWidget* owner) {
  if (!d->open || !d->video || !d->sourcePagesHook) return;
  GstRef<GstDevice> device = d->video;
  // A copy: the dialog runs a nested loop, in which the engine may be closed and reopened.
  const SourcePagesHook hook = d->sourcePagesHook;
  hook(owner, device.get());
}

void CaptureEngine::SetSourcePagesHook(SourcePagesHook hook) { d->sourcePagesHook = std::move(hook); }

bool CaptureEngine::HandleGraphEvents() { return d->HandleGraphEvents(); }

bool CaptureEngine::RecordToFile(const QString& path, int framesPerSecond, bool limited, int limitSeconds) {
  if (!d->open || d->flags.recording || d->flags.finalising) return false;
  d->recordFile = path;
  d->useTimeLimit = limited;
  d->applyFrameRate = true;
  d->frameRate = framesPerSecond;
  d->timeLimit = limitSeconds;
  d->promptNote.clear();
  if (!d->ChooseMicrophoneForRecording())
    d->promptNote = TranslateText(QStringLiteral("No microphone is attached: this clip is recorded without sound."));
  d->HaltPreview();
  if (d->flags.previewGraphBuilt) d->DismantleGraph();
  const uint64_t opening = d->opening;
  if (!d->AssembleRecordGraph(PipeKind::Record)) {
    // Unless the camera's loss has closed (or replaced) the engine meanwhile.
    if (d->opening == opening && d->open) {
      d->RestorePreview();
      d->Repaint();
    }
    return false;
  }
  return RunRecording();
}

bool CaptureEngine::RunRecording() {
  Impl& e = *d;
  if (e.flags.recording) return true;
  if (e.flags.finalising) return false;
  if (e.flags.previewing) e.HaltPreview();
  if (!e.flags.recordGraphBuilt || !e.active.pipe) return false;
  PipePtr p = e.active.pipe;
  if (!Play(*p)) {
    if (!e.CameraListed()) e.AsEventPass([&e] { e.DeviceLost(); });
    else e.FailedStart(e.StartFailureCause(*p));
    return false;
  }
  const uint64_t generation = e.generation, opening = e.opening;
  CaptureHost* host = e.host;
  QString prompt = TranslateText(QStringLiteral("Press OK to start capture image!"));
  if (const QString note = std::exchange(e.promptNote, QString()); !note.isEmpty()) prompt = note + QLatin1Char('\n') + prompt;
  const bool ok = !host || host->ConfirmStart(prompt);
  // Taken over while the prompt was open (device lost, error, engine closed or reopened).
  if (d->opening != opening || !d->open || generation != d->generation || !d->flags.recordGraphBuilt) return false;
  if (!ok) {
    Halt(*p);
    e.DismantleGraph();
    e.RestorePreview();
    e.Repaint();
    return false;
  }
  // The camera may have gone while the prompt was open with nothing of it read yet (the OK came in
  // the same turn of the event loop as the pull, or a box of the engine held the news back): the clip
  // starts only on a camera that is still there. What the bus holds is read first, a failure still in
  // doubt is settled on what is known now, and the camera must still be listed.
  auto overtaken = [&] {
    return d->opening != opening || !d->open || generation != d->generation || !d->flags.recordGraphBuilt;
  };
  if (p->bus && gst_bus_have_pending(p->bus.get())) {
    e.HandleGraphEvents();
    if (overtaken()) return false;
  }
  if (e.doubt && e.doubt->pipe.lock() == p) {
    e.ResolveDoubt(true);
    return false;
  }
  if (!e.CameraListed()) {
    e.AsEventPass([&e] { e.DeviceLost(); });
    return false;
  }
  {
    std::lock_guard lock(p->shared->mutex);
    p->shared->counter.Reset();
    p->shared->counting = true;
    p->shared->recordedFrames = 0;
    p->shared->recordedBytes = 0;
    p->shared->queuedIn = p->shared->queuedOut = 0;
  }
  for (const auto& valve : {p->vvalve, p->avalve})
    if (valve) g_object_set(valve.get(), "drop", FALSE, nullptr);
  e.startTick = NowMs();
  if (e.host) e.host->StartTimer(kRecordTimerId, kRecordTimerMs);
  e.flags.recording = true;
  e.Check();
  return true;
}

bool CaptureEngine::HaltRecording() { return d->HaltRecording(); }

bool CaptureEngine::EndRecording() { return d->EndRecording(); }

void CaptureEngine::RecordingTick() {
  Impl& e = *d;
  if (!e.flags.recording) return;
  // Trouble already reported (a full disk) is handled first, so its stop says what happened.
  if (e.active.pipe && e.active.pipe->bus && gst_bus_have_pending(e.active.pipe->bus.get())) {
    e.HandleGraphEvents();
    if (!e.flags.recording) return;
  }
  e.UpdateRecordStatus(false, e.active.pipe);
  const int64_t elapsed = NowMs() - e.startTick;
  if (e.useTimeLimit && TimeLimitReached(elapsed, e.timeLimit)) {
    e.EndRecording();
    return;
  }
  // Raw video fills a disk fast: stop while five seconds of the measured rate still fit, and say why.
  uint64_t written = 0;
  {
    std::lock_guard lock(e.active.pipe->shared->mutex);
    written = e.active.pipe->shared->fileBytes;
  }
  if (elapsed >= 500 && DiskMarginReached(FreeBytesFor(e.recordFile), double(written) * 1000.0 / double(elapsed))) {
    e.messageAfterFinish = TranslateText(QStringLiteral("Cannot capture file.Insufficient disk space available")) +
                           QLatin1Char('\n') + TranslateText(QStringLiteral("The clip was saved up to this point."));
    e.EndRecording();
  }
}

void CaptureEngine::NoteEscapeKeyPressed() { d->escapePressed = true; }

bool CaptureEngine::CheckEscapeKey() {
  const bool pressed = std::exchange(d->escapePressed, false);
  if (pressed && d->flags.recording) {
    d->EndRecording();
    return true;
  }
  return false;
}

namespace {

// Route 1: the preview's newest frame.
SnapshotResult GrabPreviewFrame(const PipePtr& pipe, const QString& path) {
  if (!pipe) return SnapshotResult::NoPicture;
  GstSamplePtr sample;
  {
    std::lock_guard lock(pipe->shared->mutex);
    sample = pipe->shared->newest;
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

}  // namespace

bool CaptureEngine::TakeSnapshot(const QString& bmpPath) {
  Impl& e = *d;
  if (!e.open || e.flags.recording || e.flags.finalising) return false;
  e.snapshotFile = bmpPath;
  const SnapshotResult r = e.flags.previewing ? GrabPreviewFrame(e.active.pipe, bmpPath) : SnapshotResult::NoPicture;
  if (r == SnapshotResult::NoPicture) return SnapshotViaClip(bmpPath);
  e.ReportSnapshot(r);
  return r == SnapshotResult::Written;
}

bool CaptureEngine::SnapshotViaClip(const QString& bmpPath) {
  Impl& e = *d;
  if (!e.open || !e.videoSource || e.flags.recording || e.flags.finalising) return false;
  e.snapshotFile = bmpPath;
  e.HaltPreview();
  if (e.flags.previewGraphBuilt) e.DismantleGraph();
  QDir().mkpath(WorkFolder());
  const QString clip = JoinPath(WorkFolder(), QStringLiteral("CAPTURE.AVI"));
  e.recordFile = clip;
  if (!e.AssembleRecordGraph(PipeKind::Clip) || !Play(*e.active.pipe)) {
    e.DismantleGraph();
    e.RestorePreview();
    e.ReportSnapshot(SnapshotResult::NoPicture);
    e.Repaint();
    return false;
  }
  // The clip's frame is awaited, the file finalised and decoded by a worker; the status line tells
  // the result and the preview comes back when it is done.
  e.StartFinishing(clip, bmpPath);
  e.restoreAfterFinish = true;
  e.Repaint();
  return true;
}

bool CaptureEngine::IsRecording() const { return d->flags.recording; }
bool CaptureEngine::IsFinalising() const { return d->flags.finalising; }
bool CaptureEngine::IsGraphBuilt() const { return d->flags.graphBuilt(); }
EngineFlags CaptureEngine::flags() const { return d->flags; }
bool CaptureEngine::applyFrameRate() const { return d->applyFrameRate; }
double CaptureEngine::frameRate() const { return d->frameRate; }
bool CaptureEngine::wantAudio() const { return d->wantAudio; }

void ConfigureMicrophoneSource(GstElement* source) {
  // The kernel gives up on a read that waits longer than the ring buffer lasts (an input/output
  // error, after which the source restarts the card and loses what it held); ALSA's own recorder
  // uses half a second too.
  if (!source || !GST_IS_AUDIO_BASE_SRC(source)) return;
  g_object_set(source, "buffer-time", gint64(kMicrophoneBufferUs), "latency-time", gint64(kMicrophonePeriodUs), nullptr);
}

QRect PlaceVideoWindow(const QRect& cameraRect, const QSize& nativeSize) {
  const int rw = cameraRect.width(), rh = cameraRect.height();
  const int w = std::min(rw, nativeSize.width()), h = std::min(rh, nativeSize.height());
  return QRect(cameraRect.left() + (rw - w) / 2, cameraRect.top() + (rh - h) / 2, w, h);
}

QRect CaptureEngine::CurrentVideoRect() const {
  if (!d->open || !d->videoSource) return QRect();
  return PlaceVideoWindow(d->cameraRect, QSize(d->format.width, d->format.height));
}

PreviewFrame CaptureEngine::NewestPreviewFrame() const {
  PreviewFrame frame;
  const PipePtr& pipe = d->active.pipe;
  if (!pipe || !pipe->appsink) return frame;
  GstSamplePtr sample;
  {
    std::lock_guard lock(pipe->shared->mutex);
    sample = pipe->shared->newest;
    frame.sequence = pipe->shared->sequence;
    frame.arrivedUs = pipe->shared->newestArrivedUs;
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

int CaptureEngine::LivePipelines() { return g_livePipelines; }

int CaptureEngine::StopAllRecordings() {
  int stopped = 0;
  // A copy: a host called on the way may close or open an engine.
  const std::set<Impl*> engines = Impl::OpenEngines();
  for (Impl* impl : engines)
    if (Impl::OpenEngines().count(impl) && impl->flags.recording) {
      impl->restoreAfterFinish = false;
      stopped += impl->HaltRecording() ? 1 : 0;
    }
  return stopped;
}

bool CaptureEngine::FinaliseRecordingsNow(int ms) {
  StopAllRecordings();
  return WaitForFinalisers(ms);
}

int CaptureEngine::PendingFinalisers() {
  Finalisers& f = Pending();
  std::lock_guard lock(f.mutex);
  return f.pending;
}

bool CaptureEngine::WaitForFinalisers(int ms) {
  Finalisers& f = Pending();
  std::unique_lock lock(f.mutex);
  return f.done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return f.pending == 0; });
}

void CaptureEngine::SetFileSinkHookForTesting(FileSinkHook hook) { TheFileSinkHook() = std::move(hook); }

}  // namespace tarsel
