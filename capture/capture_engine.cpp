/*
 * Runs one GStreamer pipeline at a time, for live preview, for recording to an AVI file, or for a
 * short clip that a snapshot is decoded from. The public functions work on one global engine
 * state: devices and format are chosen first, then a graph is assembled, played, halted and
 * dismantled, and the flags in that state tell which stage has been reached. Streaming threads
 * write into a mutex-guarded block that belongs to the pipeline, and reach the GUI thread through
 * queued calls. Errors come in over the pipeline's bus, while a watchdog timer and device-removal
 * reports lead to the same device-loss handling. Preview and recording graphs replace each other,
 * so a recording tears the preview down first and builds it again afterwards.
 */
#include "capture/capture_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include "capture/capture_logic.h"
#include "capture/device_discovery.h"
#include "capture/device_formats.h"
#include "capture/remembered_controls.h"
#include "capture/snapshot_writer.h"
#include "platform/paths.h"
#include "skin/profile.h"
#include "skin/translate.h"

namespace tarsel {

// Raised in DeviceLost() before the host is told, so host code that runs from the error message
// already sees it set. OpenCaptureEngine() does not lower it.
bool captureDeviceLost = false;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds on the monotonic clock. Differences between two readings are what count, and a
// change of the system time cannot upset the watchdog or the recording length.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// How long a stop waits for the file sink to see end-of-stream, and route 2 for its first frame.
constexpr int kFinaliseWaitMs = 8000;
// SnapshotFromClip() blocks its caller for this wait and then for the finalise wait, so the two
// can add up to 12 seconds (4000 + 8000 ms) when no frame comes.
constexpr int kFirstFrameWaitMs = 4000;
// No buffer from the video source for this long while playing counts as a lost device.
constexpr int kWatchdogMs = 2000;
// With a check every 250 ms, a silent source is noticed roughly 2000 to 2250 ms after its last
// buffer, provided the event loop is free to run the timer.
constexpr int kWatchdogPeriodMs = 250;

// What the streaming threads of one pipeline write and the GUI thread reads.
struct Shared {
  // Guards the members that are not atomic, the preview sample and its numbers included.
  std::mutex mutex;
  // Signalled when a recorded video buffer passes and when end-of-stream reaches the file sink.
  // Each waiter tests its own condition under the mutex, so a wake-up meant for the other does no
  // harm.
  std::condition_variable changed;
  GstSamplePtr newest;
  // Counts preview samples from 1, and 0 means that none has arrived, which sawFrame() relies on.
  // It starts over with each pipeline because the whole block is new.
  uint64_t sequence = 0;
  int64_t newestArrivedUs = 0;
  // True while a queued frame notice waits for the GUI thread. Samples that arrive meanwhile just
  // replace `newest`, so a slow GUI gets one call for the latest frame instead of a growing
  // backlog.
  std::atomic<bool> notifyPending{false};
  // Taken at the source's own pad, ahead of conversion and valves, so it advances even while a
  // recording's valves are shut. Zero until the first buffer.
  std::atomic<int64_t> lastSourceBufferMs{0};
  // Recording counters, under `mutex`.
  bool counting = false;
  SequenceCounter counter;
  int64_t recordedFrames = 0;  // video buffers past the recording valve
  double recordedBytes = 0;
  // Bytes the muxer hands to the file sink, sound and container included, whereas `recordedBytes`
  // holds video alone. The disk margin in RecordingTick() is worked out from this one.
  uint64_t fileBytes = 0;
  bool fileEos = false;
  // Running time of the first recorded video frame: the sound starts there too.
  GstClockTime firstVideoTime = GST_CLOCK_TIME_NONE;
};

// Preview ends in the appsink alone. Clip has the file branch alone, with its valve open from the
// start and no sound. Record has both branches and starts with its valves shut.
enum class PipeKind { Preview, Record, Clip };

// One pipeline and the elements the engine talks to. Destroying it stops it (joining its threads).
struct Pipeline {
  // Probes and sink callbacks hold strong handles to this block and queued frame notices hold weak
  // ones, so a notice that runs after the pipeline has gone finds nothing to lock and ends
  // quietly.
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  PipeKind kind = PipeKind::Preview;
  // Elements that a kind does not use stay empty, so code that walks the valves, the queues or the
  // audio source has to test each one first.
  GstRef<GstElement> bin, vsrc, asrc, appsink, vvalve, avalve, vqueue, aqueue, mux, fsink;
  GstRef<GstBus> bus;
  std::unique_ptr<QSocketNotifier> notifier;
  // Stands in for the last buffer time until the source delivers its first buffer, so a camera
  // that starts slowly still gets the full watchdog interval.
  int64_t playingSinceMs = 0;
  bool playing = false;
  // Tells a device that ran and then vanished from one that never started. The source time is
  // needed besides the sequence because a Clip pipeline has no appsink to count samples.
  bool sawFrame() {
    std::lock_guard lock(shared->mutex);
    return shared->sequence > 0 || shared->lastSourceBufferMs > 0;
  }
  // The notifier goes first, as it watches a descriptor that belongs to the bus. NULL has to be
  // reached before the references are released, since GStreamer does not allow a running element
  // to be disposed of.
  ~Pipeline() {
    notifier.reset();
    if (bin) gst_element_set_state(bin.get(), GST_STATE_NULL);
  }
};

// The engine state has no lock of its own, so code on a streaming thread must go through Shared
// and a queued call, as NotifyFrame() does.
struct Engine {
  bool open = false;
  CaptureHost* host = nullptr;
  QRect cameraRect;
  CaptureDeviceList videoDevices, audioDevices;
  GstRef<GstDevice> video, audio;  // the current pair
  // Set once CreateCaptureFilters() has seen the chosen device yield an element. That element is
  // thrown away, and BuildPipeline() makes its own.
  bool videoSource = false, audioSource = false;
  EngineFlags flags;
  // Cleared when there is no audio device, when the device yields no element, or when it fails
  // while running. Recordings are then silent until OpenCaptureEngine() sets it again.
  bool wantAudio = true;
  double frameRate = 8.0;
  bool useTimeLimit = false;
  int timeLimit = 15;
  QString recordFile, snapshotFile;
  StreamFormat format;
  std::optional<StreamFormat> formatOnTrial;  // the format to go back to if the new one never runs
  std::unique_ptr<Pipeline> pipe;
  // A caller notes this before a step that can re-enter the engine, such as the start prompt, and
  // compares afterwards. A different value means that its Pipeline pointer may be stale.
  uint64_t generation = 0;  // grows with every pipeline built or dropped
  int64_t startTick = 0, stopTick = 0;
  // Guards against re-entry. A message box opened while trouble is handled can keep the event loop
  // running, and bus, watchdog and removal reports that come in then are put off or skipped.
  bool handlingEvents = false;
  bool escapePressed = false;
  int failedStarts = 0;
  bool diskFullOnStop = false;  // the last stopped recording's file sink ran out of space  // preview pipelines in a row that failed before their first frame
  std::unique_ptr<QTimer> watchdog;
};

Engine E;
// While false, the rate comes from E.format. Once true, WantedRate() uses E.frameRate for previews
// as well, so the preview that follows a recording runs at the recording's rate.
bool applyFrameRate = false;  // set by the first recording, never cleared
SourcePagesHook sourcePagesHook;

// ----- messages -----

void ShowEngineError(const QString& text) {
  // Takes untranslated text. Messages that are already translated or joined from two parts go
  // straight to the host's ShowError() instead.
  if (E.host) E.host->ShowError(TranslateText(text));
}
void SetStatus(const QString& text) {
  if (E.host) E.host->SetStatusText(text);
}
void Repaint() {
  if (E.host) E.host->Repaint();
}

// ----- formats -----

const QStringList& KnownColourSpaces() {
  static const QStringList spaces{QStringLiteral("I420"), QStringLiteral("BGR"), QStringLiteral("YUY2")};
  return spaces;
}

GstCapsPtr DeviceCaps() {
  return GstCapsPtr(E.video ? gst_device_get_caps(E.video.get()) : nullptr);
}

// The device's own format: its first offered structure, fixed near 640x480 at 30 fps; a colour
// space the recording cannot hold becomes I420.
StreamFormat DefaultFormat() {
  // A rate of 0.0 means that no rate is asked for: SourceCaps() then skips the tries with a rate,
  // and BuildPipeline() adds no videorate for the source.
  StreamFormat f{QStringLiteral("I420"), 640, 480, 0.0};
  GstCapsPtr caps = DeviceCaps();
  if (!caps || gst_caps_is_empty(caps.get()) || gst_caps_is_any(caps.get())) return f;
  // The copy is writable, which the fixating calls below need, as they change the structure in
  // place.
  GstCapsPtr first(gst_caps_copy_nth(caps.get(), 0));
  GstStructure* s = gst_caps_get_structure(first.get(), 0);
  gst_structure_fixate_field_nearest_int(s, "width", 640);
  gst_structure_fixate_field_nearest_int(s, "height", 480);
  gst_structure_fixate_field_nearest_fraction(s, "framerate", 30, 1);
  // gst_caps_fixate takes over the caps it is given, so the extra reference keeps `first` valid
  // for its own release.
  GstCapsPtr fixed(gst_caps_fixate(gst_caps_ref(first.get())));
  s = gst_caps_get_structure(fixed.get(), 0);
  int w = 0, h = 0, n = 0, d = 1;
  // Width and height are taken as a pair or not at all, so a structure that lacks one of them
  // leaves the 640x480 fallback whole.
  if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) && w > 0 && h > 0) {
    f.width = w;
    f.height = h;
  }
  if (gst_structure_get_fraction(s, "framerate", &n, &d) && d > 0 && n > 0) f.frameRate = double(n) / d;
  const char* name = gst_structure_get_string(s, "format");
  // Motion JPEG is not raw video, so a camera whose first structure is JPEG keeps I420, the format
  // its decoded frames are converted to.
  if (gst_structure_has_name(s, "video/x-raw") && name && KnownColourSpaces().contains(QString::fromLatin1(name)))
    f.colourSpace = QString::fromLatin1(name);
  return f;
}

// A format the device can give us: a colour space the recording holds and a size the device
// offers in some form (we convert colours and decode motion JPEG, but never scale).
bool FormatAcceptable(const StreamFormat& f) {
  if (!KnownColourSpaces().contains(f.colourSpace) || f.width <= 0 || f.height <= 0) return false;
  GstCapsPtr caps = DeviceCaps();
  // Without definite caps there is nothing to compare with, so the format is let through and
  // ApplyStreamFormat() finds out by running it.
  if (!caps || gst_caps_is_any(caps.get())) return true;
  const DeviceFormats formats = FormatsFromCaps(caps.get());
  for (const PixelFormat& p : formats)
    for (const FrameSizes& s : p.sizes)
      if (s.Contains(uint32_t(f.width), uint32_t(f.height))) return true;
  return false;
}

double WantedRate() { return applyFrameRate ? E.frameRate : E.format.frameRate; }

// The caps asked of the source: the wanted format itself when the device offers it, otherwise any
// raw format or motion JPEG of that size; with the rate when the device offers it (`rateInCaps`).
GstCapsPtr SourceCaps(const StreamFormat& f, double rate, bool& rateInCaps) {
  GstCapsPtr device = DeviceCaps();
  int rn = 0, rd = 1;
  if (rate > 0) gst_util_double_to_fraction(rate, &rn, &rd);
  const QByteArray fmt = f.colourSpace.toLatin1();
  // The tries with a rate come before those without, and within each group the exact format is
  // tried first, then other raw formats, then JPEG. A camera that offers the size raw at 10 fps
  // and as JPEG at 30 fps therefore gives JPEG when 30 is wanted, because the third try matches
  // before the rateless ones are reached.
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
    // With no definite caps to intersect, the first try that applies is returned as it stands:
    // format and size, plus the rate when one is wanted.
    if (!device || gst_caps_is_any(device.get())) {
      if (!t.withFormat && !device) continue;
      rateInCaps = t.withRate;
      return want;
    }
    GstCapsPtr both(gst_caps_intersect(device.get(), want.get()));
    if (gst_caps_is_empty(both.get())) continue;
    // The intersection can still hold several structures and ranges, so the first is taken and
    // fixed, with the rate nearest the wanted one, or nearest 30/1 when none is wanted. Wanting 10
    // from a camera that offers 15 and 30 gives 15, and `rateInCaps` stays false so that a
    // videorate makes up the difference.
    GstCapsPtr first(gst_caps_copy_nth(both.get(), 0));
    GstStructure* fs = gst_caps_get_structure(first.get(), 0);
    if (gst_structure_has_field(fs, "framerate"))
      gst_structure_fixate_field_nearest_fraction(fs, "framerate", rate > 0 ? rn : 30, rate > 0 ? rd : 1);
    rateInCaps = t.withRate || rate <= 0;
    return GstCapsPtr(gst_caps_fixate(gst_caps_ref(first.get())));
  }
  // Nothing matched. Raw video of the right size is asked for anyway, and whether the source can
  // deliver it shows when the pipeline negotiates.
  rateInCaps = false;
  return GstCapsPtr(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, f.width, "height", G_TYPE_INT,
                                        f.height, nullptr));
}

// ----- pipeline building -----

GstElement* Add(Pipeline& p, const char* factory, const char* name = nullptr) {
  // The bin takes over the element, so the returned pointer is borrowed and lives as long as the
  // bin. A missing plugin gives null, which LinkChain() turns into a failure, but a caller that
  // sets properties before linking has to test for it.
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
// Puts a shared_ptr on the heap so that it fits through a gpointer. GStreamer calls FreeHandle()
// when the probe or callback goes, which gives back that share of the state.
gpointer NewHandle(const SharedHandle& s) { return new SharedHandle(s); }
void FreeHandle(gpointer p) { delete static_cast<SharedHandle*>(p); }
Shared& Of(gpointer p) { return **static_cast<SharedHandle*>(p); }

GstPadProbeReturn OnSourceBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  Shared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  s.lastSourceBufferMs = NowMs();
  std::lock_guard lock(s.mutex);
  // Counts by the offset stamped on the buffer, not by the number of calls. When the offsets
  // cannot be counted, UpdateRecordStatus() shows a fixed text instead of numbers.
  if (s.counting) s.counter.Add(GST_BUFFER_OFFSET(buffer));
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnRecordedBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  Shared& s = Of(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  {
    std::lock_guard lock(s.mutex);
    // The first stamped picture sets the cut point for OnRecordedSound(), and later ones leave it
    // alone. A buffer without a timestamp leaves it unset, so the next one is tried.
    if (s.firstVideoTime == GST_CLOCK_TIME_NONE) s.firstVideoTime = GST_BUFFER_PTS(buffer);
    ++s.recordedFrames;
    s.recordedBytes += double(gst_buffer_get_size(buffer));
  }
  s.changed.notify_all();
  return GST_PAD_PROBE_OK;
}

// The file holds both streams from their first sample on: sound before the first picture is cut
// off so both start at the same moment.
GstPadProbeReturn OnRecordedSound(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  Shared& s = Of(data);
  GstClockTime start;
  {
    std::lock_guard lock(s.mutex);
    start = s.firstVideoTime;
  }
  // No picture has passed yet, so this sound would lie before the start of the file.
  if (start == GST_CLOCK_TIME_NONE) return GST_PAD_PROBE_DROP;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (pts == GST_CLOCK_TIME_NONE || pts >= start) return GST_PAD_PROBE_OK;
  GstCapsPtr caps(gst_pad_get_current_caps(pad));
  GstAudioInfo ai;
  if (!caps || !gst_audio_info_from_caps(&ai, caps.get()) || GST_AUDIO_INFO_BPF(&ai) == 0) return GST_PAD_PROBE_OK;
  const gsize samples = gst_buffer_get_size(buffer) / GST_AUDIO_INFO_BPF(&ai);
  // Here a sample means one frame across the channels. At 48000 Hz mono with 2 bytes a sample, a
  // 960-byte buffer holds 480 samples, or 10 ms. If it starts 4 ms before the first picture, `cut`
  // is 192, the other 288 samples stay, and the timestamp moves on by 4 ms to that of the picture.
  const gsize cut = gsize(gst_util_uint64_scale_round(start - pts, GST_AUDIO_INFO_RATE(&ai), GST_SECOND));
  if (cut >= samples) return GST_PAD_PROBE_DROP;
  // gst_audio_buffer_truncate takes over the old buffer, so the result must go back into the probe
  // info and the old pointer must not be used again. It does not know the sample rate, which is
  // why the timestamp is set by hand.
  GstBuffer* rest = gst_audio_buffer_truncate(buffer, GST_AUDIO_INFO_BPF(&ai), cut, samples - cut);
  GST_BUFFER_PTS(rest) = pts + gst_util_uint64_scale_round(cut, GST_SECOND, GST_AUDIO_INFO_RATE(&ai));
  info->data = rest;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnFileData(GstPad*, GstPadProbeInfo* info, gpointer data) {
  Shared& s = Of(data);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    std::lock_guard lock(s.mutex);
    s.fileBytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    // The muxer passes the end on after it has pushed its index and the rewritten header, so its
    // arrival here is the moment FinaliseFile() waits for.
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

void Probe(GstElement* element, const char* pad, GstPadProbeType type, GstPadProbeCallback cb, const SharedHandle& s) {
  GstRef<GstPad> p = GstRef<GstPad>::Adopt(gst_element_get_static_pad(element, pad));
  // Each probe gets a handle of its own, freed together with the probe. An element without that
  // pad is passed over in silence.
  if (p) gst_pad_add_probe(p.get(), type, cb, NewHandle(s), FreeHandle);
}

void NotifyFrame(const std::weak_ptr<Shared>& weak);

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

void HandleBusReadable();

// Builds the pipeline of `kind` for the current devices and format; null when an element is
// missing or cannot be linked (`why` names the part that failed).
std::unique_ptr<Pipeline> BuildPipeline(PipeKind kind, const QString& file, QString& why) {
  // A failure can return straight away from any point below: the bin owns what was added to it,
  // and the unique_ptr takes the bin down.
  auto p = std::make_unique<Pipeline>();
  p->kind = kind;
  p->bin = GstRef<GstElement>::Share(gst_pipeline_new("capture"));
  GstElement* vsrc = gst_device_create_element(E.video.get(), "vsrc");
  if (!vsrc) {
    why = QStringLiteral("Cannot create video capture filter");
    return nullptr;
  }
  gst_bin_add(GST_BIN(p->bin.get()), vsrc);
  p->vsrc = GstRef<GstElement>::Share(vsrc);

  const double rate = WantedRate();
  bool rateInCaps = false;
  GstCapsPtr srcCaps = SourceCaps(E.format, rate, rateInCaps);
  GstElement* srcFilter = Add(*p, "capsfilter", "srccaps");
  if (srcFilter) g_object_set(srcFilter, "caps", srcCaps.get(), nullptr);
  const GstStructure* srcShape = gst_caps_get_structure(srcCaps.get(), 0);
  const bool jpeg = gst_structure_has_name(srcShape, "image/jpeg");
  // When the device gives the wanted format itself, nothing converts.
  const char* srcFormat = gst_structure_get_string(srcShape, "format");
  int srcWidth = 0, srcHeight = 0;
  gst_structure_get_int(srcShape, "width", &srcWidth);
  gst_structure_get_int(srcShape, "height", &srcHeight);
  // Format and size both have to match the wanted ones, and JPEG is ruled out because it needs
  // decoding. The rate plays no part in this test, since a videorate is added on its own account.
  const bool asIs = !jpeg && srcFormat && E.format.colourSpace == QLatin1String(srcFormat) &&
                    srcWidth == E.format.width && srcHeight == E.format.height;
  // A null below can mean "not needed" as well as "missing". The chain picked further down names
  // an element when it is needed, so a null inside that chain means that it is missing.
  GstElement* dec = jpeg ? Add(*p, "jpegdec") : nullptr;
  GstElement* convert = asIs ? nullptr : Add(*p, "videoconvert");
  GstElement* scale = asIs ? nullptr : Add(*p, "videoscale");
  GstElement* rater = (!rateInCaps && rate > 0) ? Add(*p, "videorate") : nullptr;
  GstElement* fmtFilter = Add(*p, "capsfilter", "format");
  GstElement* tee = Add(*p, "tee", "split");
  const QByteArray cs = E.format.colourSpace.toLatin1();
  GstCapsPtr outCaps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, cs.constData(), "width",
                                         G_TYPE_INT, E.format.width, "height", G_TYPE_INT, E.format.height,
                                         nullptr));
  // The rate goes through the same conversion to a fraction as in SourceCaps(), so both filters
  // name the identical fraction and can agree when no videorate stands between them.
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
    // The queue throws away its oldest frame when the preview falls behind, so a slow display
    // cannot hold up the tee and, with it, the recording branch.
    gst_util_set_object_arg(G_OBJECT(q), "leaky", "downstream");
    g_object_set(q, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
    // BGR is what NewestPreviewFrame() and WriteBgrSnapshot() read, so a change here has to be
    // made in both places.
    GstCapsPtr bgr(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr));
    // With sync off, frames show on arrival, and with one droppable buffer a late reader gets the
    // newest. The sink keeps no extra reference to the last frame and does not hold up
    // end-of-stream for samples that nobody has pulled.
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
    // RunRecording() opens a recording's valve after the prompt, so nothing from the waiting time
    // reaches the file. A clip has no prompt and records at once.
    g_object_set(valve, "drop", kind == PipeKind::Record ? TRUE : FALSE, nullptr);
    // Time is the one limit left on. At 640x480 in I420 a frame takes 460,800 bytes, about 13.8 MB
    // a second at 30 fps, so the queue's default byte limit would be reached long before three
    // seconds.
    g_object_set(q, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(3 * GST_SECOND), nullptr);
    const QByteArray path = QFile::encodeName(file);
    // While the valve is shut no buffer reaches the file sink. A sink that waited for its first
    // buffer would keep the pipeline from reaching PLAYING, and turning async off removes that
    // wait.
    g_object_set(fsink, "location", path.constData(), "async", FALSE, nullptr);
    // Without this, videorate would fill the time before the valve opened with copies of the first
    // frame. A prompt left open for 5 seconds at 30 fps would put about 150 of them at the start
    // of the file.
    if (keep) g_object_set(keep, "skip-to-first", TRUE, nullptr);
    if (!(keep ? LinkChain({tee, valve, keep, q, mux, fsink}) : LinkChain({tee, valve, q, mux, fsink}))) {
      why = QStringLiteral("Cannot set output file");
      return nullptr;
    }
    // Sits on the valve's output, so frames stopped by a shut valve are not counted.
    Probe(valve, "src", GST_PAD_PROBE_TYPE_BUFFER, OnRecordedBuffer, p->shared);
    Probe(fsink, "sink", GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), OnFileData,
          p->shared);
    p->vvalve = GstRef<GstElement>::Share(valve);
    p->vqueue = GstRef<GstElement>::Share(q);
    p->mux = GstRef<GstElement>::Share(mux);
    p->fsink = GstRef<GstElement>::Share(fsink);

    if (kind == PipeKind::Record && E.wantAudio && E.audio) {
      GstElement* asrc = gst_device_create_element(E.audio.get(), "asrc");
      if (!asrc) {
        why = QStringLiteral("Cannot render audio capture stream");
        return nullptr;
      }
      gst_bin_add(GST_BIN(p->bin.get()), asrc);
      GstElement* aconv = Add(*p, "audioconvert");
      GstElement* ares = Add(*p, "audioresample");
      GstElement* acaps = Add(*p, "capsfilter");
      GstElement* avalve = Add(*p, "valve", "audiovalve");
      GstElement* aq = Add(*p, "queue", "audioqueue");
      if (acaps) {
        // Sample format and layout are fixed, while rate and channel count are left to
        // negotiation.
        GstCapsPtr pcm(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                           "interleaved", nullptr));
        g_object_set(acaps, "caps", pcm.get(), nullptr);
      }
      if (avalve) g_object_set(avalve, "drop", TRUE, nullptr);
      if (aq) g_object_set(aq, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(3 * GST_SECOND),
                           nullptr);
      if (!LinkChain({asrc, aconv, ares, acaps, avalve, aq, mux})) {
        why = QStringLiteral("Cannot render audio capture stream");
        return nullptr;
      }
      Probe(avalve, "src", GST_PAD_PROBE_TYPE_BUFFER, OnRecordedSound, p->shared);
      p->asrc = GstRef<GstElement>::Share(asrc);
      p->avalve = GstRef<GstElement>::Share(avalve);
      p->aqueue = GstRef<GstElement>::Share(aq);
    }
  }

  p->bus = GstRef<GstBus>::Adopt(gst_pipeline_get_bus(GST_PIPELINE(p->bin.get())));
  // Without an application object there is no notifier, and errors stay on the bus until
  // HandleGraphEvents() or RecordingTick() is called.
  if (p->bus && QCoreApplication::instance()) {
    GPollFD fd{};
    gst_bus_get_pollfd(p->bus.get(), &fd);
    p->notifier = std::make_unique<QSocketNotifier>(fd.fd, QSocketNotifier::Read);
    QObject::connect(p->notifier.get(), &QSocketNotifier::activated, [] { HandleBusReadable(); });
  }
  return p;
}

// Called on a streaming thread, so E is touched inside the queued lambda alone. The flag is
// cleared before the host is called, so a frame that arrives during that call queues a new notice.
// Comparing the shared blocks discards a notice left over from a pipeline that has since been
// replaced.
void NotifyFrame(const std::weak_ptr<Shared>& weak) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [weak] {
        auto s = weak.lock();
        if (!s) return;
        s->notifyPending = false;
        if (E.host && E.pipe && E.pipe->shared == s) E.host->PreviewFrameReady();
      },
      Qt::QueuedConnection);
}

// ----- the engine's steps -----

void DropPipeline() {
  E.pipe.reset();
  ++E.generation;
}

// Works from a playing state too, since dropping the pipeline stops it. It does not finalise a
// file, so HaltRecording() has to run first when a recording is to be kept.
void DismantleGraph() {
  DropPipeline();
  E.flags.previewBuilt = E.flags.recordBuilt = false;
  E.flags.previewing = E.flags.recording = false;
}

// Sets the pipeline playing; false (and stopped) when a part refuses.
bool Play(Pipeline& p) {
  // An outright refusal is the one failure seen here. A start that is still under way counts as
  // playing, and what goes wrong later arrives over the bus.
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

bool AssemblePreviewGraph() {
  if (E.flags.previewBuilt) return true;
  if (!EngineFlags::CanAssemble(E.flags, E.videoSource, E.wantAudio, E.audioSource)) return false;
  // A recording graph may hold the same camera, so it has to be gone before the preview graph is
  // built and played.
  if (E.flags.recordBuilt) DismantleGraph();
  QString why;
  auto p = BuildPipeline(PipeKind::Preview, QString(), why);
  if (!p) return false;
  E.pipe = std::move(p);
  ++E.generation;
  E.flags.previewBuilt = true;
  return true;
}

bool RunPreview() {
  if (E.flags.previewing) return true;
  if (!E.flags.previewBuilt || !E.pipe) return false;
  if (!Play(*E.pipe)) return false;
  E.flags.previewing = true;
  // Cameras forget their controls when replugged or re-enumerated: the user's values go back now.
  ApplyRememberedControls(E.video.get());
  return true;
}

// Stops the preview but leaves its graph built, so a caller that wants another graph still has to
// dismantle it. False means that there was nothing to stop.
bool HaltPreview() {
  if (!E.flags.previewing) return false;
  if (E.pipe) Halt(*E.pipe);
  E.flags.previewing = false;
  Repaint();
  return true;
}

// Brings the preview back after a recording or a failed start; false when it cannot run.
bool RestorePreview() {
  if (E.flags.previewing) return true;
  if (E.flags.recordBuilt) DismantleGraph();
  return AssemblePreviewGraph() && RunPreview();
}

void ReleaseCaptureFilters() {
  // Marks the sources as unavailable and nothing more. The device references and any pipeline are
  // the caller's to release.
  E.videoSource = E.audioSource = false;
}

bool CreateCaptureFilters() {
  ReleaseCaptureFilters();
  if (!E.video) return false;
  // A device that vanished gives no element: silently no source.
  GstRef<GstElement> probe = GstRef<GstElement>::Adopt(
      static_cast<GstElement*>(gst_object_ref_sink(gst_device_create_element(E.video.get(), nullptr))));
  if (!probe) return false;
  E.videoSource = true;
  // A newly chosen device starts from its own default format, and a trial left from the previous
  // device is dropped, because going back to that device's format would make no sense here.
  E.format = DefaultFormat();
  E.formatOnTrial.reset();
  if (!E.audio) {
    // AssembleRecordGraph() refuses when sound is wanted without a source, so the wish has to be
    // cleared too for a silent recording to remain possible.
    E.wantAudio = false;
  } else {
    GstElement* a = gst_device_create_element(E.audio.get(), nullptr);
    if (!a) {
      E.wantAudio = false;
      ShowEngineError(QStringLiteral("Cannot create audio capture filter"));
    } else {
      GstRef<GstElement>::Adopt(static_cast<GstElement*>(gst_object_ref_sink(a)));
      E.audioSource = true;
    }
  }
  return true;
}

// Sends end-of-stream into the recording branch and waits (bounded) until the file sink has seen it,
// so the AVI gets its header sizes and index. True when the file was finalised.
bool FinaliseFile(Pipeline& p) {
  if (!p.fsink) return false;
  // Shutting the valves first keeps fresh buffers from running into queues that have already been
  // given their end.
  for (const auto& valve : {p.vvalve, p.avalve})
    if (valve) g_object_set(valve.get(), "drop", TRUE, nullptr);
  // Every queue gets its end first: the muxer holds one stream's data until the other's arrives, so
  // a push into it can block until the other stream has ended.
  std::vector<GstElement*> refused;
  for (const auto& queue : {p.vqueue, p.aqueue}) {
    if (!queue) continue;
    // The end goes in at the queue's input, behind the valves, so it follows the data already
    // queued and leaves the preview branch alone.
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
  // The lock is taken after the events are sent because OnFileData() needs the same mutex, and the
  // direct push above can run that probe on this very thread. If the end has already arrived, the
  // condition holds at once and there is no wait.
  std::unique_lock lock(p.shared->mutex);
  return p.shared->changed.wait_for(lock, std::chrono::milliseconds(kFinaliseWaitMs),
                                    [&] { return p.shared->fileEos; });
}

void UpdateRecordStatus(bool final) {
  if (!E.pipe) return;
  Shared& s = *E.pipe->shared;
  int64_t frames = 0, dropped = 0, recorded = 0;
  double bytes = 0;
  bool countable = true;
  {
    std::lock_guard lock(s.mutex);
    frames = s.counter.frames();
    dropped = s.counter.dropped();
    // No frames yet is treated as countable, so the first moments show zeros instead of the
    // no-information text.
    countable = s.counter.countable() || frames == 0;
    recorded = s.recordedFrames;
    bytes = s.recordedBytes;
  }
  if (!countable) {
    SetStatus(QString::fromLatin1(kNoCaptureInformation));
    return;
  }
  if (!final) {
    SetStatus(LiveStatisticsText(frames, dropped, NowMs() - E.startTick));
    return;
  }
  // The last argument is the average size of a recorded frame: 13,824,000 bytes over 30 frames
  // gives 460,800. It is 0.0 when the recording ended before its first frame, which avoids a
  // division by zero.
  SetStatus(FinalStatisticsText(frames, dropped, E.stopTick - E.startTick, recorded ? bytes / recorded : 0.0));
}

// Pops the errors waiting on a pipeline's bus and names the part that failed first.
QString StartFailureCause(Pipeline& p) {
  QString cause;
  while (GstMessagePtr msg{gst_bus_pop_filtered(p.bus.get(), GST_MESSAGE_ERROR)}) {
    if (!cause.isEmpty()) continue;
    // A device may hand out a bin whose inner element posts the error, hence the ancestor tests
    // besides the direct comparison.
    GstObject* src = GST_MESSAGE_SRC(msg.get());
    if (p.asrc && (src == GST_OBJECT(p.asrc.get()) || gst_object_has_as_ancestor(src, GST_OBJECT(p.asrc.get()))))
      cause = QStringLiteral("Cannot start the microphone");
    else if (p.fsink && src == GST_OBJECT(p.fsink.get()))
      cause = QStringLiteral("Cannot set output file");
    else if (src == GST_OBJECT(p.vsrc.get()) || gst_object_has_as_ancestor(src, GST_OBJECT(p.vsrc.get())))
      cause = QStringLiteral("Cannot start the camera");
  }
  // A part that refused without a message is the one left behind in a lower state.
  auto stuck = [](const GstRef<GstElement>& e, GstState below) {
    GstState state = GST_STATE_VOID_PENDING;
    // The zero timeout asks for the state without waiting. An element still changing state
    // asynchronously does not count as stuck.
    return e && gst_element_get_state(e.get(), &state, nullptr, 0) != GST_STATE_CHANGE_ASYNC && state < below;
  };
  if (cause.isEmpty() && stuck(p.asrc, GST_STATE_PAUSED)) cause = QStringLiteral("Cannot start the microphone");
  if (cause.isEmpty() && stuck(p.fsink, GST_STATE_READY)) cause = QStringLiteral("Cannot set output file");
  if (cause.isEmpty() && stuck(p.vsrc, GST_STATE_PAUSED)) cause = QStringLiteral("Cannot start the camera");
  return cause.isEmpty() ? QStringLiteral("Cannot start the recording") : cause;
}

bool AssembleRecordGraph(PipeKind kind) {
  if (E.flags.recordBuilt) return true;
  // The preview must already be halted, though its graph may still stand and is dismantled below.
  if (E.flags.recording || E.flags.previewing || !E.videoSource || (E.wantAudio && !E.audioSource)) return false;
  if (E.recordFile.isEmpty()) return false;
  if (E.flags.previewBuilt) DismantleGraph();
  QString why;
  auto p = BuildPipeline(kind, E.recordFile, why);
  if (!p) {
    // A clip fails without a message here, because TakeSnapshot() reports the outcome in the
    // status text.
    if (kind == PipeKind::Record) ShowEngineError(why);
    return false;
  }
  // The file sink opens its file on the way to READY: an unwritable target shows here.
  if (gst_element_set_state(p->bin.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    // The cause has to be read before the pipeline is destroyed, since the errors sit on that
    // pipeline's bus.
    const QString cause = StartFailureCause(*p);
    p.reset();
    if (kind == PipeKind::Record) ShowEngineError(cause);
    return false;
  }
  E.pipe = std::move(p);
  ++E.generation;
  E.flags.recordBuilt = true;
  return true;
}

// A failed start of a recording: the pipeline goes, the preview comes back, one message.
void FailedStart(const QString& cause) {
  DismantleGraph();
  RestorePreview();
  // The message comes after the preview is back, so whatever runs while the message is open finds
  // the engine past the failed start.
  if (!cause.isEmpty()) ShowEngineError(cause);
  Repaint();
}

// ----- graph events -----

bool IsFrom(GstObject* src, const GstRef<GstElement>& e) {
  return e && src && (src == GST_OBJECT(e.get()) || gst_object_has_as_ancestor(src, GST_OBJECT(e.get())));
}

void DeviceLost() {
  if (!E.open) return;
  // The recording is stopped first so that its file is finalised while the pipeline still exists.
  // Dismantling straight away would drop it unfinished.
  HaltRecording();
  HaltPreview();
  DismantleGraph();
  // The device is gone: later reports of the same loss (bus, monitor, watchdog) find nothing to do.
  ReleaseCaptureFilters();
  E.video.reset();
  E.audio.reset();
  captureDeviceLost = true;
  ShowEngineError(QStringLiteral("Stopping Capture (Device Lost)"));
  // Showing the error gives control to the host, which may close the engine meanwhile, so both
  // conditions are tested again.
  if (E.open && E.host) E.host->TogglePreview();
}

void PreviewFailed() {
  ShowEngineError(QStringLiteral("Cannot start the camera preview"));
  Repaint();
}

enum class Trouble { None, ErrorAbort, DiskFull, MicrophoneLost, DeviceLost };

Trouble Classify(Pipeline& p, GstMessage* msg) {
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ERROR) return Trouble::None;
  GErrorPtr error;
  gst_message_parse_error(msg, error.out(), nullptr);
  GstObject* src = GST_MESSAGE_SRC(msg);
  if (IsFrom(src, p.vsrc)) {
    // A source that never produced a frame is a refused start, not a vanished device.
    return p.sawFrame() ? Trouble::DeviceLost : Trouble::ErrorAbort;
  }
  if (IsFrom(src, p.asrc)) return Trouble::MicrophoneLost;
  if (IsFrom(src, p.fsink) && error.get() && error.get()->domain == GST_RESOURCE_ERROR &&
      error.get()->code == GST_RESOURCE_ERROR_NO_SPACE_LEFT)
    return Trouble::DiskFull;
  return Trouble::ErrorAbort;
}

bool HandleGraphEventsNow() {
  Pipeline* p = E.pipe.get();
  const uint64_t generation = E.generation;
  // The bus is emptied into a list before anything is acted on, because handling one message can
  // destroy the pipeline together with its bus.
  std::vector<GstMessagePtr> messages;
  while (GstMessagePtr msg{gst_bus_pop(p->bus.get())}) messages.push_back(std::move(msg));
  Trouble worst = Trouble::None;
  for (const GstMessagePtr& m : messages) {
    const Trouble t = Classify(*p, m.get());
    if (t == Trouble::DeviceLost) {
      worst = t;
      break;
    }
    // From strongest to weakest the order is device lost, disk full, microphone lost, plain error,
    // and a later message replaces a weaker one. A plain error followed by disk full and then a
    // microphone error ends as disk full.
    if (t == Trouble::DiskFull || (t == Trouble::MicrophoneLost && worst != Trouble::DiskFull) ||
        (t == Trouble::ErrorAbort && worst == Trouble::None))
      worst = t;
  }
  if (worst == Trouble::None) return true;
  if (worst == Trouble::DeviceLost) {
    DeviceLost();
    return true;
  }
  // These are read now because HaltRecording() clears the recording flag and may, through the
  // host, lead to the pipeline being dropped. Built but not recording is the state while the start
  // prompt is open.
  const bool wasRecording = E.flags.recording;
  const bool wasStarting = E.flags.recordBuilt && !E.flags.recording;
  const bool sawFrame = p->sawFrame();
  HaltRecording();  // finalises the file of a running recording
  // This pass composes its own disk-full message, so the flag that HaltRecording() may just have
  // set must not linger.
  E.diskFullOnStop = false;
  // HaltRecording() calls into the host. If that led to the pipeline being dropped, there is
  // nothing left here to repair.
  if (generation != E.generation && !E.pipe) return true;
  QString message;
  if (worst == Trouble::DiskFull) {
    message = TranslateText(QStringLiteral("Cannot capture file.Insufficient disk space available"));
    if (wasRecording) message += QLatin1Char('\n') + TranslateText(QStringLiteral("The clip was saved up to this point."));
  } else if (worst == Trouble::MicrophoneLost) {
    // Sound is given up so that the next recording does without the device that failed.
    E.wantAudio = false;
    E.audioSource = false;
    message = TranslateText(wasRecording ? QStringLiteral("The microphone stopped; the recording was ended and saved.")
                                         : QStringLiteral("Cannot start the microphone"));
  } else if (wasStarting) {
    message = TranslateText(QStringLiteral("Cannot start the recording"));
  }
  HaltPreview();
  DismantleGraph();
  // A new format that never ran goes back to the old one, silently.
  if (!sawFrame && E.formatOnTrial) {
    // The exchange empties the trial slot, so if the old format fails as well, that counts as a
    // failed start instead of another return.
    E.format = *std::exchange(E.formatOnTrial, std::nullopt);
    if (!RestorePreview()) PreviewFailed();
  } else {
    // A pipeline that showed a frame sets the count back to 0. The first failure without one makes
    // it 1 and the preview is rebuilt; a second in a row makes it 2 and the retries end. Without
    // this limit, a camera that reports an error after each start would be restarted endlessly.
    E.failedStarts = sawFrame ? 0 : E.failedStarts + 1;
    if (E.failedStarts >= 2 || !RestorePreview()) {
      DismantleGraph();
      if (!message.isEmpty() && E.host) E.host->ShowError(message);
      PreviewFailed();
      Repaint();
      return true;
    }
  }
  if (!message.isEmpty() && E.host) E.host->ShowError(message);
  Repaint();
  return true;
}

void HandleBusReadable() {
  // The descriptor stays readable while messages wait, so an enabled notifier would keep firing.
  // HandleGraphEvents() switches it on again when its pass is over.
  if (E.handlingEvents) {
    // A box of the outer pass is open: stay quiet until it has finished.
    if (E.pipe && E.pipe->notifier) E.pipe->notifier->setEnabled(false);
    return;
  }
  HandleGraphEvents();
}

void OnWatchdog() {
  if (!E.open || !E.pipe || E.handlingEvents || !E.pipe->playing) return;
  if (!(E.flags.previewing || E.flags.recording)) return;
  // The later of the start and the last buffer counts. Playing since 10,000 ms with no buffer, the
  // device is given up at 12,000; with a buffer at 11,500, not before 13,500.
  const int64_t last = std::max<int64_t>(E.pipe->shared->lastSourceBufferMs, E.pipe->playingSinceMs);
  if (NowMs() - last < kWatchdogMs) return;
  E.handlingEvents = true;
  DeviceLost();
  E.handlingEvents = false;
}

void OnDeviceRemoved(GstDevice* device) {
  if (!E.open || !E.video || device != E.video.get()) return;
  // Handled from the event loop: the monitor may report this while the engine itself is busy.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // The reference travels with the queued call, so the pointer stays valid for the comparison even
  // if the device lists are cleared meanwhile.
  GstRef<GstDevice> gone = GstRef<GstDevice>::Share(device);
  QMetaObject::invokeMethod(
      app,
      [gone] {
        // Checked again because the engine may have closed or changed device since the call was
        // queued. DeviceLost() empties E.video, so a second report of the same loss ends here.
        if (!E.open || E.video.get() != gone.get()) return;
        if (E.handlingEvents) {
          // Other trouble is being handled, so the report is put through the whole function again
          // 50 ms later.
          QTimer::singleShot(50, [gone] { OnDeviceRemoved(gone.get()); });
          return;
        }
        E.handlingEvents = true;
        DeviceLost();
        E.handlingEvents = false;
      },
      Qt::QueuedConnection);
}

std::optional<uint64_t> FreeBytesFor(const QString& file) {
  const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
  struct statvfs st {};
  if (statvfs(folder.constData(), &st) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for the superuser, and f_frsize is the unit it is counted
  // in: 1000 blocks of 4096 give 4,096,000 bytes. Both are widened before the multiplication so
  // that a large disk does not overflow.
  return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

}  // namespace

// ----- public operations -----

void OpenCaptureEngine(CaptureHost* host, const QRect& cameraRect) {
  if (E.open) CloseCaptureEngine();
  E.open = true;
  E.host = host;
  E.cameraRect = cameraRect;
  E.recordFile.clear();
  E.video.reset();
  E.audio.reset();
  E.videoDevices.clear();
  E.audioDevices.clear();
  E.failedStarts = 0;
  SetDeviceRemovedHandler(OnDeviceRemoved);
  // The exit routine is registered once per process however often the engine is opened. It does
  // nothing when the engine is already closed.
  static bool closesAtExit = false;
  if (!closesAtExit && QCoreApplication::instance()) {
    // Program exit finalises a running recording like any other stop.
    closesAtExit = true;
    qAddPostRoutine(CloseCaptureEngine);
  }
  EnumerateCaptureDevices(E.videoDevices, E.audioDevices);
  // These defaults must be in place before SelectCaptureDevices() runs, since that may turn sound
  // off and starts the preview.
  E.wantAudio = true;
  E.frameRate = 8.0;
  E.useTimeLimit = false;
  E.timeLimit = 15;
  if (QCoreApplication::instance()) {
    E.watchdog = std::make_unique<QTimer>();
    QObject::connect(E.watchdog.get(), &QTimer::timeout, [] { OnWatchdog(); });
    E.watchdog->start(kWatchdogPeriodMs);
  }
  SelectCaptureDevices();
}

void CloseCaptureEngine() {
  if (!E.open) return;
  HaltPreview();
  HaltRecording();
  DismantleGraph();
  ReleaseCaptureFilters();
  E.video.reset();
  E.audio.reset();
  E.videoDevices.clear();
  E.audioDevices.clear();
  E.watchdog.reset();
  // The host is kept until here because stopping a recording still stops its timer and sets the
  // final status text.
  E.host = nullptr;
  E.open = false;
  E.escapePressed = false;
}

CaptureHost* CaptureEngineHost() { return E.open ? E.host : nullptr; }

bool SetCaptureDevices(GstDevice* video, GstDevice* audio) {
  if (!E.open) return false;
  // Devices are compared by pointer. An unchanged pair returns true without restarting anything,
  // so true is no promise that the preview is running.
  if (video == E.video.get() && audio == E.audio.get()) return true;
  E.video = GstRef<GstDevice>::Share(video);
  E.audio = GstRef<GstDevice>::Share(audio);
  HaltPreview();
  if (E.flags.graphBuilt()) DismantleGraph();
  ReleaseCaptureFilters();
  CreateCaptureFilters();
  return AssemblePreviewGraph() && RunPreview();
}

void SelectCaptureDevices() {
  const QString wantedVideo = GetProfileString(QStringLiteral("CAPTURE_DEVICE"), QStringLiteral("Video"));
  const QString wantedAudio = GetProfileString(QStringLiteral("CAPTURE_DEVICE"), QStringLiteral("Audio"));
  GstDevice* video = nullptr;
  if (!wantedVideo.isEmpty())
    for (const auto& d : E.videoDevices)
      if (FriendlyNameEquals(d.device.get(), wantedVideo)) {
        video = d.device.get();
        break;
      }
  const bool videoByName = video != nullptr;
  // A remembered camera that is not in the list gives way to the first one listed. `videoByName`
  // keeps the difference, as the choice of sound depends on it.
  if (!video && !E.videoDevices.empty()) video = E.videoDevices.front().device.get();
  GstDevice* audio = nullptr;
  // What counts here is that an Audio value exists, not what it says: the device that
  // IsCameraAudioDevice() matches to the camera is preferred, then the first audio device.
  if (!wantedAudio.isEmpty()) {
    for (const auto& d : E.audioDevices)
      if (IsCameraAudioDevice(d.device.get(), video)) {
        audio = d.device.get();
        break;
      }
    if (!audio && !E.audioDevices.empty()) audio = E.audioDevices.front().device.get();
  } else if (!videoByName && !E.audioDevices.empty()) {
    // Kept as it always was: with no Audio value, a camera found by its name records without sound.
    audio = E.audioDevices.front().device.get();
  }
  SetCaptureDevices(video, audio);
}

void ApplyStreamFormat(const StreamFormat& format) {
  if (!E.open || !E.videoSource || E.flags.recording) return;
  if (!FormatAcceptable(format)) {
    // Refused: the preview stays (or comes back) as it was.
    if (!E.flags.previewing) RestorePreview();
    return;
  }
  HaltPreview();
  if (E.flags.graphBuilt()) DismantleGraph();
  // The old format is kept while the new one proves itself. A refusal at the start is undone just
  // below, and a failure that comes over the bus before any frame is undone in
  // HandleGraphEventsNow().
  E.formatOnTrial = E.format;
  E.format = format;
  E.failedStarts = 0;
  if (!(AssemblePreviewGraph() && RunPreview())) {
    E.format = *std::exchange(E.formatOnTrial, std::nullopt);
    DismantleGraph();
    RestorePreview();
  }
  Repaint();
}

bool GetCurrentStreamFormat(StreamFormat& format) {
  if (!E.open || !E.videoSource) return false;
  format = E.format;
  if (applyFrameRate) format.frameRate = E.frameRate;
  return true;
}

void ShowSourcePages() {
  if (!E.open || !E.video || !sourcePagesHook) return;
  // The local reference keeps the device alive while the hook runs, even if the engine lets go of
  // it meanwhile.
  GstRef<GstDevice> device = E.video;
  sourcePagesHook(device.get());
}

void SetSourcePagesHook(SourcePagesHook hook) { sourcePagesHook = std::move(hook); }

// True means that there is a pipeline to listen to, not that a message was found.
bool HandleGraphEvents() {
  if (!E.pipe || !E.pipe->bus) return false;
  if (E.handlingEvents) return true;
  E.handlingEvents = true;
  HandleGraphEventsNow();
  E.handlingEvents = false;
  // The pass may have replaced or dropped the pipeline, so E.pipe is looked up afresh.
  if (E.pipe && E.pipe->notifier) E.pipe->notifier->setEnabled(true);
  return true;
}

bool RecordToFile(const QString& path, int framesPerSecond, bool limited, int limitSeconds) {
  if (!E.open || E.flags.recording) return false;
  E.recordFile = path;
  E.useTimeLimit = limited;
  // Set before the graph is assembled, because WantedRate() picks the rate for the caps from it.
  applyFrameRate = true;
  E.frameRate = framesPerSecond;
  E.timeLimit = limitSeconds;
  HaltPreview();
  if (E.flags.previewBuilt) DismantleGraph();
  if (!AssembleRecordGraph(PipeKind::Record)) {
    RestorePreview();
    Repaint();
    return false;
  }
  return RunRecording();
}

bool RunRecording() {
  if (E.flags.recording) return true;
  if (E.flags.previewing) HaltPreview();
  if (!E.flags.recordBuilt || !E.pipe) return false;
  Pipeline* p = E.pipe.get();
  if (!Play(*p)) {
    FailedStart(StartFailureCause(*p));
    return false;
  }
  const uint64_t generation = E.generation;
  // The pipeline already runs with its valves shut while the prompt is open, so the camera is
  // being read when the user confirms, and an outright refusal has been reported before the
  // question is put.
  const bool ok = !E.host || E.host->ConfirmStart(TranslateText(QStringLiteral("Press OK to start capture image!")));
  if (generation != E.generation || !E.flags.recordBuilt) return false;  // taken over while the prompt was open
  if (!ok) {
    Halt(*p);
    DismantleGraph();
    RestorePreview();
    Repaint();
    return false;
  }
  {
    // The counters are cleared before the valves open. The streaming threads are already running,
    // so a reset after that could wipe out the first frames.
    std::lock_guard lock(p->shared->mutex);
    p->shared->counter.Reset();
    p->shared->counting = true;
    p->shared->recordedFrames = 0;
    p->shared->recordedBytes = 0;
  }
  for (const auto& valve : {p->vvalve, p->avalve})
    if (valve) g_object_set(valve.get(), "drop", FALSE, nullptr);
  E.startTick = NowMs();
  if (E.host) E.host->StartTimer(kRecordTimerId, kRecordTimerMs);
  E.flags.recording = true;
  return true;
}

bool HaltRecording() {
  if (!E.flags.recording) return false;
  // Taken before the file is finalised, so a wait of up to eight seconds does not lengthen the
  // reported recording time.
  E.stopTick = NowMs();
  {
    // Source frames that arrive while the file is being finalised are left out, which keeps the
    // totals in step with `stopTick`.
    std::lock_guard lock(E.pipe->shared->mutex);
    E.pipe->shared->counting = false;
  }
  FinaliseFile(*E.pipe);
  // Read before the pipeline goes down: going to NULL flushes its bus.
  E.diskFullOnStop = false;
  while (GstMessagePtr msg{gst_bus_pop_filtered(E.pipe->bus.get(), GST_MESSAGE_ERROR)})
    if (Classify(*E.pipe, msg.get()) == Trouble::DiskFull) E.diskFullOnStop = true;
  // Halt() stops the pipeline but keeps the object, so UpdateRecordStatus() can still read its
  // counters. Dismantling is left to the caller.
  Halt(*E.pipe);
  if (E.host) E.host->StopTimer(kRecordTimerId);
  UpdateRecordStatus(true);
  E.flags.recording = false;
  Repaint();
  return true;
}

// The result tells whether the preview is running again, not whether there was a recording to
// stop.
bool EndRecording() {
  const bool stopped = HaltRecording();
  if (E.flags.recordBuilt) DismantleGraph();
  const bool ok = AssemblePreviewGraph() && RunPreview();
  Repaint();
  // The disk filled faster than the margin could tell: the clip is finalised, and the user learns why
  // it is short.
  if (stopped && std::exchange(E.diskFullOnStop, false) && E.host)
    E.host->ShowError(TranslateText(QStringLiteral("Cannot capture file.Insufficient disk space available")) +
                      QLatin1Char('\n') + TranslateText(QStringLiteral("The clip was saved up to this point.")));
  return ok;
}

void RecordingTick() {
  if (!E.flags.recording) return;
  // Trouble already reported (a full disk) is handled first, so its stop says what happened.
  if (E.pipe && E.pipe->bus && gst_bus_have_pending(E.pipe->bus.get())) {
    HandleGraphEvents();
    if (!E.flags.recording) return;
  }
  UpdateRecordStatus(false);
  const int64_t elapsed = NowMs() - E.startTick;
  if (E.useTimeLimit && TimeLimitReached(elapsed, E.timeLimit)) {
    EndRecording();
    return;
  }
  // Raw video fills a disk fast: stop while five seconds of the measured rate still fit.
  uint64_t written = 0;
  {
    std::lock_guard lock(E.pipe->shared->mutex);
    written = E.pipe->shared->fileBytes;
  }
  // Before half a second has passed the measured rate is too rough to act on. With 27,648,000
  // bytes after 2000 ms the rate is 13,824,000 bytes a second, and five seconds of it are
  // 69,120,000 bytes.
  if (elapsed >= 500 && DiskMarginReached(FreeBytesFor(E.recordFile), double(written) * 1000.0 / double(elapsed)))
    EndRecording();
}

void NoteEscapeKeyPressed() { E.escapePressed = true; }

bool CheckEscapeKey() {
  // The key press is used up whether or not a recording runs, so an old one does not stop a later
  // recording once it has been checked here.
  const bool pressed = std::exchange(E.escapePressed, false);
  if (pressed && E.flags.recording) {
    EndRecording();
    return true;
  }
  return false;
}

namespace {

// Route 1: the preview's newest frame.
SnapshotResult GrabPreviewFrame(const QString& path) {
  // The previewing flag is down during a recording, even though that pipeline feeds an appsink
  // too, so this route declines then.
  if (!E.flags.previewing || !E.pipe) return SnapshotResult::NoPicture;
  GstSamplePtr sample;
  {
    std::lock_guard lock(E.pipe->shared->mutex);
    // Taking a reference is enough: the lock is held briefly, and the frame survives being
    // replaced while it is written out.
    sample = E.pipe->shared->newest;
  }
  if (!sample) return SnapshotResult::NoPicture;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()))) return SnapshotResult::NoPicture;
  MappedSample mapped(sample);
  if (!mapped.ok()) return SnapshotResult::NoPicture;
  // The stride is passed on because rows can be padded to a multiple of four: 642 BGR pixels take
  // 1926 bytes, but a row takes 1928.
  return WriteBgrSnapshot(path, mapped.data(), mapped.size(), GST_VIDEO_INFO_WIDTH(&info),
                          GST_VIDEO_INFO_HEIGHT(&info), GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
}

// Route 2: a short clip, its first frame decoded.
SnapshotResult SnapshotFromClip(const QString& path) {
  if (!E.open || !E.videoSource || E.flags.recording) return SnapshotResult::NoPicture;
  HaltPreview();
  if (E.flags.previewBuilt) DismantleGraph();
  QDir().mkpath(WorkFolder());
  const QString clip = JoinPath(WorkFolder(), QStringLiteral("CAPTURE.AVI"));
  // AssembleRecordGraph() reads its target from E.recordFile. RecordToFile() sets it anew, so the
  // clip's path does not carry over into a recording.
  E.recordFile = clip;
  if (!AssembleRecordGraph(PipeKind::Clip)) {
    RestorePreview();
    return SnapshotResult::NoPicture;
  }
  Pipeline* p = E.pipe.get();
  bool gotFrame = false;
  if (Play(*p)) {
    {
      std::unique_lock lock(p->shared->mutex);
      gotFrame = p->shared->changed.wait_for(lock, std::chrono::milliseconds(kFirstFrameWaitMs),
                                             [&] { return p->shared->recordedFrames > 0; });
    }
    FinaliseFile(*p);
  }
  // This stops the pipeline, which closes the clip before it is decoded below and frees the camera
  // for the preview.
  DismantleGraph();
  RestorePreview();
  Repaint();
  if (!gotFrame) return SnapshotResult::NoPicture;
  const SnapshotResult r = WriteFirstFrameSnapshot(clip, path);
  // A clip that gave no snapshot stays in the work folder until the next one overwrites it.
  if (r == SnapshotResult::Written) QFile::remove(clip);
  return r;
}

}  // namespace

bool TakeSnapshot(const QString& bmpPath) {
  if (!E.open) return false;
  E.snapshotFile = bmpPath;
  SnapshotResult r = GrabPreviewFrame(bmpPath);
  if (r != SnapshotResult::Written) {
    const SnapshotResult r2 = SnapshotFromClip(bmpPath);
    // A bare "no picture" from the clip must not hide a more telling failure of the first route.
    // Disk full followed by no picture stays disk full, while no picture followed by a write
    // failure becomes the write failure.
    if (r2 != SnapshotResult::NoPicture || r == SnapshotResult::NoPicture) r = r2;
  }
  if (r == SnapshotResult::Written) {
    const QString name = QFileInfo(bmpPath).fileName();
    SetStatus(QStringLiteral("Snap shot has saved '%1' to Album Folder").arg(name));
    return true;
  }
  SetStatus(TranslateText(r == SnapshotResult::DiskFull
                              ? QStringLiteral("Fail to snapshot (Insufficient disk space available)")
                              : r == SnapshotResult::WriteFailed ? QStringLiteral("Fail to snapshot (Cannot write the file)")
                                                                 : QStringLiteral("Fail to snapshot (No picture from the camera)")));
  return false;
}

bool SnapshotViaClip(const QString& bmpPath) {
  return E.open && SnapshotFromClip(bmpPath) == SnapshotResult::Written;
}

bool IsRecording() { return E.flags.recording; }
bool IsGraphBuilt() { return E.flags.graphBuilt(); }

QRect PlaceVideoWindow(const QRect& cameraRect, const QSize& nativeSize) {
  const int rw = cameraRect.width(), rh = cameraRect.height();
  // Each side is limited on its own and the result is centred. A 320x240 picture in an 800x600
  // area at (10, 20) lands at (250, 200), while 1280x720 in that area fills all of it, so the
  // proportions are not kept.
  const int w = std::min(rw, nativeSize.width()), h = std::min(rh, nativeSize.height());
  return QRect(cameraRect.left() + (rw - w) / 2, cameraRect.top() + (rh - h) / 2, w, h);
}

QRect CurrentVideoRect() {
  if (!E.open || !E.videoSource) return QRect();
  return PlaceVideoWindow(E.cameraRect, QSize(E.format.width, E.format.height));
}

PreviewFrame NewestPreviewFrame() {
  PreviewFrame frame;
  if (!E.pipe || !E.pipe->appsink) return frame;
  GstSamplePtr sample;
  {
    // Sample, number and arrival time are read under one lock so that they belong to the same
    // frame.
    std::lock_guard lock(E.pipe->shared->mutex);
    sample = E.pipe->shared->newest;
    frame.sequence = E.pipe->shared->sequence;
    frame.arrivedUs = E.pipe->shared->newestArrivedUs;
  }
  if (GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr) frame.cameraFrame = GST_BUFFER_OFFSET(buffer);
  GstVideoInfo info;
  if (!sample || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()))) return PreviewFrame{};
  auto owned = std::make_unique<MappedSample>(std::move(sample));
  // The image will read stride times height bytes, for 640x480 that is 1920 * 480 = 921,600, so a
  // shorter buffer is refused instead of being read past its end.
  if (!owned->ok() || owned->size() < gsize(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)) * GST_VIDEO_INFO_HEIGHT(&info))
    return PreviewFrame{};
  // From here on the image's cleanup function owns the mapping. No early return may come between
  // this release and the construction of the image, or the sample would leak.
  MappedSample* mapped = owned.release();
  // The picture shares the buffer; the mapping (and the sample) go when the last copy of it does.
  frame.image = QImage(
      mapped->data(), GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), GST_VIDEO_INFO_PLANE_STRIDE(&info, 0),
      QImage::Format_BGR888, [](void* m) { delete static_cast<MappedSample*>(m); }, mapped);
  return frame;
}

}  // namespace tarsel
