/*
 * Generates live video frames and microphone sound from nothing but the pipeline's running time,
 * imitating a capture driver's timing, losses and failures. GStreamer's base source drives both
 * elements: start takes the requested faults, set_caps fixes the format and resets the stream
 * position, and create then loops until a frame or chunk is due, a flush comes or the device has
 * vanished. The position lives on a grid of frame slots or samples, and each time stamp is
 * computed from the grid index, not added up. Other threads reach a waiting create through the
 * Waiter in each element's state. A process-wide registry lets an unplug find all living elements,
 * and a process-wide fault record hands delays, refusals and stalls to the video source.
 */
#include "tools/camsim/camsim_elements.h"

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/gst/gst_ptr.h"
#include "tools/camsim/camsim.h"
#include "tools/camsim/controls.h"
#include "tools/camsim/driver_ring.h"
#include "tools/camsim/picture.h"

namespace tarsel::camsim {
namespace {

using ClockPtr = GstRef<GstClock>;

// What both sources share: the vanished flag and the clock wait a flush or a vanish interrupts.
struct Waiter {
  // No code here clears this flag: an element whose device was pulled fails in create and at each
  // later start, so a replugged camera needs a new element.
  std::atomic<bool> vanished{false};
  bool flushing = false;          // under the element's object lock
  // Set only while WaitUntil is waiting. WaitUntil holds the reference and clears this pointer
  // under the lock before letting go, so Interrupt cannot meet a freed id.
  GstClockID pending = nullptr;   // under the element's object lock; not owned

  // Waits until `runningTime`; false when interrupted (flush or vanish) before.
  bool WaitUntil(GstElement* element, GstClock* clock, GstClockTime runningTime) {
    // Clock ids take absolute clock time, hence the base time added to the running time.
    GstClockIdPtr id(gst_clock_new_single_shot_id(clock, gst_element_get_base_time(element) + runningTime));
    GST_OBJECT_LOCK(element);
    // The flags are checked under the same lock that publishes the id. An interrupt before this
    // point is seen in the flags, a later one finds the id. If it is unscheduled before the wait
    // below begins, that wait returns at once.
    if (flushing || vanished) {
      GST_OBJECT_UNLOCK(element);
      return false;
    }
    pending = id.get();
    GST_OBJECT_UNLOCK(element);
    const GstClockReturn ret = gst_clock_id_wait(id.get(), nullptr);
    GST_OBJECT_LOCK(element);
    pending = nullptr;
    GST_OBJECT_UNLOCK(element);
    // A time already past gives GST_CLOCK_EARLY, which counts as reached. Only an unscheduled wait
    // reports false, and the caller must then look whether it was a flush or a vanish.
    return ret != GST_CLOCK_UNSCHEDULED;
  }
  // Wakes the streaming thread out of WaitUntil. With `flush` true later waits fail too, until
  // unlock_stop clears the flag; a vanish passes false because its own flag is already set. The
  // caller must not hold the object lock, which is not recursive.
  void Interrupt(GstElement* element, bool flush) {
    GST_OBJECT_LOCK(element);
    if (flush) flushing = true;
    if (pending) gst_clock_id_unschedule(pending);
    GST_OBJECT_UNLOCK(element);
  }
};

// The running time now, or nothing without a clock.
std::optional<GstClockTime> RunningTime(GstElement* element, ClockPtr* clockOut) {
  ClockPtr clock = ClockPtr::Adopt(gst_element_get_clock(element));
  if (!clock) return std::nullopt;
  const GstClockTime now = gst_clock_get_time(clock.get());
  const GstClockTime base = gst_element_get_base_time(element);
  *clockOut = std::move(clock);
  // Before the base time the unsigned difference would wrap to a huge value, so it counts as zero.
  return now > base ? now - base : 0;
}

// Settings may change from an application thread at any moment, so they are read under the object
// lock and copied. The stream fields belong to the streaming thread, and start resets several of
// them before it runs.
struct VideoState {
  Waiter waiter;
  // Settings, under the object lock.
  VideoMode mode = VideoMode::kRaw;
  bool flash = false;
  guint slots = 4;
  ClockFault fault = ClockFault::kNone;
  // Negotiated format (streaming thread).
  bool jpeg = false;
  FrameLayout layout;
  int fpsN = 0, fpsD = 1;
  // The true frame period is the negotiated one times periodNum / periodDen (a slow clock's camera
  // claims a rate it does not keep). Taken at start.
  guint64 periodNum = 1, periodDen = 1;
  // Stream (streaming thread).
  std::optional<DriverRing> ring;
  // Negative means not chosen yet: VideoCreate then picks the slot from the clock. Frame number n
  // sits at slot firstSlot + n, so this must be reset together with the ring, whose numbers begin
  // again.
  std::int64_t firstSlot = 0;  // grid index of sequence 0: frames sit at slot * period of running time
  // Starts at -1 so that frame 0 counts as the expected successor and only a real skip is flagged
  // as a discontinuity.
  std::int64_t lastSequence = -1;
  std::vector<std::uint8_t> scratch;
  // Atomic because the streaming thread writes it while the "dropped" property is read from other
  // threads.
  std::atomic<guint64> dropped{0};
  // Running time before which the first frame is held back (kNever: no frame at all); none: at once.
  std::optional<GstClockTime> firstFrameAt;
  GstClockTime firstFrameDelay = GST_CLOCK_TIME_NONE;  // taken at start; NONE: no delay

  // Scales from the slot index so that rounding never accumulates. At 30 fps slot 30 lies at
  // exactly 1 s, whereas thirty rounded periods of 33333333 ns would end 10 ns early. With the
  // slow clock, 1001/1000, slot 30 lies at 1.001 s.
  GstClockTime SlotTime(std::int64_t slot) const {
    return gst_util_uint64_scale(guint64(slot), GST_SECOND * guint64(fpsD) * periodNum, guint64(fpsN) * periodDen);
  }
  // Rounded down to whole nanoseconds, so it serves for estimates and latency; exact frame times
  // come from SlotTime.
  GstClockTime Period() const {
    return gst_util_uint64_scale(GST_SECOND, guint64(fpsD) * periodNum, guint64(fpsN) * periodDen);
  }
};

// Sample indices count on the nominal grid up to the stream's start and from there on the device's
// own clock, which may run fast or slow.
struct MicState {
  Waiter waiter;
  bool beep = false;  // under the object lock
  ClockFault fault = ClockFault::kNone;  // under the object lock
  bool countStamps = false;              // under the object lock
  int rate = 0, channels = 0;
  // The device delivers rate * speedNum / speedDen samples per second of running time. Taken at start.
  guint64 speedNum = 1, speedDen = 1;
  // Negative means not chosen yet; MicCreate then takes it from the clock.
  std::int64_t firstSample = -1;  // sample index of the stream's start on the running-time grid
  // Jumps ahead when sound is lost, while `delivered` does not. The difference is what separates
  // capture-time stamps from counted ones.
  std::int64_t nextSample = 0;
  std::int64_t delivered = 0;  // samples handed over since the start
  bool gap = false, gapDone = false;
  static constexpr int kChunksPerSecond = 100;  // 10 ms per buffer, like a sound card's period
};

// Frame delays and stalls the tests ask for.
struct Faults {
  // Guards the counters, which VideoStart uses up one by one. The stall flag is atomic instead,
  // because the streaming loop reads it on each pass without this lock.
  std::mutex mutex;
  int delayMs = 0;
  int delayedStarts = 0;
  int refusedStarts = 0;
  std::atomic<bool> stalled{false};
};
// Allocated once and never freed, so elements still running at exit can go on reading it.
Faults& TheFaults() {
  static Faults* f = new Faults;
  return *f;
}
// One below GST_CLOCK_TIME_NONE, so it stays distinct from "no delay" and still compares as later
// than any running time a pipeline reaches. The hold test in VideoCreate therefore needs no
// special case for it.
constexpr GstClockTime kNever = GST_CLOCK_TIME_NONE - 1;

// Every source element alive, so an unplug can reach them.
struct Registry {
  // The sets hold plain pointers without references. They stay valid because an element leaves its
  // set in finalize, under this mutex, before its state is deleted.
  std::mutex mutex;
  std::set<GstElement*> video, audio;
};
Registry& Elements() {
  static Registry* r = new Registry;  // lives until exit: elements may finalise during teardown
  return *r;
}

}  // namespace
}  // namespace tarsel::camsim

struct TarselCamsimSrc {
  GstPushSrc parent;
  // GObject hands out zeroed memory and runs no C++ constructors, so the C++ members live in a
  // separate object, made in the instance init and deleted in finalize.
  tarsel::camsim::VideoState* state;
};
struct TarselCamsimSrcClass {
  GstPushSrcClass parent_class;
};
struct TarselCamsimMic {
  GstPushSrc parent;
  tarsel::camsim::MicState* state;
};
struct TarselCamsimMicClass {
  GstPushSrcClass parent_class;
};

// Used outside the namespace, because the macro declares the static init and class_init functions
// defined at the end. It also creates the parent_class pointers that fixate, query and finalize
// chain up through.
G_DEFINE_TYPE(TarselCamsimSrc, tarsel_camsim_src, GST_TYPE_PUSH_SRC)
G_DEFINE_TYPE(TarselCamsimMic, tarsel_camsim_mic, GST_TYPE_PUSH_SRC)

namespace tarsel::camsim {
namespace {

// Starts at 1 because GObject reserves property id 0. Both element classes share the numbers, and
// each installs only those it handles.
enum { kPropMode = 1, kPropPattern, kPropRingSlots, kPropDropped, kPropClockFault, kPropStamps };

// The rate limit applies to YUY2 in the kMjpegOnly mode alone. The order matters: caps are listed
// in it, and fixation settles on the first entry that is left.
const struct {
  int width, height, maxRateRaw;
} kSizes[] = {{640, 480, 15}, {352, 288, 30}, {320, 240, 30}, {160, 120, 30}, {1280, 720, 10}};

VideoState* StateOf(GstBaseSrc* src) { return reinterpret_cast<TarselCamsimSrc*>(src)->state; }
MicState* StateOf(TarselCamsimMic* mic) { return mic->state; }

// The null text makes GStreamer use its standard message for a read error; the second string only
// goes into the debug details. It is called from the streaming thread, which then returns
// GST_FLOW_ERROR.
void PostVanished(GstElement* element) {
  GST_ELEMENT_ERROR(element, RESOURCE, READ, (nullptr), ("The device was unplugged while streaming"));
}

// ---- video source ----

GstCaps* VideoGetCaps(GstBaseSrc* src, GstCaps* filter) {
  GST_OBJECT_LOCK(src);
  const VideoMode mode = StateOf(src)->mode;
  GST_OBJECT_UNLOCK(src);
  GstCaps* caps = gst_caps_from_string(VideoCapsString(mode).c_str());
  if (!filter) return caps;
  // Intersecting with the filter first keeps the order of the filter, so downstream's preference
  // wins over the camera's.
  GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(caps);
  return both;
}

// Narrows ranges and lists towards 640x480 at 30 fps, then lets the parent class reduce the caps
// to one format. A limit in the caps still holds: YUY2 offered at 5 to 15 fps becomes 15 fps, and
// the list of 30 and 15 becomes 30. Fields that are already fixed stay as they are.
GstCaps* VideoFixate(GstBaseSrc* src, GstCaps* caps) {
  caps = gst_caps_make_writable(caps);
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* s = gst_caps_get_structure(caps, i);
    gst_structure_fixate_field_nearest_int(s, "width", 640);
    gst_structure_fixate_field_nearest_int(s, "height", 480);
    gst_structure_fixate_field_nearest_fraction(s, "framerate", 30, 1);
  }
  return GST_BASE_SRC_CLASS(tarsel_camsim_src_parent_class)->fixate(src, caps);
}

// Takes over the negotiated format and begins a new stream: frames waiting in the ring are thrown
// away and numbering starts again at 0. Zero or negative rates are refused because the period
// calculation divides by the rate.
gboolean VideoSetCaps(GstBaseSrc* src, GstCaps* caps) {
  VideoState* s = StateOf(src);
  const GstStructure* st = gst_caps_get_structure(caps, 0);
  int width = 0, height = 0, num = 0, den = 0;
  if (!gst_structure_get_int(st, "width", &width) || !gst_structure_get_int(st, "height", &height) ||
      !gst_structure_get_fraction(st, "framerate", &num, &den) || num <= 0 || den <= 0)
    return FALSE;
  if (gst_structure_has_name(st, "image/jpeg")) {
    // JPEG frames are painted as I420 in a scratch buffer and then encoded, so the layout
    // describes the scratch picture and not the buffer sent out.
    s->jpeg = true;
    s->layout = LayoutFor(PixelFormat::kI420, width, height);
  } else {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) return FALSE;
    FrameLayout l;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
      case GST_VIDEO_FORMAT_I420: l.format = PixelFormat::kI420; break;
      case GST_VIDEO_FORMAT_BGR: l.format = PixelFormat::kBGR; break;
      case GST_VIDEO_FORMAT_YUY2: l.format = PixelFormat::kYUY2; break;
      default: return FALSE;
    }
    l.width = width;
    l.height = height;
    // Plane strides and offsets are GStreamer's own for these caps. The buffers carry no video
    // meta, so downstream elements assume exactly this layout.
    for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); ++p) {
      l.stride[p] = GST_VIDEO_INFO_PLANE_STRIDE(&info, p);
      l.offset[p] = GST_VIDEO_INFO_PLANE_OFFSET(&info, p);
    }
    l.size = GST_VIDEO_INFO_SIZE(&info);
    s->jpeg = false;
    s->layout = l;
  }
  s->fpsN = num;
  s->fpsD = den;
  // A new format restarts the stream, as VIDIOC_S_FMT needs the driver stopped.
  GST_OBJECT_LOCK(src);
  const guint slots = s->slots;
  GST_OBJECT_UNLOCK(src);
  // The number of slots is read only here, so a changed "ring-slots" counts from the next
  // negotiation.
  s->ring.emplace(slots);
  s->firstSlot = -1;
  s->lastSequence = -1;
  return TRUE;
}

// Runs before caps are negotiated, so it resets the position but leaves making the ring to
// VideoSetCaps. The clock fault is fixed here for the whole run, which keeps the frame grid from
// changing under a running stream.
gboolean VideoStart(GstBaseSrc* src) {
  VideoState* s = StateOf(src);
  if (s->waiter.vanished) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, (nullptr), ("The camera is not attached"));
    return FALSE;
  }
  s->firstSlot = -1;
  s->lastSequence = -1;
  s->dropped = 0;
  GST_OBJECT_LOCK(src);
  const bool slowClock = s->fault == ClockFault::kCameraSlow;
  GST_OBJECT_UNLOCK(src);
  // At a claimed 30 fps the slow camera delivers 30 * 1000 / 1001, about 29.97 frames per second.
  s->periodNum = slowClock ? 1001 : 1;
  s->periodDen = slowClock ? 1000 : 1;
  s->firstFrameAt.reset();
  s->firstFrameDelay = GST_CLOCK_TIME_NONE;
  Faults& f = TheFaults();
  std::lock_guard lock(f.mutex);
  // A refusal is used up before any delay is looked at, so a refused start leaves the number of
  // delayed starts untouched.
  if (f.refusedStarts > 0) {
    --f.refusedStarts;
    GST_ELEMENT_ERROR(src, RESOURCE, BUSY, (nullptr), ("The camera refused to start streaming"));
    return FALSE;
  }
  if (f.delayedStarts > 0) {
    --f.delayedStarts;
    // Only the length is stored here. The deadline is set in VideoCreate, once a clock and a
    // running time exist.
    s->firstFrameDelay = f.delayMs < 0 ? kNever : GstClockTime(f.delayMs) * GST_MSECOND;
  }
  return TRUE;
}

// Without a ring VideoCreate answers GST_FLOW_NOT_NEGOTIATED, so a restarted element must get its
// caps again before it delivers.
gboolean VideoStop(GstBaseSrc* src) {
  StateOf(src)->ring.reset();
  return TRUE;
}

// Called by the base class from another thread to get create out of its wait. The flag stays set
// until VideoUnlockStop, so a create that starts a wait meanwhile also returns at once.
gboolean VideoUnlock(GstBaseSrc* src) {
  StateOf(src)->waiter.Interrupt(GST_ELEMENT(src), true);
  return TRUE;
}

gboolean VideoUnlockStop(GstBaseSrc* src) {
  GST_OBJECT_LOCK(src);
  StateOf(src)->waiter.flushing = false;
  GST_OBJECT_UNLOCK(src);
  return TRUE;
}

gboolean VideoQuery(GstBaseSrc* src, GstQuery* query) {
  VideoState* s = StateOf(src);
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY && s->fpsN > 0) {
    // A frame is ready one period after its capture starts; the ring can hold it back further.
    GST_OBJECT_LOCK(src);
    const guint slots = s->slots;
    GST_OBJECT_UNLOCK(src);
    // At 30 fps with 4 slots this reports at least 33.3 ms and at most 133.3 ms. Before
    // negotiation the rate is 0 and the period has no value, so the parent class answers instead.
    gst_query_set_latency(query, TRUE, s->Period(), s->Period() * slots);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(tarsel_camsim_src_parent_class)->query(src, query);
}

// Paints the frame for a sequence number as it looked at its capture time, however late it is
// read. Returns null when encoding or mapping fails, and VideoCreate turns that into an element
// error.
GstBuffer* VideoFrame(VideoState* s, std::int64_t sequence, bool flash) {
  PictureAdjust adjust;
  // The controls are asked for at each frame, so a change shows from the next frame painted, even
  // if its capture time was earlier.
  GetControl(kControlBrightness, &adjust.brightness);
  GetControl(kControlContrast, &adjust.contrast);
  GetControl(kControlSaturation, &adjust.saturation);
  const GstClockTime time = s->SlotTime(s->firstSlot + sequence);
  GstBuffer* buffer;
  if (s->jpeg) {
    s->scratch.resize(s->layout.size);
    PaintFrame(s->layout, s->scratch.data(), time, flash, adjust);
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(s->scratch.data(), s->layout.width, s->layout.height);
    if (jpeg.empty()) return nullptr;
    buffer = gst_buffer_new_allocate(nullptr, jpeg.size(), nullptr);
    gst_buffer_fill(buffer, 0, jpeg.data(), jpeg.size());
  } else {
    buffer = gst_buffer_new_allocate(nullptr, s->layout.size, nullptr);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      gst_buffer_unref(buffer);
      return nullptr;
    }
    PaintFrame(s->layout, map.data, time, flash, adjust);
    gst_buffer_unmap(buffer, &map);
  }
  GST_BUFFER_PTS(buffer) = time;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  // The distance to the next slot, not a constant, so that each frame ends exactly where the next
  // begins. At 30 fps the first three last 33333333, 33333333 and 33333334 ns.
  GST_BUFFER_DURATION(buffer) = s->SlotTime(s->firstSlot + sequence + 1) - time;
  // The driver's sequence number, as v4l2src passes it on.
  GST_BUFFER_OFFSET(buffer) = guint64(sequence);
  GST_BUFFER_OFFSET_END(buffer) = guint64(sequence + 1);
  // Number 7 after number 4 means that frames 5 and 6 were lost, and downstream learns of it
  // through this flag.
  if (sequence != s->lastSequence + 1) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  s->lastSequence = sequence;
  return buffer;
}

// Each pass reads the clock, brings the ring up to date and either hands over one frame or waits
// for the next capture time. Waking from a wait proves nothing by itself, so the loop checks
// everything afresh.
GstFlowReturn VideoCreate(GstPushSrc* push, GstBuffer** out) {
  GstBaseSrc* src = GST_BASE_SRC(push);
  VideoState* s = StateOf(src);
  if (!s->ring || s->fpsN <= 0) return GST_FLOW_NOT_NEGOTIATED;
  GST_OBJECT_LOCK(src);
  const bool flashMode = s->flash;
  GST_OBJECT_UNLOCK(src);
  for (;;) {
    // Checked on each pass, because a vanish ends a wait without the flushing flag and relies on
    // the loop coming back here to post the error.
    if (s->waiter.vanished) {
      PostVanished(GST_ELEMENT(src));
      return GST_FLOW_ERROR;
    }
    ClockPtr clock;
    const std::optional<GstClockTime> now = RunningTime(GST_ELEMENT(src), &clock);
    const GstClockTime period = s->Period();
    // A late first frame, or a stream that stalls: nothing comes until the time is up.
    if (now && s->firstFrameDelay != GST_CLOCK_TIME_NONE && !s->firstFrameAt)
      s->firstFrameAt = s->firstFrameDelay == kNever ? kNever : *now + s->firstFrameDelay;
    // The deadline of a late first frame is counted from the first pass that has a clock. Without
    // a clock nothing is held back.
    const bool held = now && ((s->firstFrameAt && *now < *s->firstFrameAt) || TheFaults().stalled);
    if (held) {
      // A stall after the first frame keeps the slot instead, so the time it lasts still counts
      // and the sequence numbers run on through it.
      if (s->lastSequence < 0) s->firstSlot = -1;  // the sensor starts when the hold ends
      // Waits in steps of 20 ms because lifting a stall does not wake this thread; it notices the
      // change at the next step.
      if (!s->waiter.WaitUntil(GST_ELEMENT(src), clock.get(), *now + 20 * GST_MSECOND)) {
        GST_OBJECT_LOCK(src);
        const bool flushing = s->waiter.flushing;
        GST_OBJECT_UNLOCK(src);
        if (flushing) return GST_FLOW_FLUSHING;
      }
      continue;
    }
    // The rounded-down period can make the estimate one slot too high, which the loop corrects. At
    // 30 fps and a running time of exactly 1 s the division gives 31; slot 30 lies at 1 s, not
    // before now, so the loop steps back to 30.
    if (s->firstSlot < 0) {
      // The sensor starts at the first frame time at or after now.
      s->firstSlot = now ? std::int64_t((*now + period - 1) / period) : 0;
      while (s->firstSlot > 0 && now && s->SlotTime(s->firstSlot - 1) >= *now) --s->firstSlot;
    }
    // The estimate starts one slot high on purpose and is stepped down to the last slot not after
    // now. At 30 fps and exactly 1 s it starts at 31, whose time is 1.033 s, and ends at 30.
    if (now) {
      // Every frame whose capture time has come is in the ring or lost.
      std::int64_t latest = std::int64_t(*now / period) + 1;
      while (latest > 0 && s->SlotTime(latest) > *now) --latest;
      // The ring counts from the stream's first frame, so the slot is made relative. The result is
      // -1 while the first frame time is still ahead.
      s->ring->CaptureUpTo(latest - s->firstSlot);
    } else {
      s->ring->CaptureUpTo(s->ring->nextCapture());  // no clock: one frame per read
    }
    // Copied from the ring on each pass so that the property getter never touches the ring itself.
    s->dropped = guint64(s->ring->dropped());
    if (const std::optional<std::int64_t> sequence = s->ring->Take()) {
      const std::int64_t slot = s->firstSlot + *sequence;
      // The time of the slot before goes along even if that frame was lost, and -1 stands in for
      // slot 0, which has none before it.
      const bool flash =
          flashMode && IsFlashFrame(std::int64_t(s->SlotTime(slot)), slot > 0 ? std::int64_t(s->SlotTime(slot - 1)) : -1);
      *out = VideoFrame(s, *sequence, flash);
      if (!*out) {
        GST_ELEMENT_ERROR(src, RESOURCE, FAILED, (nullptr), ("Cannot make a frame"));
        return GST_FLOW_ERROR;
      }
      return GST_FLOW_OK;
    }
    // Sleeps until the next frame is due. A false result without a flush means the device
    // vanished, which the next pass reports.
    if (!s->waiter.WaitUntil(GST_ELEMENT(src), clock.get(), s->SlotTime(s->firstSlot + s->ring->nextCapture()))) {
      GST_OBJECT_LOCK(src);
      const bool flushing = s->waiter.flushing;
      GST_OBJECT_UNLOCK(src);
      if (flushing) return GST_FLOW_FLUSHING;
    }
  }
}

// Changes take effect at different moments: the pattern from the next create call, the mode when
// caps are next asked for, the ring size at the next negotiation and the clock fault at the next
// start.
void VideoSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  VideoState* s = StateOf(GST_BASE_SRC(object));
  GST_OBJECT_LOCK(object);
  switch (id) {
    case kPropMode: s->mode = VideoModeFromName(g_value_get_string(value)); break;
    case kPropPattern: s->flash = g_strcmp0(g_value_get_string(value), "flash") == 0; break;
    case kPropRingSlots: s->slots = std::max(1u, g_value_get_uint(value)); break;
    case kPropClockFault: s->fault = ClockFaultFromName(g_value_get_string(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(object);
}

void VideoGetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  VideoState* s = StateOf(GST_BASE_SRC(object));
  GST_OBJECT_LOCK(object);
  switch (id) {
    case kPropMode: g_value_set_string(value, VideoModeName(s->mode)); break;
    case kPropPattern: g_value_set_string(value, s->flash ? "flash" : "moving"); break;
    case kPropRingSlots: g_value_set_uint(value, s->slots); break;
    case kPropDropped: g_value_set_uint64(value, s->dropped); break;
    case kPropClockFault: g_value_set_string(value, ClockFaultName(s->fault)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(object);
}

// ---- microphone ----

GstCaps* MicGetCaps(GstBaseSrc*, GstCaps* filter) {
  GstCaps* caps = gst_caps_from_string(MicrophoneCapsString());
  if (!filter) return caps;
  GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(caps);
  return both;
}

// Prefers 48000 Hz mono, but only within what downstream left open: if it accepts nothing but
// 44100 Hz, that stays.
GstCaps* MicFixate(GstBaseSrc* src, GstCaps* caps) {
  caps = gst_caps_make_writable(caps);
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* s = gst_caps_get_structure(caps, i);
    gst_structure_fixate_field_nearest_int(s, "rate", 48000);
    gst_structure_fixate_field_nearest_int(s, "channels", 1);
  }
  return GST_BASE_SRC_CLASS(tarsel_camsim_mic_parent_class)->fixate(src, caps);
}

gboolean MicSetCaps(GstBaseSrc* src, GstCaps* caps) {
  MicState* s = StateOf(reinterpret_cast<TarselCamsimMic*>(src));
  const GstStructure* st = gst_caps_get_structure(caps, 0);
  int rate = 0, channels = 0;
  if (!gst_structure_get_int(st, "rate", &rate) || !gst_structure_get_int(st, "channels", &channels) || rate <= 0 ||
      channels <= 0)
    return FALSE;
  s->rate = rate;
  s->channels = channels;
  // Sample indices mean nothing at another rate, so the position is chosen again from the clock.
  s->firstSample = -1;
  return TRUE;
}

gboolean MicStart(GstBaseSrc* src) {
  MicState* s = StateOf(reinterpret_cast<TarselCamsimMic*>(src));
  if (s->waiter.vanished) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, (nullptr), ("The microphone is not attached"));
    return FALSE;
  }
  s->firstSample = -1;
  GST_OBJECT_LOCK(src);
  const ClockFault fault = s->fault;
  GST_OBJECT_UNLOCK(src);
  // At a nominal 48000 Hz the fast device delivers 48048 samples per second of running time and
  // the slow one 47952. Like the camera's, the speed stays fixed until the next start.
  s->speedNum = fault == ClockFault::kMicrophoneFast ? 1001 : fault == ClockFault::kMicrophoneSlow ? 999 : 1;
  s->speedDen = s->speedNum == 1 ? 1 : 1000;
  s->gap = fault == ClockFault::kMicrophoneGap;
  s->gapDone = false;
  s->delivered = 0;
  return TRUE;
}

gboolean MicUnlock(GstBaseSrc* src) {
  StateOf(reinterpret_cast<TarselCamsimMic*>(src))->waiter.Interrupt(GST_ELEMENT(src), true);
  return TRUE;
}

gboolean MicUnlockStop(GstBaseSrc* src) {
  GST_OBJECT_LOCK(src);
  StateOf(reinterpret_cast<TarselCamsimMic*>(src))->waiter.flushing = false;
  GST_OBJECT_UNLOCK(src);
  return TRUE;
}

gboolean MicQuery(GstBaseSrc* src, GstQuery* query) {
  MicState* s = StateOf(reinterpret_cast<TarselCamsimMic*>(src));
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY && s->rate > 0) {
    const GstClockTime chunk = GST_SECOND / MicState::kChunksPerSecond;
    // A chunk is complete 10 ms after its first sample, and up to four chunks, 40 ms, are declared
    // as the most that can be held back.
    gst_query_set_latency(query, TRUE, chunk, chunk * 4);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(tarsel_camsim_mic_parent_class)->query(src, query);
}

// Hands over one chunk per call once the running time has passed its end. A reader that falls
// behind loses nothing here: chunks already due follow each other without a wait.
GstFlowReturn MicCreate(GstPushSrc* push, GstBuffer** out) {
  GstBaseSrc* src = GST_BASE_SRC(push);
  MicState* s = StateOf(reinterpret_cast<TarselCamsimMic*>(src));
  if (s->rate <= 0) return GST_FLOW_NOT_NEGOTIATED;
  GST_OBJECT_LOCK(src);
  const bool beep = s->beep;
  const bool countStamps = s->countStamps;
  GST_OBJECT_UNLOCK(src);
  // 480 samples at 48000 Hz and 441 at 44100 Hz. The lower bound of 1 keeps the position moving at
  // any positive rate.
  const std::int64_t chunk = std::max(1, s->rate / MicState::kChunksPerSecond);
  // The running time sample `sample` is captured at: the stream starts on the nominal sample grid,
  // and from there the device's own clock counts.
  auto timeOf = [s](std::int64_t sample) {
    // The exact clock is scaled in one step, so the result is rounded only once and whole seconds
    // come out exact.
    if (s->speedNum == s->speedDen) return gst_util_uint64_scale(guint64(sample), GST_SECOND, guint64(s->rate));
    const GstClockTime start = gst_util_uint64_scale(guint64(s->firstSample), GST_SECOND, guint64(s->rate));
    // Only the part after the start runs at the device's speed. With the fast clock at 48000 Hz,
    // sample 48048 after the start is captured exactly 1 s after it.
    return start + gst_util_uint64_scale(guint64(sample - s->firstSample), GST_SECOND * s->speedDen,
                                         guint64(s->rate) * s->speedNum);
  };
  for (;;) {
    if (s->waiter.vanished) {
      PostVanished(GST_ELEMENT(src));
      return GST_FLOW_ERROR;
    }
    ClockPtr clock;
    const std::optional<GstClockTime> now = RunningTime(GST_ELEMENT(src), &clock);
    if (s->firstSample < 0) {
      // Rounded up so that the first sample is never earlier than now: 1.00001 s at 48000 Hz is
      // sample 48000.48, so the stream starts at 48001.
      s->firstSample = now ? std::int64_t(gst_util_uint64_scale_ceil(*now, guint64(s->rate), GST_SECOND)) : 0;
      s->nextSample = s->firstSample;
      s->delivered = 0;
    }
    // At 48000 Hz this happens after 144000 samples and skips 7200. Capture stamps and buffer
    // offsets jump with it, counted stamps do not. The done flag keeps it to once per start, even
    // if a new format restarts the count.
    if (s->gap && !s->gapDone && s->nextSample - s->firstSample >= 3 * std::int64_t(s->rate)) {
      s->gapDone = true;
      s->nextSample += std::int64_t(s->rate) * 150 / 1000;  // never delivered
    }
    const std::int64_t start = s->nextSample, end = start + chunk;
    // A chunk is handed over once its last sample has been recorded.
    if (now && *now < timeOf(end)) {
      if (!s->waiter.WaitUntil(GST_ELEMENT(src), clock.get(), timeOf(end))) {
        GST_OBJECT_LOCK(src);
        const bool flushing = s->waiter.flushing;
        GST_OBJECT_UNLOCK(src);
        if (flushing) return GST_FLOW_FLUSHING;
      }
      continue;
    }
    // Two bytes for each 16-bit sample: a mono chunk at 48000 Hz takes 960 bytes.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, std::size_t(chunk) * s->channels * 2, nullptr);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      gst_buffer_unref(buffer);
      return GST_FLOW_ERROR;
    }
    auto* samples = reinterpret_cast<std::int16_t*>(map.data);
    const bool exact = s->speedNum == s->speedDen;
    // With a faulty clock each device sample is mapped back to the nominal sample heard at that
    // moment. On the fast clock the sample 1001 after the start is what a perfect device hears at
    // 1000, so the beep keeps to whole seconds of running time.
    for (std::int64_t i = 0; i < chunk; ++i) {
      // What the microphone hears at the moment it takes the sample: the beep follows running time.
      const std::int64_t heard =
          exact ? start + i : std::int64_t(gst_util_uint64_scale_round(timeOf(start + i), guint64(s->rate), GST_SECOND));
      const std::int16_t v = MicrophoneSample(heard, s->rate, beep);
      // All channels carry the same sound, stored little-endian as the caps promise whatever the
      // host's byte order.
      for (int c = 0; c < s->channels; ++c) samples[i * s->channels + c] = GINT16_TO_LE(v);
    }
    gst_buffer_unmap(buffer, &map);
    // The two ways drift apart under a clock fault. After 480480 samples from the fast device at
    // 48000 Hz, 10 s of running time have passed, but the counted stamp has advanced 10.01 s.
    if (countStamps) {
      // The first buffer's capture time, then the nominal length of every sample delivered since.
      const GstClockTime first = timeOf(s->firstSample);
      GST_BUFFER_PTS(buffer) = first + gst_util_uint64_scale(guint64(s->delivered), GST_SECOND, guint64(s->rate));
      GST_BUFFER_DURATION(buffer) =
          first + gst_util_uint64_scale(guint64(s->delivered + chunk), GST_SECOND, guint64(s->rate)) -
          GST_BUFFER_PTS(buffer);
    } else {
      GST_BUFFER_PTS(buffer) = timeOf(start);
      // Taken as a difference of two stamps, so neighbouring buffers meet without a rounding gap.
      GST_BUFFER_DURATION(buffer) = timeOf(end) - timeOf(start);
    }
    s->delivered += chunk;
    // Offsets count captured positions from the stream's start, including lost sound, so they skip
    // at a gap in either stamping mode.
    GST_BUFFER_OFFSET(buffer) = guint64(start - s->firstSample);
    GST_BUFFER_OFFSET_END(buffer) = guint64(end - s->firstSample);
    // Only the first buffer after a start or a format change is marked; lost sound shows in the
    // offsets alone.
    if (start == s->firstSample) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    s->nextSample = end;
    *out = buffer;
    return GST_FLOW_OK;
  }
}

// The beep and the way of stamping change from the next chunk on, a clock fault only from the next
// start.
void MicSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  MicState* s = StateOf(reinterpret_cast<TarselCamsimMic*>(object));
  GST_OBJECT_LOCK(object);
  if (id == kPropPattern) s->beep = g_strcmp0(g_value_get_string(value), "flash") == 0;
  else if (id == kPropClockFault) s->fault = ClockFaultFromName(g_value_get_string(value));
  else if (id == kPropStamps) s->countStamps = g_strcmp0(g_value_get_string(value), "count") == 0;
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  GST_OBJECT_UNLOCK(object);
}

void MicGetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  MicState* s = StateOf(reinterpret_cast<TarselCamsimMic*>(object));
  GST_OBJECT_LOCK(object);
  if (id == kPropPattern) g_value_set_string(value, s->beep ? "flash" : "moving");
  else if (id == kPropClockFault) g_value_set_string(value, ClockFaultName(s->fault));
  else if (id == kPropStamps) g_value_set_string(value, s->countStamps ? "count" : "capture");
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  GST_OBJECT_UNLOCK(object);
}

// Called from instance init and finalize, so an element is listed for its whole life, whatever
// state it is in.
void Track(GstElement* element, bool video, bool add) {
  Registry& r = Elements();
  std::lock_guard lock(r.mutex);
  auto& set = video ? r.video : r.audio;
  if (add) set.insert(element);
  else set.erase(element);
}

// Makes a new spec for each class that installs it. The default named here is only descriptive:
// without a construct flag GObject does not apply it, and the instance init sets the value from
// the current settings.
GParamSpec* PatternSpec() {
  return g_param_spec_string("pattern", "Pattern",
                             "moving: colour bars and a moving ball (a quiet tone); flash: a white frame and a beep "
                             "at each whole second of running time",
                             "moving", GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}

GParamSpec* ClockFaultSpec() {
  return g_param_spec_string("clock-fault", "Clock fault",
                             "none; mic-fast or mic-slow: the microphone's clock runs 0.1 % fast or slow; camera-slow: "
                             "the camera delivers 0.1 % fewer frames than the rate it claims; mic-gap: the "
                             "microphone loses 150 ms of sound 3 s after it starts",
                             "none", GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}

}  // namespace

// Replaces an earlier request instead of adding to it. VideoStart counts the starts down, so
// elements already streaming are not affected, and a negative count is taken as zero.
void DelayFirstFrames(int delayMs, int starts) {
  Faults& f = TheFaults();
  std::lock_guard lock(f.mutex);
  f.delayMs = delayMs;
  f.delayedStarts = std::max(0, starts);
}

void RefuseStarts(int starts) {
  Faults& f = TheFaults();
  std::lock_guard lock(f.mutex);
  f.refusedStarts = std::max(0, starts);
}

// Takes effect in elements already streaming, as their loop looks at the flag on each pass.
void StallFrames(bool stalled) { TheFaults().stalled = stalled; }

const char* VideoModeName(VideoMode mode) {
  switch (mode) {
    case VideoMode::kMjpegOnly: return "mjpeg";
    case VideoMode::kUvc: return "uvc";
    case VideoMode::kRaw: break;
  }
  return "raw";
}

// A null or unknown name gives kRaw; g_strcmp0 accepts null.
VideoMode VideoModeFromName(const char* name) {
  for (VideoMode m : {VideoMode::kMjpegOnly, VideoMode::kUvc})
    if (g_strcmp0(name, VideoModeName(m)) == 0) return m;
  return VideoMode::kRaw;
}

// Builds one caps structure per format group and size, in order of preference. For kMjpegOnly the
// first is YUY2 at 640x480 with 5 to 15 fps, followed by JPEG at the same size with 5 to 30.
std::string VideoCapsString(VideoMode mode) {
  std::string caps;
  // A null format leaves the field out, as JPEG caps have none.
  auto add = [&caps](const char* media, const char* format, int w, int h, int maxRate) {
    if (!caps.empty()) caps += "; ";
    caps += media;
    if (format) caps += std::string(", format=(string)") + format;
    caps += ", width=(int)" + std::to_string(w) + ", height=(int)" + std::to_string(h) +
            ", pixel-aspect-ratio=(fraction)1/1, framerate=(fraction)[ 5/1, " + std::to_string(maxRate) + "/1 ]";
  };
  if (mode == VideoMode::kUvc) {
    // The driver lists each frame interval the camera declares, largest size first.
    for (const char* media : {"video/x-raw, format=(string)YUY2", "image/jpeg"})
      for (const char* size : {"width=(int)640, height=(int)480", "width=(int)320, height=(int)240"}) {
        if (!caps.empty()) caps += "; ";
        // Braces make a list of exactly two rates, where the brackets used for the other modes
        // allow any rate in between.
        caps += std::string(media) + ", " + size + ", pixel-aspect-ratio=(fraction)1/1, framerate=(fraction){ 30/1, 15/1 }";
      }
    return caps;
  }
  for (const auto& size : kSizes) {
    if (mode == VideoMode::kMjpegOnly) {
      // Like most webcams: uncompressed YUYV is limited by the USB bandwidth at the largest size.
      add("video/x-raw", "YUY2", size.width, size.height, size.maxRateRaw);
      add("image/jpeg", nullptr, size.width, size.height, 30);
    } else {
      add("video/x-raw", "{ I420, BGR, YUY2 }", size.width, size.height, 30);
    }
  }
  return caps;
}

const char* MicrophoneCapsString() {
  return "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)[ 8000, 48000 ], "
         "channels=(int)[ 1, 2 ]";
}

GType VideoSourceType() { return tarsel_camsim_src_get_type(); }
GType MicrophoneSourceType() { return tarsel_camsim_mic_get_type(); }

// Rank none keeps autoplugging from picking the simulated devices; they must be asked for by
// factory name or through their device.
bool RegisterElements(GstPlugin* plugin) {
  return gst_element_register(plugin, kVideoSourceFactory, GST_RANK_NONE, VideoSourceType()) &&
         gst_element_register(plugin, kMicrophoneFactory, GST_RANK_NONE, MicrophoneSourceType());
}

// Holds the registry lock for the whole walk. An element being finalized waits in Track for it, so
// no state is deleted while it is in use here. The object locks are taken inside this one.
void VanishElements(bool video, bool audio) {
  Registry& r = Elements();
  std::lock_guard lock(r.mutex);
  if (video)
    for (GstElement* e : r.video) VanishElement(e);
  if (audio)
    for (GstElement* e : r.audio) VanishElement(e);
}

// Posts no error itself: the element's streaming thread does so when it wakes, and an element not
// streaming fails at its next start. Elements of other types are ignored.
void VanishElement(GstElement* element) {
  Waiter* waiter = nullptr;
  if (G_TYPE_CHECK_INSTANCE_TYPE(element, VideoSourceType())) waiter = &reinterpret_cast<TarselCamsimSrc*>(element)->state->waiter;
  else if (G_TYPE_CHECK_INSTANCE_TYPE(element, MicrophoneSourceType()))
    waiter = &reinterpret_cast<TarselCamsimMic*>(element)->state->waiter;
  if (!waiter) return;
  // Must come before the interrupt. A thread about to wait then either sees the flag or has its
  // wait cancelled; the other way round it could sleep through the unplug.
  waiter->vanished = true;
  waiter->Interrupt(element, false);
}

}  // namespace tarsel::camsim

using tarsel::camsim::MicState;
using tarsel::camsim::VideoState;

static void tarsel_camsim_src_init(TarselCamsimSrc* self) {
  self->state = new VideoState;
  self->state->mode = tarsel::camsim::CurrentVideoMode();
  self->state->flash = tarsel::camsim::CurrentPattern() == tarsel::camsim::Pattern::kFlashAndBeep;
  self->state->fault = tarsel::camsim::CurrentClockFault();
  // A live source produces nothing while paused, and its buffers are tied to the running time, as
  // with real hardware.
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
  // Comes after the state is made, because an unplug may use the state as soon as the element is
  // listed.
  tarsel::camsim::Track(GST_ELEMENT(self), true, true);
}

static void tarsel_camsim_src_finalize(GObject* object) {
  auto* self = reinterpret_cast<TarselCamsimSrc*>(object);
  // Must come before the delete, so that an unplug on another thread cannot reach a freed state.
  tarsel::camsim::Track(GST_ELEMENT(self), true, false);
  delete self->state;
  G_OBJECT_CLASS(tarsel_camsim_src_parent_class)->finalize(object);
}

static void tarsel_camsim_src_class_init(TarselCamsimSrcClass* klass) {
  using namespace tarsel::camsim;
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = VideoSetProperty;
  object->get_property = VideoGetProperty;
  object->finalize = tarsel_camsim_src_finalize;
  g_object_class_install_property(
      object, kPropMode,
      g_param_spec_string("mode", "Mode",
                          "raw: I420, BGR and YUY2; mjpeg: YUY2 and MJPEG only, like most webcams", "raw",
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(object, kPropPattern, PatternSpec());
  g_object_class_install_property(object, kPropClockFault, ClockFaultSpec());
  g_object_class_install_property(
      object, kPropRingSlots,
      g_param_spec_uint("ring-slots", "Ring slots", "Frames the driver holds for a slow reader", 1, 64, 4,
                        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object, kPropDropped,
      g_param_spec_uint64("dropped", "Dropped", "Frames lost because the ring was full", 0, G_MAXUINT64, 0,
                          GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  // The template belongs to the class, while the mode is chosen per element, so it must cover all
  // three modes. VideoGetCaps narrows it to the element's own.
  GstCaps* templ = gst_caps_from_string((VideoCapsString(VideoMode::kRaw) + "; " + VideoCapsString(VideoMode::kMjpegOnly) +
                                         "; " + VideoCapsString(VideoMode::kUvc))
                                            .c_str());
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, templ));
  gst_caps_unref(templ);
  gst_element_class_set_static_metadata(element, "Simulated camera", "Source/Video",
                                        "A USB camera's video as its driver delivers it", "Tarsel");
  // The base class calls start first, then get_caps, fixate and set_caps to negotiate, and then
  // create repeatedly on the streaming thread; unlock and unlock_stop arrive from other threads in
  // between.
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->get_caps = VideoGetCaps;
  base->fixate = VideoFixate;
  base->set_caps = VideoSetCaps;
  base->start = VideoStart;
  base->stop = VideoStop;
  base->unlock = VideoUnlock;
  base->unlock_stop = VideoUnlockStop;
  base->query = VideoQuery;
  GST_PUSH_SRC_CLASS(klass)->create = VideoCreate;
}

static void tarsel_camsim_mic_init(TarselCamsimMic* self) {
  self->state = new MicState;
  self->state->beep = tarsel::camsim::CurrentPattern() == tarsel::camsim::Pattern::kFlashAndBeep;
  self->state->fault = tarsel::camsim::CurrentClockFault();
  self->state->countStamps = tarsel::camsim::CurrentMicrophoneStamps() == tarsel::camsim::MicrophoneStamps::kSampleCount;
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
  // As with the camera, listed only once its state exists.
  tarsel::camsim::Track(GST_ELEMENT(self), false, true);
}

static void tarsel_camsim_mic_finalize(GObject* object) {
  auto* self = reinterpret_cast<TarselCamsimMic*>(object);
  tarsel::camsim::Track(GST_ELEMENT(self), false, false);
  delete self->state;
  G_OBJECT_CLASS(tarsel_camsim_mic_parent_class)->finalize(object);
}

static void tarsel_camsim_mic_class_init(TarselCamsimMicClass* klass) {
  using namespace tarsel::camsim;
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = MicSetProperty;
  object->get_property = MicGetProperty;
  object->finalize = tarsel_camsim_mic_finalize;
  g_object_class_install_property(object, kPropPattern, PatternSpec());
  g_object_class_install_property(object, kPropClockFault, ClockFaultSpec());
  g_object_class_install_property(
      object, kPropStamps,
      g_param_spec_string("stamps", "Stamps",
                          "capture: each buffer stamped with its capture time; count: with the samples delivered "
                          "since the first buffer, at the nominal rate",
                          "capture", GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  GstCaps* templ = gst_caps_from_string(MicrophoneCapsString());
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, templ));
  gst_caps_unref(templ);
  gst_element_class_set_static_metadata(element, "Simulated camera microphone", "Source/Audio",
                                        "A USB camera's microphone as its driver delivers it", "Tarsel");
  // No stop hook is needed: the microphone holds no buffers between calls, and MicStart resets its
  // position.
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->get_caps = MicGetCaps;
  base->fixate = MicFixate;
  base->set_caps = MicSetCaps;
  base->start = MicStart;
  base->unlock = MicUnlock;
  base->unlock_stop = MicUnlockStop;
  base->query = MicQuery;
  GST_PUSH_SRC_CLASS(klass)->create = MicCreate;
}
