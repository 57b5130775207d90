#include <gtest/gtest.h>
#include <gst/gst.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "tools/camsim/camsim.h"

namespace tarsel::camsim {
namespace {

struct Unref {
  void operator()(GstDeviceMonitor* p) const { gst_object_unref(p); }
  void operator()(GstDevice* p) const { gst_object_unref(p); }
  void operator()(GstBus* p) const { gst_object_unref(p); }
  void operator()(GstElement* p) const { gst_object_unref(p); }
  void operator()(GstMessage* p) const { gst_message_unref(p); }
};
template <typename T>
using Ptr = std::unique_ptr<T, Unref>;

// A device monitor with one class filter, stopped on destruction if it was started.
class Monitor {
 public:
  explicit Monitor(const char* deviceClass) : monitor_(gst_device_monitor_new()) {
    gst_device_monitor_add_filter(monitor_.get(), deviceClass, nullptr);
  }
  ~Monitor() {
    if (started_) gst_device_monitor_stop(monitor_.get());
  }
  bool Start() { return started_ = gst_device_monitor_start(monitor_.get()); }

  // Display names of the devices the monitor lists now, ";"-joined in list order.
  std::string Names() const {
    std::string names;
    GList* list = gst_device_monitor_get_devices(monitor_.get());
    for (GList* item = list; item; item = item->next) {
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
    Ptr<GstBus> bus(gst_device_monitor_get_bus(monitor_.get()));
    Ptr<GstMessage> msg(gst_bus_timed_pop_filtered(bus.get(), timeoutMs * GST_MSECOND, type));
    if (!msg) return "";
    GstDevice* raw = nullptr;
    if (type == GST_MESSAGE_DEVICE_ADDED) gst_message_parse_device_added(msg.get(), &raw);
    else gst_message_parse_device_removed(msg.get(), &raw);
    Ptr<GstDevice> device(raw);
    gchar* name = gst_device_get_display_name(device.get());
    std::string out = name;
    g_free(name);
    return out;
  }

  // Drops the messages already queued (devices present at start).
  void Drain() {
    Ptr<GstBus> bus(gst_device_monitor_get_bus(monitor_.get()));
    while (Ptr<GstMessage>(gst_bus_pop(bus.get()))) {
    }
  }

  GstDeviceMonitor* get() const { return monitor_.get(); }

 private:
  Ptr<GstDeviceMonitor> monitor_;
  bool started_ = false;
};

bool Contains(const std::string& names, const char* name) {
  return (";" + names + ";").find(std::string(";") + name + ";") != std::string::npos;
}

class CamsimTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Register());
    SetControlFile(nullptr);
    UnplugCamera();
  }
  void TearDown() override {
    SetControlFile(nullptr);
    UnplugCamera();
  }
};

TEST_F(CamsimTest, ProbeFollowsPlugState) {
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
  video.Drain();

  PlugCamera();
  EXPECT_EQ(video.NextDeviceMessage(GST_MESSAGE_DEVICE_ADDED), kCameraName);
  EXPECT_TRUE(Contains(video.Names(), kCameraName));

  PlugCamera();  // already plugged: no second arrival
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
      const bool match = std::string(name) == kCameraName || std::string(name) == kMicrophoneName;
      g_free(name);
      if (match && !ours) ours = std::move(device);
    }
    g_list_free(list);
    ASSERT_TRUE(ours) << deviceClass;

    GstElement* source = gst_device_create_element(ours.get(), nullptr);
    ASSERT_NE(source, nullptr);
    g_object_set(source, "num-buffers", 3, nullptr);
    Ptr<GstElement> pipeline(gst_pipeline_new(nullptr));
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source, sink, nullptr);
    ASSERT_TRUE(gst_element_link(source, sink));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    Ptr<GstBus> bus(gst_element_get_bus(pipeline.get()));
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
    QFile file(control);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(video.NextDeviceMessage(GST_MESSAGE_DEVICE_ADDED), kCameraName);
  EXPECT_TRUE(IsPlugged());
  ASSERT_TRUE(QFile::remove(control));
  EXPECT_EQ(video.NextDeviceMessage(GST_MESSAGE_DEVICE_REMOVED), kCameraName);
  EXPECT_FALSE(IsPlugged());
}

}  // namespace
}  // namespace tarsel::camsim
