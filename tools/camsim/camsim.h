#pragma once
// The camera simulator: a GStreamer device provider that offers the dual-mode camera's webcam
// personality, a "USB PC Camera" video source and its microphone, "USB Audio Device". Plugging and
// unplugging add and remove the devices at run time, so a GstDeviceMonitor sees the same
// device-added and device-removed messages a real camera produces.
//
// The devices' elements behave like a capture driver: frames captured on the pipeline clock at the
// negotiated rate, the driver's sequence number in GST_BUFFER_OFFSET, a ring of a few buffers that
// loses frames (the numbers skip) while the reader stalls, only the formats the camera offers, and a
// resource error ("Could not read from resource.") when the device is pulled while streaming. The
// devices report caps and v4l2-like properties: device.bus "usb", device.path, device.bus_path
// (the USB port followed by ":" and the interface) and device.vendor.id / device.product.id.
//
// Tests register the provider in-process with Register(); the demo loads the same provider as a
// plugin from GST_PLUGIN_PATH and drives it through a control file (see SetControlFile).

namespace tarsel::camsim {

// The names the simulated devices report; the default profile names the video one.
inline constexpr const char* kCameraName = "USB PC Camera";
inline constexpr const char* kMicrophoneName = "USB Audio Device";
// The device provider's registry name and the factories of the devices' elements.
inline constexpr const char* kProviderName = "tarselcamsim";
inline constexpr const char* kVideoSourceFactory = "tarselcamsimsrc";
inline constexpr const char* kMicrophoneFactory = "tarselcamsimmic";
// USB ids both devices report (those of the camera's USB_CAM.INI), lower-case hex as udev has them.
inline constexpr const char* kUsbVendorId = "7a53";
inline constexpr const char* kUsbProductId = "0c41";

// What the video device offers. kRaw: I420, BGR and YUY2; kMjpegOnly: YUY2 and MJPEG, as most
// webcams (YUY2 at 640x480 only up to 15 fps, at 1280x720 up to 10). Both at 640x480, 352x288,
// 320x240, 160x120 and 1280x720 (listed in that order: the first is the device's own), 5 to 30 fps.
// kUvc: what the kernel's video class driver lists for a camera that declares discrete frame
// intervals (the lab's camera): YUY2 and MJPEG at 640x480 and 320x240, each at exactly 30 and 15
// fps, a list of rates rather than a range.
enum class VideoMode { kRaw, kMjpegOnly, kUvc };
// kMoving: colour bars with a moving ball, a quiet tone. kFlashAndBeep: in addition, a white frame
// at each whole second of running time and a 100 ms beep starting at the same running time.
enum class Pattern { kMoving, kFlashAndBeep };

// The mode and pattern devices and elements made from now on get. The start values come from the
// environment: TARSEL_CAMSIM_MODE=mjpeg or uvc, TARSEL_CAMSIM_PATTERN=flash. Elements also have the
// properties "mode" ("raw", "mjpeg" or "uvc") and "pattern" ("moving" or "flash").
void SetVideoMode(VideoMode mode);
VideoMode CurrentVideoMode();
void SetPattern(Pattern pattern);
Pattern CurrentPattern();

// Clock faults real devices have. kMicrophoneFast and kMicrophoneSlow: the microphone's sample
// clock runs 0.1 % fast or slow, so it delivers 1.001 (0.999) times the nominal number of samples
// per second of the pipeline clock, each buffer stamped with the running time its first sample was
// captured at. kCameraSlow: the camera negotiates its rate (30 fps) but delivers frames 0.1 % slower
// (29.97 fps at a claimed 30), each stamped with its capture time. The flash and the beep still
// happen at whole seconds of running time: the faulty device samples them on its own clock.
// kMicrophoneGap: 3 s after it starts, the microphone loses 150 ms of sound (a stalled bus: those
// samples are never delivered) and goes on with what it hears from then on.
enum class ClockFault { kNone, kMicrophoneFast, kMicrophoneSlow, kCameraSlow, kMicrophoneGap };

// The clock fault of elements made from now on. The start value comes from the environment:
// TARSEL_CAMSIM_CLOCK=mic-fast, mic-slow, camera-slow or mic-gap. Elements also have the property
// "clock-fault" with those names ("none" for none).
void SetClockFault(ClockFault fault);
ClockFault CurrentClockFault();
// The names of the faults as the environment and the property spell them; a name not known is none.
const char* ClockFaultName(ClockFault fault);
ClockFault ClockFaultFromName(const char* name);

// How the microphone stamps its buffers. kCaptureTime: with the running time its first sample was
// captured at, as a sound card source that reads the kernel's capture times. kSampleCount: with the
// samples it has delivered since its first buffer (which carries its capture time), as a sound
// server's source or a sound card source slaved to the pipeline clock does: the stamps then follow
// the device's clock, and samples it never delivered leave no gap in them. The start value comes
// from the environment: TARSEL_CAMSIM_MIC_STAMPS=count. Elements also have the property "stamps"
// ("capture" or "count").
enum class MicrophoneStamps { kCaptureTime, kSampleCount };
void SetMicrophoneStamps(MicrophoneStamps stamps);
MicrophoneStamps CurrentMicrophoneStamps();

// How the microphone is found. kMonitored: by the camera's provider, which posts device-added and
// device-removed for it (as the PulseAudio and PipeWire providers do). kProbedOnly: by a second
// provider that cannot monitor, as ALSA's own: once started it keeps the list it found at its start,
// and only a probe of it (gst_device_provider_get_devices while stopped, or its class's probe) tells
// what is attached now. The start value comes from the environment: TARSEL_CAMSIM_MICROPHONE=probed.
// Applies to providers started (and probes made) from now on.
enum class MicrophoneProvider { kMonitored, kProbedOnly };
void SetMicrophoneProvider(MicrophoneProvider provider);
MicrophoneProvider CurrentMicrophoneProvider();
// The registry name of the provider that only probes.
inline constexpr const char* kProbedProviderName = "tarselcamsimprobed";

// Initialises GStreamer if needed and registers both providers and both element factories with the
// registry (once per process; later calls do nothing). True when they are available.
bool Register();

// Attaches or detaches the simulated camera. Every started provider posts device-added or
// device-removed for both devices; a plug while plugged (or an unplug while unplugged) posts nothing.
// Unplugging makes every element of the camera fail like a vanished device.
void PlugCamera();
void UnplugCamera();
bool IsPlugged();

// Pulls the camera's microphone alone (device-removed for it, its elements fail) or puts it back
// (device-added while the camera is plugged). The microphone starts plugged.
void PlugMicrophone();
void UnplugMicrophone();
bool IsMicrophonePlugged();

// The next `starts` video elements that start streaming deliver their first frame only `delayMs`
// after they start (negative: never), as a slow or broken camera does. Zero starts cancels.
void DelayFirstFrames(int delayMs, int starts = 1);
// The next `starts` video elements that are started refuse to: their start fails with a resource
// error, so the pipeline's change to PLAYING fails, as with a camera another program holds. Zero
// starts cancels.
void RefuseStarts(int starts);
// While stalled, every streaming video element delivers no frame and reports nothing, as a camera
// whose stream stops without an error.
void StallFrames(bool stalled);

// Lets an outside process plug the camera: while a started provider runs it looks at `path` every
// 200 ms, and the camera counts as plugged exactly while that file exists; the microphone counts as
// pulled while the file holds the word "no-microphone". An empty path turns the watch off. The
// plugin takes the path from the environment variable TARSEL_CAMSIM_CONTROL.
void SetControlFile(const char* path);

}  // namespace tarsel::camsim
