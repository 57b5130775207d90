/*
 * Simulates a webcam with a microphone as GStreamer devices that can be plugged and pulled, by
 * calls or through a control file. One process-wide State holds the plug flags, the settings and
 * the started providers. The plug calls go through SetPlugged, which updates the flags under the
 * mutex and then, with the mutex free, makes elements vanish and adds or removes devices on the
 * started providers. With a control file set, a watcher thread polls it and feeds the same path;
 * it is launched by the first provider to start and joined when the last one stops. Register makes
 * the providers known to GStreamer.
 */
#include "tools/camsim/camsim.h"

#include "platform/gst/gst_ptr.h"
#include "tools/camsim/camsim_type.h"
#include "tools/camsim/camsim_elements.h"
#include "tools/camsim/control_set.h"
#include "tools/camsim/controls.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

// GObject types of the simulator. The C structs are laid out the way GObject expects: the parent
// instance first, nothing else needed.
namespace {

enum class DeviceKind { kVideo, kAudio };

}  // namespace

struct TarselCamsimDevice {
  GstDevice parent;
  // Tells the camera from its microphone: RemoveDevices selects by it, and DeviceCreateElement
  // picks the element factory by it.
  DeviceKind kind;
};
struct TarselCamsimDeviceClass {
  GstDeviceClass parent_class;
};
struct TarselCamsimProvider {
  GstDeviceProvider parent;
};
struct TarselCamsimProviderClass {
  GstDeviceProviderClass parent_class;
};
// A class of its own, because GStreamer decides by the class's start function, not per instance,
// whether a provider can monitor.
struct TarselCamsimProbedProvider {
  GstDeviceProvider parent;
};
struct TarselCamsimProbedProviderClass {
  GstDeviceProviderClass parent_class;
};

G_DEFINE_TYPE(TarselCamsimDevice, tarsel_camsim_device, GST_TYPE_DEVICE)
G_DEFINE_TYPE(TarselCamsimProvider, tarsel_camsim_provider, GST_TYPE_DEVICE_PROVIDER)
G_DEFINE_TYPE(TarselCamsimProbedProvider, tarsel_camsim_probed_provider, GST_TYPE_DEVICE_PROVIDER)

namespace tarsel::camsim {
namespace {

// The mutex is not recursive, so code holding it must not call a function that locks it again,
// such as CurrentVideoMode or SetPlugged.
struct State {
  std::mutex mutex;
  bool plugged = false;
  // The microphone's own state, kept while the camera is away; it counts as attached only when
  // plugged is true as well.
  bool microphone = true;
  // This and the optionals below stay empty until a setter fills them or the first query takes the
  // value from the environment.
  std::optional<VideoMode> mode;
  std::optional<Pattern> pattern;
  std::optional<ClockFault> clockFault;
  std::optional<MicrophoneProvider> microphoneProvider;
  std::optional<MicrophoneStamps> microphoneStamps;
  std::vector<GstDeviceProvider*> started;  // not owned: a provider leaves the list when it stops
  std::string controlFile;
  std::thread watcher;
  std::condition_variable wake;
  bool stopWatcher = false;
};

State& Shared() {
  static State* state = new State;  // lives until exit; providers may stop during teardown
  return *state;
}

bool MicrophoneMonitored() { return CurrentMicrophoneProvider() == MicrophoneProvider::kMonitored; }

// What the control file says: {camera plugged, microphone plugged}.
std::pair<bool, bool> ReadControlFile(const std::string& path) {
  g_autofree gchar* text = nullptr;
  // A file that cannot be read means the camera is unplugged, while the microphone keeps its place
  // in it: {false, true}. An empty file gives {true, true}, and one with no-microphone anywhere in
  // its text gives {true, false}.
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return {false, true};
  return {true, !std::strstr(text, "no-microphone")};
}

// Builds a device with the caps of the moment: a later SetVideoMode does not alter devices already
// made. The result carries a floating reference, which gst_device_provider_device_add takes over.
// CurrentVideoMode locks the state's mutex, so the caller must not hold it.
GstDevice* NewDevice(DeviceKind kind) {
  const bool video = kind == DeviceKind::kVideo;
  GstCaps* caps = gst_caps_from_string(video ? VideoCapsString(CurrentVideoMode()).c_str()
                                             : MicrophoneCapsString());
  // The camera's functions sit on one USB port; the interface number follows the last colon.
  GstStructure* props = gst_structure_new(
      "camsim-properties", "device.api", G_TYPE_STRING, "camsim", "device.path", G_TYPE_STRING,
      video ? "camsim:video0" : "camsim:audio0", "device.bus", G_TYPE_STRING, "usb", "device.bus_path", G_TYPE_STRING,
      video ? "pci-0000:00:14.0-usb-0:1:1.0" : "pci-0000:00:14.0-usb-0:1:1.1", "device.vendor.id", G_TYPE_STRING,
      kUsbVendorId, "device.product.id", G_TYPE_STRING, kUsbProductId, "device.product.name", G_TYPE_STRING,
      video ? kCameraName : kMicrophoneName, nullptr);
  // The program finds the simulated camera's controls through its properties, as for any device.
  if (video)
    gst_structure_set(props, kControlSetFactoryField, G_TYPE_POINTER, reinterpret_cast<gpointer>(&MakeControlSet),
                      nullptr);
  auto* device = static_cast<TarselCamsimDevice*>(g_object_new(
      tarsel_camsim_device_get_type(), "display-name", video ? kCameraName : kMicrophoneName, "caps", caps,
      "device-class", video ? "Video/Source" : "Audio/Source", "properties", props, nullptr));
  // The device holds its own reference to the caps and its own copy of the properties, so the
  // local ones are released here.
  gst_caps_unref(caps);
  gst_structure_free(props);
  // Set before the device is handed out, since the instance init marks every new device as video.
  device->kind = kind;
  return GST_DEVICE(device);
}

// Copies the list under the mutex, so that SetPlugged can walk it unlocked while other providers
// start or stop.
std::vector<GstRef<GstDeviceProvider>> StartedProviders() {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  std::vector<GstRef<GstDeviceProvider>> out;
  for (GstDeviceProvider* p : s.started) out.push_back(GstRef<GstDeviceProvider>::Share(p));
  return out;
}

void RemoveDevices(GstDeviceProvider* provider, DeviceKind kind) {
  // Not gst_device_provider_get_devices: it takes the provider's start lock, which a stopping
  // provider holds while it waits for the control-file watcher, the thread that may be here.
  GList* copy = nullptr;
  // The matching devices are referenced under the lock and removed after it, because
  // gst_device_provider_device_remove takes this same lock and changes the list being walked.
  GST_OBJECT_LOCK(provider);
  for (GList* item = provider->devices; item; item = item->next)
    if (reinterpret_cast<TarselCamsimDevice*>(item->data)->kind == kind)
      copy = g_list_prepend(copy, gst_object_ref(item->data));
  GST_OBJECT_UNLOCK(provider);
  GstObjectList devices(copy);
  for (GList* item = devices.get(); item; item = item->next)
    gst_device_provider_device_remove(provider, GST_DEVICE(item->data));
}

// Changes the plug state; the providers hear about it outside the lock, because their messages
// reach the monitor's handlers synchronously and those may ask for the device list again.
void SetPlugged(bool camera, bool microphone) {
  bool hadVideo, hadAudio;
  {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    hadVideo = s.plugged;
    // Both sides of the change use this rule, so pulling the camera also takes the microphone.
    // With both in place, SetPlugged(false, true) turns hadAudio true into hasAudio false, yet the
    // microphone flag stays true and a later replug brings both back.
    hadAudio = s.plugged && s.microphone;
    s.plugged = camera;
    s.microphone = microphone;
  }
  const bool hasVideo = camera, hasAudio = camera && microphone;
  // A camera that comes back has forgotten its control values, as a real one powers up with its
  // defaults.
  if (!hadVideo && hasVideo) ResetControls();
  // Elements fail first, as a driver's read fails when the device goes, before anyone is told.
  VanishElements(hadVideo && !hasVideo, hadAudio && !hasAudio);
  // Only differences between the old and new state act here, so the watcher can repeat an
  // unchanged state on each pass without any device coming or going.
  for (auto& provider : StartedProviders()) {
    if (hadVideo && !hasVideo) RemoveDevices(provider.get(), DeviceKind::kVideo);
    // A microphone a started provider listed goes when pulled, whoever finds microphones now.
    if (hadAudio && !hasAudio) RemoveDevices(provider.get(), DeviceKind::kAudio);
    if (!hadVideo && hasVideo) gst_device_provider_device_add(provider.get(), NewDevice(DeviceKind::kVideo));
    if (!hadAudio && hasAudio && MicrophoneMonitored())
      gst_device_provider_device_add(provider.get(), NewDevice(DeviceKind::kAudio));
  }
}

// Runs on the watcher thread. The mutex is held only to read the stop flag and the path and to
// wait; it is released around SetPlugged, which locks it itself. The path is copied on each pass,
// so a changed control file is picked up without a restart, and an empty one leaves the thread
// idling.
void WatchControlFile() {
  State& s = Shared();
  std::unique_lock lock(s.mutex);
  while (!s.stopWatcher) {
    const std::string path = s.controlFile;
    lock.unlock();
    if (!path.empty()) {
      const auto [camera, microphone] = ReadControlFile(path);
      SetPlugged(camera, microphone);
    }
    lock.lock();
    // The predicate is tested before sleeping too, so a stop requested while SetPlugged was
    // running ends the loop without another 200 ms wait.
    s.wake.wait_for(lock, std::chrono::milliseconds(200), [&s] { return s.stopWatcher; });
  }
}

gboolean ProviderStart(GstDeviceProvider* provider) {
  State& s = Shared();
  bool video, audio;
  {
    std::lock_guard lock(s.mutex);
    s.started.push_back(provider);
    // Reading the file here lets the first device list match it, without waiting for the watcher's
    // first pass.
    if (!s.controlFile.empty()) std::tie(s.plugged, s.microphone) = ReadControlFile(s.controlFile);
    video = s.plugged;
    audio = s.plugged && s.microphone;
    // One watcher serves all providers. It is launched only when the list grows from none to one
    // with a control file already set, so the file has to be named before the first provider
    // starts.
    if (s.started.size() == 1 && !s.controlFile.empty() && !s.watcher.joinable()) {
      s.stopWatcher = false;
      s.watcher = std::thread(WatchControlFile);
    }
  }
  // Devices are made and added after the mutex is released: NewDevice locks it through
  // CurrentVideoMode, and handlers of the added message may query the simulator.
  if (video) gst_device_provider_device_add(provider, NewDevice(DeviceKind::kVideo));
  if (audio && MicrophoneMonitored()) gst_device_provider_device_add(provider, NewDevice(DeviceKind::kAudio));
  return TRUE;
}

// Called on stop and again on finalize; the second call finds neither the provider in the list
// nor, if it was the last, a watcher to join.
void ForgetProvider(GstDeviceProvider* provider) {
  State& s = Shared();
  std::thread watcher;
  {
    std::lock_guard lock(s.mutex);
    s.started.erase(std::remove(s.started.begin(), s.started.end(), provider), s.started.end());
    if (s.started.empty() && s.watcher.joinable()) {
      s.stopWatcher = true;
      // The thread is moved out under the mutex but joined after it, because the watcher needs the
      // mutex to see the stop flag and finish. The emptied member is no longer joinable, which
      // lets a later first start launch a new watcher.
      watcher = std::move(s.watcher);
    }
  }
  s.wake.notify_all();
  if (watcher.joinable()) watcher.join();
}

void ProviderStop(GstDeviceProvider* provider) { ForgetProvider(provider); }

// {video attached, microphone attached} now.
std::pair<bool, bool> Attached() {
  State& s = Shared();
  std::string path;
  {
    std::lock_guard lock(s.mutex);
    // Without a control file the flags are the truth. With one, the file is read afresh, so the
    // answer can be ahead of flags the watcher has yet to update.
    if (s.controlFile.empty()) return {s.plugged, s.plugged && s.microphone};
    path = s.controlFile;
  }
  const auto [camera, microphone] = ReadControlFile(path);
  return {camera, camera && microphone};
}

// Answers device queries while the provider is not started; once started, GStreamer uses the list
// kept by adding and removing devices.
GList* ProviderProbe(GstDeviceProvider*) {
  const auto [video, audio] = Attached();
  GList* list = nullptr;
  if (video) list = g_list_append(list, NewDevice(DeviceKind::kVideo));
  if (audio && MicrophoneMonitored()) list = g_list_append(list, NewDevice(DeviceKind::kAudio));
  return list;
}

// The provider that cannot monitor: without a start function of its own, GStreamer's start probes
// it once and keeps that list for as long as it runs.
GList* ProbedProviderProbe(GstDeviceProvider*) {
  // In monitored mode the main provider lists the microphone, so listing it here too would show it
  // twice.
  if (MicrophoneMonitored()) return nullptr;
  return Attached().second ? g_list_append(nullptr, NewDevice(DeviceKind::kAudio)) : nullptr;
}

GstElement* DeviceCreateElement(GstDevice* device, const gchar* name) {
  const bool video = reinterpret_cast<TarselCamsimDevice*>(device)->kind == DeviceKind::kVideo;
  GstElement* element = gst_element_factory_make(video ? kVideoSourceFactory : kMicrophoneFactory, name);
  if (!element) return nullptr;
  // A device object that outlived its unplug opens nothing.
  const auto [hasVideo, hasAudio] = Attached();
  // The camera depends only on its own plug, the microphone on both, as Attached reports them.
  if (!(video ? hasVideo : hasAudio)) VanishElement(element);
  return element;
}

}  // namespace

GType ProviderType() { return tarsel_camsim_provider_get_type(); }
GType ProbedProviderType() { return tarsel_camsim_probed_provider_get_type(); }

bool Register() {
  static std::once_flag once;
  static bool registered = false;
  // The outcome of the first call is final: after a failure, later calls return false without
  // trying again. The chain stops at the first registration that fails.
  std::call_once(once, [] {
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr)) return;
    registered = RegisterElements(nullptr) &&
                 gst_device_provider_register(nullptr, kProviderName, GST_RANK_PRIMARY, ProviderType()) &&
                 gst_device_provider_register(nullptr, kProbedProviderName, GST_RANK_PRIMARY, ProbedProviderType());
  });
  return registered;
}

// A setting of the simulator: what a test set, else what the environment says, read once.
template <typename T>
void SetSetting(std::optional<T> State::*field, T value) {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  s.*field = value;
}
// Once filled, the value stays, so later changes to the environment are not seen, and a setter
// called before the first query keeps the environment from being read at all. fromEnvironment runs
// with the mutex held and must not touch the state. Callers name T outright because it cannot be
// deduced from a lambda.
template <typename T>
T CurrentSetting(std::optional<T> State::*field, T (*fromEnvironment)()) {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  if (!(s.*field)) s.*field = fromEnvironment();
  return *(s.*field);
}

void SetVideoMode(VideoMode mode) { SetSetting(&State::mode, mode); }
VideoMode CurrentVideoMode() {
  return CurrentSetting<VideoMode>(&State::mode, [] { return VideoModeFromName(g_getenv("TARSEL_CAMSIM_MODE")); });
}

void SetPattern(Pattern pattern) { SetSetting(&State::pattern, pattern); }
Pattern CurrentPattern() {
  return CurrentSetting<Pattern>(&State::pattern, [] {
    // g_strcmp0 accepts null, so an unset variable compares unequal and gives the moving pattern.
    return g_strcmp0(g_getenv("TARSEL_CAMSIM_PATTERN"), "flash") == 0 ? Pattern::kFlashAndBeep : Pattern::kMoving;
  });
}

const char* ClockFaultName(ClockFault fault) {
  switch (fault) {
    case ClockFault::kMicrophoneFast: return "mic-fast";
    case ClockFault::kMicrophoneSlow: return "mic-slow";
    case ClockFault::kCameraSlow: return "camera-slow";
    case ClockFault::kMicrophoneGap: return "mic-gap";
    case ClockFault::kNone: break;
  }
  return "none";
}

// Inverts ClockFaultName by trying each fault's name, so the spellings live in one place:
// "mic-gap" matches on the fourth try, while null, "none" and unknown names give kNone. A new
// fault needs a case there and an entry in this list.
ClockFault ClockFaultFromName(const char* name) {
  for (ClockFault f :
       {ClockFault::kMicrophoneFast, ClockFault::kMicrophoneSlow, ClockFault::kCameraSlow, ClockFault::kMicrophoneGap})
    if (g_strcmp0(name, ClockFaultName(f)) == 0) return f;
  return ClockFault::kNone;
}

void SetClockFault(ClockFault fault) { SetSetting(&State::clockFault, fault); }
ClockFault CurrentClockFault() {
  return CurrentSetting<ClockFault>(&State::clockFault,
                                    [] { return ClockFaultFromName(g_getenv("TARSEL_CAMSIM_CLOCK")); });
}

void SetMicrophoneProvider(MicrophoneProvider provider) { SetSetting(&State::microphoneProvider, provider); }
MicrophoneProvider CurrentMicrophoneProvider() {
  return CurrentSetting<MicrophoneProvider>(&State::microphoneProvider, [] {
    return g_strcmp0(g_getenv("TARSEL_CAMSIM_MICROPHONE"), "probed") == 0 ? MicrophoneProvider::kProbedOnly
                                                                           : MicrophoneProvider::kMonitored;
  });
}

void SetMicrophoneStamps(MicrophoneStamps stamps) { SetSetting(&State::microphoneStamps, stamps); }
MicrophoneStamps CurrentMicrophoneStamps() {
  return CurrentSetting<MicrophoneStamps>(&State::microphoneStamps, [] {
    return g_strcmp0(g_getenv("TARSEL_CAMSIM_MIC_STAMPS"), "count") == 0 ? MicrophoneStamps::kSampleCount
                                                                        : MicrophoneStamps::kCaptureTime;
  });
}

// Keeps the microphone's own state: if it was pulled earlier, the camera comes back without it.
// While a watcher follows a control file, its next pass sets the state from the file again.
void PlugCamera() {
  State& s = Shared();
  bool microphone;
  {
    std::lock_guard lock(s.mutex);
    microphone = s.microphone;
  }
  SetPlugged(true, microphone);
}

void UnplugCamera() {
  State& s = Shared();
  bool microphone;
  {
    std::lock_guard lock(s.mutex);
    microphone = s.microphone;
  }
  SetPlugged(false, microphone);
}

bool IsPlugged() { return Attached().first; }

// With the camera away this only records the flag; the microphone's device appears when the camera
// is plugged.
void PlugMicrophone() { SetPlugged(IsPlugged(), true); }
void UnplugMicrophone() { SetPlugged(IsPlugged(), false); }

// Reports the microphone's own state, unlike Attached: with the camera pulled and the microphone
// left in, this is true while Attached gives {false, false}.
bool IsMicrophonePlugged() {
  State& s = Shared();
  std::string path;
  {
    std::lock_guard lock(s.mutex);
    if (s.controlFile.empty()) return s.microphone;
    path = s.controlFile;
  }
  return ReadControlFile(path).second;
}

// Only stores the path, null clearing it; no provider hears of it here. A running watcher applies
// the new file on its next pass.
void SetControlFile(const char* path) {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  s.controlFile = path ? path : "";
}

}  // namespace tarsel::camsim

static void tarsel_camsim_device_class_init(TarselCamsimDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = tarsel::camsim::DeviceCreateElement;
}
static void tarsel_camsim_device_init(TarselCamsimDevice* self) { self->kind = DeviceKind::kVideo; }

static void tarsel_camsim_provider_finalize(GObject* object) {
  // The list holds bare pointers, so a provider destroyed without a stop must leave it here,
  // before the parent class tears the object down.
  tarsel::camsim::ForgetProvider(GST_DEVICE_PROVIDER(object));
  G_OBJECT_CLASS(tarsel_camsim_provider_parent_class)->finalize(object);
}

static void tarsel_camsim_provider_class_init(TarselCamsimProviderClass* klass) {
  GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  provider->probe = tarsel::camsim::ProviderProbe;
  // Having a start function is what makes GStreamer treat this provider as able to monitor.
  provider->start = tarsel::camsim::ProviderStart;
  provider->stop = tarsel::camsim::ProviderStop;
  G_OBJECT_CLASS(klass)->finalize = tarsel_camsim_provider_finalize;
  gst_device_provider_class_set_static_metadata(provider, "Tarsel camera simulator", "Source/Video/Audio",
                                                "A dual-mode camera's webcam and microphone, made of test sources",
                                                "Tarsel");
}
static void tarsel_camsim_provider_init(TarselCamsimProvider*) {}

static void tarsel_camsim_probed_provider_class_init(TarselCamsimProbedProviderClass* klass) {
  GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  // With no start or stop set, this provider never joins the started list, so SetPlugged neither
  // adds to nor removes from what it has listed.
  provider->probe = tarsel::camsim::ProbedProviderProbe;
  gst_device_provider_class_set_static_metadata(provider, "Tarsel camera simulator's sound card", "Source/Audio",
                                                "The camera's microphone as a sound card that is only probed",
                                                "Tarsel");
}
static void tarsel_camsim_probed_provider_init(TarselCamsimProbedProvider*) {}
