#pragma once
// A file writer slowed or stopped at will, for the engine's tests and the live view's benchmark.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "capture/engine/capture_engine.h"
#include "platform/gst/gst_ptr.h"

namespace tarsel::test {

// A file writer the caller controls through a probe on the file sink's input: slowed to a number of
// bytes a second, or stopped until released. The probe runs on the writer's streaming thread, as a
// slow write() would.
class ControlledWriter {
 public:
  ControlledWriter() {
    CaptureEngine::SetFileSinkHookForTesting([this](GstElement* sink) {
      GstRef<GstPad> pad = GstRef<GstPad>::Adopt(gst_element_get_static_pad(sink, "sink"));
      gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &ControlledWriter::OnBuffer, this, nullptr);
    });
  }
  ~ControlledWriter() {
    Release();
    CaptureEngine::SetFileSinkHookForTesting({});
    // Streaming threads may still be in the probe: the engine's finalisers end before this goes.
    CaptureEngine::WaitForFinalisers(30000);
  }
  void SlowTo(double bytesPerSecond) { bytesPerSecond_ = bytesPerSecond; }
  void Stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      stalled_ = false;
    }
    bytesPerSecond_ = 0;
    changed_.notify_all();
  }
  bool blocking() const { return blocking_; }
  int64_t buffers() const { return buffers_; }

 private:
  static GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<ControlledWriter*>(data);
    ++self->buffers_;
    const double rate = self->bytesPerSecond_;
    if (rate > 0) {
      const double seconds = double(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info))) / rate;
      std::this_thread::sleep_for(std::chrono::microseconds(int64_t(seconds * 1e6)));
    }
    std::unique_lock lock(self->mutex_);
    if (self->stalled_) {
      self->blocking_ = true;
      self->changed_.wait(lock, [&] { return !self->stalled_; });
      self->blocking_ = false;
    }
    return GST_PAD_PROBE_OK;
  }

  std::atomic<double> bytesPerSecond_{0};
  std::atomic<int64_t> buffers_{0};
  std::atomic<bool> blocking_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
};

}  // namespace tarsel::test
