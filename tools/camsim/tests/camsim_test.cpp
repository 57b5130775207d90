/*
 * Tests the simulated camera and microphone end to end, through the GStreamer calls an application
 * would make. Some tests plug and unplug the devices through free functions and watch device
 * monitors; others run pipelines and read sequence numbers, time stamps, caps and samples from
 * appsinks. Monitor wraps device discovery, SourceRun a pipeline with one source, and Ptr owns the
 * references GStreamer hands out. Plug state, video mode and pattern belong to the process, not to
 * a test, so the fixture resets them around each one. Waits for messages and frames have
 * time-outs, so a dead stream shows as a failed check instead of a hang.
 */
#include <gtest/gtest.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/camsim/camsim.h"
#include "tools/camsim/picture.h"

namespace tarsel::camsim {
namespace {

// One deleter for all the handle types used here: the overload is picked by pointer type, so each
// handle goes to its matching release call. A new handle type needs its own overload before Ptr
// can hold it.
struct Unref {
  void operator()(GstDeviceMonitor* p) const { gst_object_unref(p); }
  void operator()(GstDevice* p) const { gst_object_unref(p); }
  void operator()(GstBus* p) const { gst_object_unref(p); }
  void operator()(GstElement* p) const { gst_object_unref(p); }
  void operator()(GstMessage* p) const { gst_message_unref(p); }
  void operator()(GstSample* p) const { gst_sample_unref(p); }
  void operator()(GstCaps* p) const { gst_caps_unref(p); }
  void operator()(GError* p) const { g_error_free(p); }
  void operator()(gchar* p) const { g_free(p); }
};
// Owns exactly one reference. unique_ptr does not call its deleter on null, so a GStreamer result
// may be wrapped first and tested afterwards. Wrap just what the caller owns; a borrowed pointer
// would be released twice.
template <typename T>
using Ptr = std::unique_ptr<T, Unref>;

// A device monitor with one class filter, stopped on destruction if it was started.
class Monitor {
 public:
  // Null caps leave the filter to match on the device class alone.
  explicit Monitor(const char* deviceClass) : monitor_(gst_device_monitor_new()) {
    gst_device_monitor_add_filter(monitor_.get(), deviceClass, nullptr);
  }
  // Stopping is valid for a started monitor only, hence the flag. The body runs before monitor_
  // gives up its reference, so the monitor still exists here.
  ~Monitor() {
    if (started_) gst_device_monitor_stop(monitor_.get());
  }
  // The single = is meant: the result is kept for the destructor and returned to the caller.
  bool Start() { return started_ = gst_device_monitor_start(monitor_.get()); }

  // Display names of the devices the monitor lists now, ";"-joined in list order.
  std::string Names() const {
    std::string names;
    // On a monitor that was not started this probes the hardware anew at each call; on a started
    // one it returns the list the monitor keeps up to date. Tests use both ways.
    GList* list = gst_device_monitor_get_devices(monitor_.get());
    for (GList* item = list; item; item = item->next) {
      // The list hands over a reference to each device, so each is released here; g_list_free
      // later frees just the list nodes.
      Ptr<GstDevice> device(GST_DEVICE(item->data));
      gchar* name = gst_device_get_display_name(device.get());
      if (!names.empty()) names += ";";
      names += name;
      g_free(name);
    }
    g_list_free(list);
    return names;
  }

  // The display name carried by the next device message of `type`, or "" after a timeout.
  std::string NextDeviceMessage(GstMessageType type, int timeoutMs = 3000) {
    // The bus comes with a reference of its own, which Ptr gives back.
    Ptr<GstBus> bus(gst_device_monitor_get_bus(monitor_.get()));
    // Messages of other types that arrive before the wanted one are thrown away. Waiting for an
    // arrival therefore loses a removal queued ahead of it, so calls must follow the order of the
    // events.
    Ptr<GstMessage> msg(gst_bus_timed_pop_filtered(bus.get(), timeoutMs * GST_MSECOND, type));
    if (!msg) return "";
    GstDevice* raw = nullptr;
    // Any type other than DEVICE_ADDED is parsed as a removal, so callers may pass just these two
    // types.
    if (type == GST_MESSAGE_DEVICE_ADDED) gst_message_parse_device_added(msg.get(), &raw);
    else gst_message_parse_device_removed(msg.get(), &raw);
    // Parsing returns a new reference to the device, separate from the one the message holds.
    Ptr<GstDevice> device(raw);
    gchar* name = gst_device_get_display_name(device.get());
    std::string out = name;
    g_free(name);
    return out;
  }

  // Drops the messages already queued (devices present at start).
  void Drain() {
    Ptr<GstBus> bus(gst_device_monitor_get_bus(monitor_.get()));
    // gst_bus_pop does not wait and returns null on an empty bus, which ends the loop. The
    // temporary Ptr frees each message as soon as the condition has been tested.
    while (Ptr<GstMessage>(gst_bus_pop(bus.get()))) {
    }
  }

  // Borrowed: the pointer is good while this Monitor lives.
  GstDeviceMonitor* get() const { return monitor_.get(); }

 private:
  Ptr<GstDeviceMonitor> monitor_;
  bool started_ = false;
};

// Looks for a whole entry in a ";"-joined list from Names. Both sides get separators so that a
// part of a longer name does not match: "B" is not found in "AB;C", because ";AB;C;" holds no
// ";B;". An empty list contains no named device.
bool Contains(const std::string& names, const char* name) {
  return (";" + names + ";").find(std::string(";") + name + ";") != std::string::npos;
}

// Gives each test the same start: no control file, camera out, microphone in, raw video, moving
// picture. The same reset runs afterwards, even when a test stopped early at an ASSERT.
class CamsimTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs without the registered
    // elements.
    ASSERT_TRUE(Register());
    // Comes before the unplugging because the presence of a control file can itself plug the
    // camera in.
    SetControlFile(nullptr);
    UnplugCamera();
    // The microphone has a plug state of its own, which a test may have cleared with
    // UnplugMicrophone. It still does not show up while the camera is out, as
    // ProbeFollowsPlugState checks.
    PlugMicrophone();
    SetVideoMode(VideoMode::kRaw);
    SetPattern(Pattern::kMoving);
  }
  void TearDown() override {
    SetControlFile(nullptr);
    UnplugCamera();
    PlugMicrophone();
    SetVideoMode(VideoMode::kRaw);
    SetPattern(Pattern::kMoving);
  }
};

// The first device of `deviceClass` with that display name, from a fresh probe.
Ptr<GstDevice> FindDevice(const char* deviceClass, const char* name) {
  // Not started, so the list below comes from a probe made now. The device returned holds its own
  // reference and outlives this monitor.
  Monitor monitor(deviceClass);
  GList* list = gst_device_monitor_get_devices(monitor.get());
  Ptr<GstDevice> found;
  for (GList* item = list; item; item = item->next) {
    Ptr<GstDevice> device(GST_DEVICE(item->data));
    Ptr<gchar> display(gst_device_get_display_name(device.get()));
    // Takes the first match and lets the loop run on, so that the references to the remaining
    // devices are released too.
    if (!found && std::string(display.get()) == name) found = std::move(device);
  }
  g_list_free(list);
  return found;
}

// A pipeline of one source, a caps filter and an appsink that keeps every frame until pulled
// (or, with `maxBuffers`, blocks the stream while that many wait).
class SourceRun {
 public:
  // Takes over `source`: adding it to the bin sinks its floating reference, and the pipeline then
  // owns all three elements. The caller must not release it.
  SourceRun(GstElement* source, const char* caps, guint maxBuffers = 0) : pipeline_(gst_pipeline_new(nullptr)) {
    source_ = source;
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    Ptr<GstCaps> filterCaps(gst_caps_from_string(caps));
    // The property takes its own hold on the caps, so filterCaps may let go at the end of the
    // constructor.
    g_object_set(filter, "caps", filterCaps.get(), nullptr);
    sink_ = gst_element_factory_make("appsink", nullptr);
    // With sync off, samples are handed out as they arrive and not at their presentation time. A
    // max-buffers of 0 means no limit; with a limit and drop off, a full sink blocks the streaming
    // thread, which is how a stalled reader is imitated.
    g_object_set(sink_, "sync", FALSE, "max-buffers", maxBuffers, "drop", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_.get()), source_, filter, sink_, nullptr);
    // Linking fails at once when the caps do not fit the pad template. The result is kept so that
    // Play can report it.
    linked_ = gst_element_link_many(source_, filter, sink_, nullptr);
  }
  // Elements must be in the NULL state before their last reference goes, so this has to come
  // before pipeline_ is released.
  ~SourceRun() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

  // True means that the state change was not refused, not that frames flow. Formats can still be
  // turned down later in the streaming thread, which shows up through Error.
  bool Play() { return linked_ && gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }
  Ptr<GstSample> Pull(int timeoutMs = 5000) {
    // Null stands for a time-out as well as for the end of the stream; gst_app_sink_is_eos tells
    // the two apart.
    return Ptr<GstSample>(gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), timeoutMs * GST_MSECOND));
  }
  // The next error on the bus within the time-out, or null.
  Ptr<GstMessage> Error(int timeoutMs = 5000) {
    Ptr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    // Other messages popped on the way are discarded. A time-out of 0 just looks at what is
    // already queued.
    return Ptr<GstMessage>(gst_bus_timed_pop_filtered(bus.get(), timeoutMs * GST_MSECOND, GST_MESSAGE_ERROR));
  }
  // The pipeline's running time now.
  GstClockTime RunningTime() const {
    Ptr<GstElement> pipe(GST_ELEMENT(gst_object_ref(pipeline_.get())));
    GstClock* clock = gst_element_get_clock(pipe.get());
    // There is no clock until the pipeline has chosen one.
    if (!clock) return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(pipe.get());
    // Clock time less base time, so 5.0 s on the clock with a base of 4.2 s gives 0.8 s. The times
    // are unsigned: without the test, a base still ahead of the clock would wrap to a huge value.
    return now > base ? now - base : 0;
  }
  GstElement* source() const { return source_; }
  GstElement* sink() const { return sink_; }

 private:
  // The one owning handle; source_ and sink_ are borrowed from it and are valid as long as it is.
  Ptr<GstElement> pipeline_;
  GstElement* source_ = nullptr;
  GstElement* sink_ = nullptr;
  bool linked_ = false;
};

// A video source element of our own, not tied to a device.
GstElement* VideoSource(const char* mode = "raw", const char* pattern = "moving", guint slots = 4) {
  // Null when the factory is not registered. Otherwise the element is floating and waits for a bin
  // to adopt it.
  GstElement* source = gst_element_factory_make(kVideoSourceFactory, nullptr);
  if (source) g_object_set(source, "mode", mode, "pattern", pattern, "ring-slots", slots, nullptr);
  return source;
}

// Joins message and debug details as "message | details", so a caller can test the start for the
// message and search the whole for the details. `from` is borrowed from `msg` and must not be used
// after the message is freed.
std::string ErrorText(GstMessage* msg, GQuark* domain = nullptr, int* code = nullptr, GstObject** from = nullptr) {
  GError* raw = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &raw, &debug);
  Ptr<GError> error(raw);
  Ptr<gchar> details(debug);
  if (domain) *domain = error->domain;
  if (code) *code = error->code;
  if (from) *from = GST_MESSAGE_SRC(msg);
  return std::string(error->message) + " | " + (debug ? debug : "");
}

TEST_F(CamsimTest, ProbeFollowsPlugState) {
  // Neither monitor is started, so each Names call below probes afresh and sees the current plug
  // state.
  Monitor video("Video/Source");
  Monitor audio("Audio/Source");
  EXPECT_FALSE(IsPlugged());
  EXPECT_FALSE(Contains(video.Names(), kCameraName));

  PlugCamera();
  EXPECT_TRUE(IsPlugged());
  EXPECT_TRUE(Contains(video.Names(), kCameraName)) << video.Names();
  EXPECT_FALSE(Contains(video.Names(), kMicrophoneName)) << "the microphone is no video source";
  EXPECT_TRUE(Contains(audio.Names(), kMicrophoneName)) << audio.Names();

  UnplugCamera();
  EXPECT_FALSE(Contains(video.Names(), kCameraName));
  EXPECT_FALSE(Contains(audio.Names(), kMicrophoneName));
}

TEST_F(CamsimTest, RunningMonitorSeesPlugAndUnplug) {
  Monitor video("Video/Source");
  ASSERT_TRUE(video.Start());
  // Cameras already present on the machine may have queued arrivals; they would otherwise be taken
  // for the simulated one.
  video.Drain();

  PlugCamera();
  EXPECT_EQ(video.NextDeviceMessage(GST_MESSAGE_DEVICE_ADDED), kCameraName);
  EXPECT_TRUE(Contains(video.Names(), kCameraName));

  PlugCamera();  // already plugged: no second arrival
  // When the test passes, this wait runs its full length, hence the short time-out.
  EXPECT_EQ(video.NextDeviceMessage(GST_MESSAGE_DEVICE_ADDED, 300), "");

  UnplugCamera();
  EXPECT_EQ(video.NextDeviceMessage(GST_MESSAGE_DEVICE_REMOVED), kCameraName);
  EXPECT_FALSE(Contains(video.Names(), kCameraName));

  // A monitor started while the camera is attached lists it from the start.
  PlugCamera();
  Monitor late("Video/Source");
  ASSERT_TRUE(late.Start());
  EXPECT_TRUE(Contains(late.Names(), kCameraName));
}

TEST_F(CamsimTest, DevicesMakeWorkingSources) {
  PlugCamera();
  for (const char* deviceClass : {"Video/Source", "Audio/Source"}) {
    Monitor monitor(deviceClass);
    GList* list = gst_device_monitor_get_devices(monitor.get());
    Ptr<GstDevice> ours;
    for (GList* item = list; item; item = item->next) {
      Ptr<GstDevice> device(GST_DEVICE(item->data));
      gchar* name = gst_device_get_display_name(device.get());
      // Either name will do, since the class filter already decides which of the two can be
      // listed.
      const bool match = std::string(name) == kCameraName || std::string(name) == kMicrophoneName;
      g_free(name);
      if (match && !ours) ours = std::move(device);
    }
    g_list_free(list);
    ASSERT_TRUE(ours) << deviceClass;

    GstElement* source = gst_device_create_element(ours.get(), nullptr);
    ASSERT_NE(source, nullptr);
    // The source ends the stream by itself after three buffers, which gives the wait below its
    // end-of-stream message.
    g_object_set(source, "num-buffers", 3, nullptr);
    Ptr<GstElement> pipeline(gst_pipeline_new(nullptr));
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source, sink, nullptr);
    ASSERT_TRUE(gst_element_link(source, sink));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    Ptr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    // Waiting for errors as well makes a broken source fail at once instead of after five seconds.
    Ptr<GstMessage> msg(gst_bus_timed_pop_filtered(bus.get(), 5 * GST_SECOND,
                                                   GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    ASSERT_TRUE(msg) << deviceClass << ": no end of stream";
    EXPECT_EQ(GST_MESSAGE_TYPE(msg.get()), GST_MESSAGE_EOS) << deviceClass;
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
}

TEST_F(CamsimTest, ControlFilePlugsFromOutside) {
  QTemporaryDir dir;
  const QString control = dir.filePath("plugged");
  SetControlFile(QFile::encodeName(control).constData());
  EXPECT_FALSE(IsPlugged());

  Monitor video("Video/Source");
  ASSERT_TRUE(video.Start());
  video.Drain();
  {
    // The scope closes the file before the wait. It stays empty: its existence is what plugs the
    // camera in.
    QFile file(control);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // No plug function was called, so the arrival has to come from the running monitor noticing the
  // file.
  EXPECT_EQ(video.NextDeviceMessage(GST_MESSAGE_DEVICE_ADDED), kCameraName);
  EXPECT_TRUE(IsPlugged());
  ASSERT_TRUE(QFile::remove(control));
  EXPECT_EQ(video.NextDeviceMessage(GST_MESSAGE_DEVICE_REMOVED), kCameraName);
  EXPECT_FALSE(IsPlugged());
}


TEST_F(CamsimTest, SequenceNumbersRunOnAtTheClocksPace) {
  // A reader that keeps up: a roomy ring so that a loaded machine does not count as a stall.
  SourceRun run(VideoSource("raw", "moving", 16), "video/x-raw, format=I420, width=160, height=120, framerate=10/1");
  ASSERT_TRUE(run.Play());
  GstClockTime firstPts = GST_CLOCK_TIME_NONE;
  for (guint64 i = 0; i < 12; ++i) {
    Ptr<GstSample> sample = run.Pull();
    ASSERT_TRUE(sample) << "frame " << i;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    EXPECT_EQ(GST_BUFFER_OFFSET(buffer), i) << "the driver's sequence number";
    // The stream may begin after running time 0, so later stamps are measured from the first: at
    // 10 frames a second, frame 3 must lie exactly 300 ms after it.
    if (i == 0) firstPts = GST_BUFFER_PTS(buffer);
    EXPECT_EQ(GST_BUFFER_PTS(buffer), firstPts + i * 100 * GST_MSECOND) << "one frame per period";
    EXPECT_EQ(GST_BUFFER_DURATION(buffer), 100 * GST_MSECOND);
    EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT), i == 0) << i;
    // The appsink does not wait for the clock, so a frame stamped ahead of the present would
    // arrive early and fail here.
    EXPECT_GE(run.RunningTime(), GST_BUFFER_PTS(buffer)) << "no frame before its capture time";
  }
  // Starts at a wrong value so that a read which sets nothing cannot pass as zero drops.
  guint64 dropped = 1;
  g_object_get(run.source(), "dropped", &dropped, nullptr);
  EXPECT_EQ(dropped, 0u);
}

TEST_F(CamsimTest, AStalledReaderSeesTheNumbersSkip) {
  SourceRun run(VideoSource(), "video/x-raw, format=I420, width=160, height=120, framerate=30/1", 1);
  ASSERT_TRUE(run.Play());
  Ptr<GstSample> first = run.Pull();
  ASSERT_TRUE(first);
  // Nobody reads for a second of running time: the sink blocks the stream, the ring fills.
  const GstClockTime stallUntil = GST_BUFFER_PTS(gst_sample_get_buffer(first.get())) + GST_SECOND;
  // The stall is measured in running time, the clock the frames follow. The 20 s of wall time is a
  // way out should that clock stand still.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       run.RunningTime() < stallUntil && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<guint64> offsets{GST_BUFFER_OFFSET(gst_sample_get_buffer(first.get()))};
  bool discontAtGap = true;
  // Twelve pulls reach past the one sample in the sink and the ring's four slots, and so across
  // the gap the stall left.
  for (int i = 0; i < 12; ++i) {
    Ptr<GstSample> sample = run.Pull();
    ASSERT_TRUE(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    const bool gap = GST_BUFFER_OFFSET(buffer) != offsets.back() + 1;
    if (gap && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) discontAtGap = false;
    offsets.push_back(GST_BUFFER_OFFSET(buffer));
  }
  guint64 missing = 0;
  for (size_t i = 1; i < offsets.size(); ++i) {
    // Strictly rising numbers also keep the unsigned subtraction below from wrapping. Offsets 5
    // and then 31, for example, count 25 missing.
    ASSERT_GT(offsets[i], offsets[i - 1]) << "numbers only go up";
    missing += offsets[i] - offsets[i - 1] - 1;
  }
  // A second at 30 frames a second less the few frames held in ring and sink leaves about 25; 20
  // allows some slack.
  EXPECT_GE(missing, 20u) << "about 30 frames fell into a stall the ring holds 4 of";
  EXPECT_TRUE(discontAtGap) << "a frame after a gap is marked as a discontinuity";
  guint64 dropped = 0;
  g_object_get(run.source(), "dropped", &dropped, nullptr);
  // The counter is read after the last pull, so it may include drops that no pulled frame shows
  // yet. That is why it is compared with at least and not with equal.
  EXPECT_GE(dropped, missing) << "every missing number was counted as dropped";
}

TEST_F(CamsimTest, UnpluggingFailsTheSourcesLikeAVanishedDevice) {
  struct Case {
    const char* what;
    void (*pull)();
    bool videoFails, audioFails;
  };
  const Case cases[] = {{"camera pulled", UnplugCamera, true, true},
                        {"microphone pulled", UnplugMicrophone, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before left something pulled, so both are put back before the devices are looked
    // up.
    PlugMicrophone();
    PlugCamera();
    Ptr<GstDevice> camera = FindDevice("Video/Source", kCameraName);
    Ptr<GstDevice> microphone = FindDevice("Audio/Source", kMicrophoneName);
    ASSERT_TRUE(camera && microphone);
    SourceRun video(gst_device_create_element(camera.get(), nullptr), "video/x-raw, format=I420, framerate=30/1");
    SourceRun audio(gst_device_create_element(microphone.get(), nullptr), "audio/x-raw");
    ASSERT_TRUE(video.Play() && audio.Play());
    ASSERT_TRUE(video.Pull() && audio.Pull()) << "both stream before the pull";

    // Each pipeline has its own base time, so the later of the two running times serves as a limit
    // for both. It is read before the pull.
    const GstClockTime pulledAt = std::max(video.RunningTime(), audio.RunningTime());
    c.pull();
    for (SourceRun* run : {&video, &audio}) {
      const bool fails = run == &video ? c.videoFails : c.audioFails;
      const char* which = run == &video ? "video" : "audio";
      if (!fails) {
        // The stream must keep delivering when its own device was not the one pulled.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(run->Pull()) << which << " goes on";
        EXPECT_FALSE(run->Error(0)) << which;
        continue;
      }
      Ptr<GstMessage> error = run->Error();
      ASSERT_TRUE(error) << which << ": no error";
      GQuark domain = 0;
      int code = 0;
      GstObject* from = nullptr;
      const std::string text = ErrorText(error.get(), &domain, &code, &from);
      EXPECT_EQ(domain, GST_RESOURCE_ERROR) << text;
      EXPECT_EQ(code, GST_RESOURCE_ERROR_READ) << text;
      // rfind from position 0 can match just at the start, which makes this a "begins with" test.
      EXPECT_EQ(text.rfind("Could not read from resource.", 0), 0u) << text;
      // Compares identity with a borrowed pointer, which holds because `error` still owns the
      // message.
      EXPECT_EQ(from, GST_OBJECT(run->source())) << which << ": the source element reports it";
      // What was captured before may still arrive, nothing captured after; then the stream ends.
      GstClockTime last = 0;
      // Pull returns null at the end of the stream or after 2 s of quiet, and the EOS check below
      // separates the two. The bound ends the loop even if the stream never stops.
      for (int n = 0; n < 1000; ++n) {
        Ptr<GstSample> sample = run->Pull(2000);
        if (!sample) break;
        last = std::max(last, GST_BUFFER_PTS(gst_sample_get_buffer(sample.get())));
      }
      // The 200 ms, about six frames at 30 a second, cover the time between reading pulledAt and
      // the pull taking effect.
      EXPECT_LT(last, pulledAt + 200 * GST_MSECOND) << which << ": something was captured after the pull";
      EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(run->sink()))) << which << ": the stream goes on";
    }
    if (c.videoFails) {
      // The old device object opens nothing any more.
      SourceRun again(gst_device_create_element(camera.get(), nullptr), "video/x-raw");
      // The refusal may show as a failed state change or as no sample within 2 s; either one
      // passes.
      EXPECT_FALSE(again.Play() && again.Pull(2000)) << "a pulled camera streams again";
    }
  }
}

TEST_F(CamsimTest, OnlyOfferedFormatsNegotiate) {
  struct Case {
    const char* mode;
    const char* caps;
    bool accepted;
  };
  // Most refused rows differ from an offered format in one respect: pixel format, size, rate or
  // media type. In mjpeg mode YUY2 at 640x480 is refused at 30 frames a second and accepted at 15,
  // so the rate limit depends on the format.
  const Case cases[] = {
      {"raw", "video/x-raw, format=I420, width=352, height=288, framerate=7/1", true},
      {"raw", "video/x-raw, format=BGR, width=160, height=120, framerate=30/1", true},
      {"raw", "video/x-raw, format=YUY2, width=640, height=480, framerate=5/1", true},
      {"raw", "video/x-raw, format=RGB, width=320, height=240", false},
      {"raw", "video/x-raw, format=I420, width=800, height=600", false},
      {"raw", "video/x-raw, format=I420, width=320, height=240, framerate=60/1", false},
      {"raw", "image/jpeg", false},
      {"mjpeg", "video/x-raw, format=I420, width=320, height=240", false},
      {"mjpeg", "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1", false},
      {"mjpeg", "video/x-raw, format=YUY2, width=640, height=480, framerate=15/1", true},
      {"mjpeg", "image/jpeg, width=640, height=480, framerate=30/1", true},
      {"mjpeg", "image/jpeg, width=320, height=240, framerate=7/1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ": " + c.caps);
    SourceRun run(VideoSource(c.mode), c.caps);
    const bool playing = run.Play();
    if (!c.accepted) {
      if (!playing) continue;  // refused already when linking: the pad template has no such caps
      // Linking checks just the templates; a combination that is not offered fails when the stream
      // negotiates, and that arrives as a bus error.
      Ptr<GstMessage> error = run.Error();
      ASSERT_TRUE(error) << "refused format accepted";
      // The words searched for may stand in the debug details, which ErrorText appends to the
      // message.
      EXPECT_NE(ErrorText(error.get()).find("not-negotiated"), std::string::npos) << ErrorText(error.get());
      continue;
    }
    ASSERT_TRUE(playing);
    Ptr<GstSample> sample = run.Pull();
    ASSERT_TRUE(sample) << "accepted format gives no frame";
    Ptr<GstCaps> wanted(gst_caps_from_string(c.caps));
    // The request may leave fields open, so the caps that came out have to lie within it, not
    // equal it.
    EXPECT_TRUE(gst_caps_is_subset(gst_sample_get_caps(sample.get()), wanted.get()));
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    const GstStructure* st = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
    int w = 0, h = 0;
    gst_structure_get_int(st, "width", &w);
    gst_structure_get_int(st, "height", &h);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    if (gst_structure_has_name(st, "image/jpeg")) {
      // Makes sure the two markers of two bytes each can be read without overlapping.
      ASSERT_GT(map.size, 4u);
      EXPECT_TRUE(map.data[0] == 0xFF && map.data[1] == 0xD8) << "starts with a JPEG SOI";
      EXPECT_TRUE(map.data[map.size - 2] == 0xFF && map.data[map.size - 1] == 0xD9) << "ends with EOI";
    } else {
      const char* format = gst_structure_get_string(st, "format");
      // Anything but BGR and YUY2 counts as I420, which suffices because the accepted raw rows use
      // just these three.
      const PixelFormat pf = !std::strcmp(format, "BGR") ? PixelFormat::kBGR
                             : !std::strcmp(format, "YUY2") ? PixelFormat::kYUY2 : PixelFormat::kI420;
      // The buffer must match the layout to the byte: YUY2 at 640x480 is 1280 bytes a row and
      // 614400 in all, I420 at 352x288 is 152064.
      EXPECT_EQ(map.size, LayoutFor(pf, w, h).size);
    }
    gst_buffer_unmap(buffer, &map);
  }
}

TEST_F(CamsimTest, DevicesReportCapsAndUsbProperties) {
  struct Case {
    VideoMode mode;
    bool i420, jpeg;
  };
  for (const Case& c : {Case{VideoMode::kRaw, true, false}, Case{VideoMode::kMjpegOnly, false, true}}) {
    // The mode is changed while the camera is out, so the device plugged in next reports the caps
    // of that mode.
    UnplugCamera();
    SetVideoMode(c.mode);
    PlugCamera();
    Ptr<GstDevice> camera = FindDevice("Video/Source", kCameraName);
    Ptr<GstDevice> microphone = FindDevice("Audio/Source", kMicrophoneName);
    ASSERT_TRUE(camera && microphone);
    Ptr<GstCaps> caps(gst_device_get_caps(camera.get()));
    ASSERT_TRUE(caps);
    Ptr<GstCaps> i420(gst_caps_from_string("video/x-raw, format=I420, width=352, height=288"));
    Ptr<GstCaps> jpeg(gst_caps_from_string("image/jpeg, width=640, height=480, framerate=30/1"));
    // The bool conversion turns GLib's integer truth value into one that compares with the
    // expected flag.
    EXPECT_EQ(bool(gst_caps_can_intersect(caps.get(), i420.get())), c.i420);
    EXPECT_EQ(bool(gst_caps_can_intersect(caps.get(), jpeg.get())), c.jpeg);
    std::string ports[2];
    int i = 0;
    for (GstDevice* device : {camera.get(), microphone.get()}) {
      // The properties are a copy owned by the caller, freed at the end of the pass.
      GstStructure* props = gst_device_get_properties(device);
      ASSERT_TRUE(props);
      EXPECT_STREQ(gst_structure_get_string(props, "device.bus"), "usb");
      EXPECT_STREQ(gst_structure_get_string(props, "device.vendor.id"), "7a53");
      EXPECT_STREQ(gst_structure_get_string(props, "device.product.id"), "0c41");
      EXPECT_TRUE(gst_structure_get_string(props, "device.path"));
      const char* busPath = gst_structure_get_string(props, "device.bus_path");
      ASSERT_TRUE(busPath);
      // Cuts off the part after the last colon, which may differ between the two functions of one
      // device. Without a colon the whole path is kept.
      ports[i++] = std::string(busPath).substr(0, std::string(busPath).rfind(':'));
      gst_structure_free(props);
    }
    EXPECT_EQ(ports[0], ports[1]) << "both functions sit on one USB port";
  }
}

// Running times of the flash frames and of the beginnings of the beeps over `seconds` of a
// flash-and-beep run at `fps`.
void FlashesAndBeeps(int fps, double seconds, std::vector<GstClockTime>* flashes, std::vector<GstClockTime>* beeps,
                     int* frames) {
  // The ASSERT macros return without a value, so this function has to be void and gives its
  // results through pointers.
  Ptr<GError> error;
  GError* raw = nullptr;
  // Both sources share one pipeline, hence one clock and base time, which makes their stamps
  // comparable. The 64 ring slots hold over two seconds at 30 frames a second, so a slow reader
  // does not lose a flash.
  const std::string description =
      "tarselcamsimsrc pattern=flash ring-slots=64 ! video/x-raw, format=I420, width=160, height=120, framerate=" +
      std::to_string(fps) +
      "/1 ! appsink name=v sync=false  tarselcamsimmic pattern=flash ! audio/x-raw, rate=48000, channels=1 ! "
      "appsink name=a sync=false";
  Ptr<GstElement> pipeline(gst_parse_launch(description.c_str(), &raw));
  error.reset(raw);
  ASSERT_TRUE(pipeline) << (raw ? raw->message : "");
  // gst_parse_launch may return a floating reference. Sinking it makes it a real one, as Ptr
  // expects when it releases it.
  if (g_object_is_floating(pipeline.get())) gst_object_ref_sink(pipeline.get());
  Ptr<GstElement> v(gst_bin_get_by_name(GST_BIN(pipeline.get()), "v"));
  Ptr<GstElement> a(gst_bin_get_by_name(GST_BIN(pipeline.get()), "a"));
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  const GstClockTime end = GstClockTime(seconds * GST_SECOND);
  GstClockTime videoAt = 0, audioAt = 0;
  int zeros = 0;  // silent samples in a row
  *frames = 0;
  // Takes one buffer from each stream per pass, so that neither piles up while the other is read.
  // Each stream stops at its first stamp at or past `end`.
  while (videoAt < end || audioAt < end) {
    if (videoAt < end) {
      Ptr<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(v.get()), 5 * GST_SECOND));
      ASSERT_TRUE(sample);
      GstBuffer* buffer = gst_sample_get_buffer(sample.get());
      GstMapInfo map;
      ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
      // Looks at the luma of the top left corner and of row 60, column 80, the centre (120 * 160 /
      // 2 + 80 = 9680). 235 is white in video range. Asking for both keeps a single white spot
      // from counting as a flash.
      if (map.data[0] == 235 && map.data[120 * 160 / 2 + 80] == 235) flashes->push_back(GST_BUFFER_PTS(buffer));
      gst_buffer_unmap(buffer, &map);
      videoAt = GST_BUFFER_PTS(buffer);
      ++*frames;
    }
    if (audioAt < end) {
      Ptr<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(a.get()), 5 * GST_SECOND));
      ASSERT_TRUE(sample);
      GstBuffer* buffer = gst_sample_get_buffer(sample.get());
      GstMapInfo map;
      ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
      const auto* samples = reinterpret_cast<const gint16*>(map.data);
      // With one channel of 16 bits, two bytes make one sample. Sample 480 lies 10 ms after the
      // buffer's stamp.
      for (gsize i = 0; i < map.size / 2; ++i) {
        // A beep begins where sound follows at least a millisecond of silence.
        if (samples[i] != 0 && zeros >= 48)
          beeps->push_back(GST_BUFFER_PTS(buffer) + gst_util_uint64_scale(i, GST_SECOND, 48000));
        // Counts on across buffers. A tone passes through single zero samples, which stay far
        // below the 48 needed, so a beep is counted once. A stream that starts in the middle of a
        // beep does not count that one.
        zeros = samples[i] == 0 ? zeros + 1 : 0;
      }
      gst_buffer_unmap(buffer, &map);
      audioAt = GST_BUFFER_PTS(buffer);
    }
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

TEST_F(CamsimTest, FlashAndBeepLandAtTheSameRunningTime) {
  for (int fps : {7, 30}) {
    SCOPED_TRACE(fps);
    std::vector<GstClockTime> flashes, beeps;
    int frames = 0;
    // 2.3 s takes in whole seconds 1 and 2 and stops well before 3.
    FlashesAndBeeps(fps, 2.3, &flashes, &beeps, &frames);
    // The stream may start just after running time 0: count the flashes of seconds 1 and 2.
    std::vector<GstClockTime> laterFlashes, laterBeeps;
    for (GstClockTime t : flashes)
      if (t >= GST_SECOND / 2) laterFlashes.push_back(t);
    for (GstClockTime t : beeps)
      if (t >= GST_SECOND / 2) laterBeeps.push_back(t);
    // Exact equality is possible because whole seconds lie on the frame grid: at 7 frames a
    // second, frame 7 falls on 1 s.
    EXPECT_EQ(laterFlashes, (std::vector<GstClockTime>{GST_SECOND, 2 * GST_SECOND})) << "a white frame each second";
    ASSERT_EQ(laterBeeps.size(), 2u) << "a beep each second";
    for (size_t i = 0; i < 2; ++i) {
      // Signed differences, so a beep that comes early gives a small negative number and not a
      // wrapped one. Index 0 belongs to second 1.
      const GstClockTimeDiff apart = GstClockTimeDiff(laterBeeps[i]) - GstClockTimeDiff((i + 1) * GST_SECOND);
      EXPECT_LE(std::llabs(apart), GST_MSECOND) << "beep " << i << " is off its flash by " << apart << " ns";
    }
    // 2.3 s give about 16 frames at 7 a second and 69 at 30, against limits of 14 and 60.
    EXPECT_GT(frames, int(2 * fps)) << "the frames between the flashes are there and not white";
    // At most the flashes of seconds 0, 1 and 2.
    EXPECT_LE(flashes.size(), 3u);
  }
}

}  // namespace
}  // namespace tarsel::camsim

namespace tarsel::camsim {
namespace {

// What a faulty clock does to the devices' streams, read from their buffers over a few seconds of
// running time: sound samples per second of time stamps, the frame period, and where the beeps sit.
struct ClockRun {
  // Both measurements stay 0 when too little arrived, which then fails the comparison in the test.
  double samplesPerSecond = 0;
  double framePeriodMs = 0;
  int capsRateN = 0, capsRateD = 0;
  std::vector<GstClockTime> beeps;
};

// Returns a value, so it cannot use ASSERT. A failed pull or launch ends the reading early, and
// the caller's checks catch the incomplete result.
ClockRun RunWithClockFault(const char* fault, double seconds) {
  ClockRun run;
  // Both elements get the same fault, so one run shows the stream it alters and that the other
  // stays at its nominal pace.
  const std::string description = std::string("tarselcamsimsrc pattern=flash ring-slots=64 clock-fault=") + fault +
                                  " ! video/x-raw, format=I420, width=160, height=120, framerate=30/1 ! appsink "
                                  "name=v sync=false  tarselcamsimmic pattern=flash clock-fault=" +
                                  fault + " ! audio/x-raw, rate=48000, channels=1 ! appsink name=a sync=false";
  GError* raw = nullptr;
  Ptr<GstElement> pipeline(gst_parse_launch(description.c_str(), &raw));
  Ptr<GError> error(raw);
  EXPECT_TRUE(pipeline) << (raw ? raw->message : "");
  if (!pipeline) return run;
  if (g_object_is_floating(pipeline.get())) gst_object_ref_sink(pipeline.get());
  Ptr<GstElement> v(gst_bin_get_by_name(GST_BIN(pipeline.get()), "v"));
  Ptr<GstElement> a(gst_bin_get_by_name(GST_BIN(pipeline.get()), "a"));
  EXPECT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  const GstClockTime end = GstClockTime(seconds * GST_SECOND);
  // From the first buffer after half a second on: the stream's start is out of the count.
  GstClockTime firstVideo = GST_CLOCK_TIME_NONE, lastVideo = 0, firstAudioEnd = GST_CLOCK_TIME_NONE, lastAudio = 0;
  int frames = 0;
  guint64 samples = 0;
  int zeros = 0;
  // Reads all the video first. The sound meanwhile collects in its appsink, which has no limit by
  // default.
  for (GstClockTime videoAt = 0; videoAt < end;) {
    Ptr<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(v.get()), 5 * GST_SECOND));
    if (!sample) break;
    videoAt = GST_BUFFER_PTS(gst_sample_get_buffer(sample.get()));
    // A numerator of 0 means not read yet, so the rate comes from the first sample that arrives.
    if (run.capsRateN == 0)
      gst_structure_get_fraction(gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0), "framerate",
                                 &run.capsRateN, &run.capsRateD);
    if (videoAt < GST_SECOND / 2) continue;
    if (firstVideo == GST_CLOCK_TIME_NONE) firstVideo = videoAt;
    lastVideo = videoAt;
    ++frames;
  }
  for (GstClockTime audioAt = 0; audioAt < end;) {
    Ptr<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(a.get()), 5 * GST_SECOND));
    if (!sample) break;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    audioAt = GST_BUFFER_PTS(buffer);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) break;
    const auto* s16 = reinterpret_cast<const gint16*>(map.data);
    for (gsize i = 0; i < map.size / 2; ++i) {
      // A beep's first sample: its time is the buffer's stamp plus its place at the device's pace.
      if (s16[i] != 0 && zeros >= 48 && audioAt >= GST_SECOND / 2) {
        // Spreads the samples over the buffer's own duration instead of assuming 48000 a second,
        // since a faulty microphone runs at another pace. A 10 ms buffer of 480 samples gives
        // about 20833 ns each.
        const double perSample = double(GST_BUFFER_DURATION(buffer)) / double(map.size / 2);
        run.beeps.push_back(audioAt + GstClockTime(double(i) * perSample));
      }
      zeros = s16[i] == 0 ? zeros + 1 : 0;
    }
    // The first buffer counted sets the starting point and adds no samples. The sum then covers
    // exactly the span from firstAudioEnd to lastAudio, by which it is divided below.
    if (audioAt >= GST_SECOND / 2) {
      // Samples from the end of the first counted buffer to the end of this one.
      if (firstAudioEnd == GST_CLOCK_TIME_NONE) firstAudioEnd = audioAt + GST_BUFFER_DURATION(buffer);
      else samples += map.size / 2;
      lastAudio = audioAt + GST_BUFFER_DURATION(buffer);
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  // N frames enclose N - 1 periods, so at least two are needed: 82 frames over 2.7 s give 33.333
  // ms.
  if (frames > 1) run.framePeriodMs = double(lastVideo - firstVideo) / 1e6 / (frames - 1);
  // Keeps the division from a zero span and the unsigned difference from wrapping.
  if (firstAudioEnd != GST_CLOCK_TIME_NONE && lastAudio > firstAudioEnd)
    run.samplesPerSecond = double(samples) / (double(lastAudio - firstAudioEnd) / 1e9);
  return run;
}

// Wrong implementations this fails on: a fault that changes nothing (nominal counts); a fast
// microphone stamped by its sample count instead of its capture time (48,000 per second of stamps
// again); a beep that follows the faulty sample count instead of running time (a millisecond off
// per second); a slow camera that admits its rate in its caps, or keeps the nominal period.
TEST_F(CamsimTest, ClockFaultsShowInTheStreams) {
  // The faults are one part in a thousand: 48000 * 1.001 is 48048, 48000 * 0.999 is 47952, and the
  // slow camera's period is 33.367 ms instead of 33.333 ms.
  struct Case {
    const char* fault;
    double samplesPerSecond, framePeriodMs;
  } const cases[] = {
      {"none", 48000, 1000.0 / 30},
      {"mic-fast", 48048, 1000.0 / 30},
      {"mic-slow", 47952, 1000.0 / 30},
      {"camera-slow", 48000, 1001.0 / 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const ClockRun run = RunWithClockFault(c.fault, 3.2);
    // The tolerances lie well below the effects: 8 against a shift of 48 samples, and 0.005 ms
    // against one of 0.033 ms.
    EXPECT_NEAR(run.samplesPerSecond, c.samplesPerSecond, 8);
    EXPECT_NEAR(run.framePeriodMs, c.framePeriodMs, 0.005);
    EXPECT_EQ(run.capsRateN, 30);
    EXPECT_EQ(run.capsRateD, 1);
    ASSERT_GE(run.beeps.size(), 2u);
    for (GstClockTime beep : run.beeps) {
      // Rounds to the nearest whole second, so early and late beeps are both measured from their
      // own mark: 1.9998 s plus one half is 2.4998 s, which the integer division cuts to 2 s.
      const GstClockTime second = (beep + GST_SECOND / 2) / GST_SECOND * GST_SECOND;
      EXPECT_LE(std::llabs(GstClockTimeDiff(beep) - GstClockTimeDiff(second)), GstClockTimeDiff(GST_MSECOND / 4))
          << "beep at " << beep << " ns";
    }
  }
}

}  // namespace
}  // namespace tarsel::camsim
