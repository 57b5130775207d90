#pragma once
// The simulated camera's source elements (internal to the simulator): the video source that
// behaves like a capture driver and the microphone. camsim.cpp registers them and tells them when
// their device goes away.

#include <gst/gst.h>

#include <string>

#include "tools/camsim/camsim.h"

namespace tarsel::camsim {

GType VideoSourceType();
GType MicrophoneSourceType();

// Registers both element factories with `plugin` (null: in-process). True when both are available.
bool RegisterElements(GstPlugin* plugin);

// Every existing video source (`video`) and/or microphone (`audio`) element acts as if its device
// vanished: a waiting or later read fails with a resource error, and so does a later start.
void VanishElements(bool video, bool audio);

// Marks one element as made for a device that is not attached.
void VanishElement(GstElement* element);

// The caps the camera offers in the given mode, as a caps string.
std::string VideoCapsString(VideoMode mode);
// The modes as the environment and the "mode" property name them ("raw", "mjpeg", "uvc"); a name
// not known is "raw".
const char* VideoModeName(VideoMode mode);
VideoMode VideoModeFromName(const char* name);
const char* MicrophoneCapsString();

}  // namespace tarsel::camsim
