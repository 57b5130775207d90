#pragma once
// The formats the engine asks a video device for: its own default, whether a wanted one can be had,
// and the caps the source is given for it.

#include <QStringList>

#include <gst/gst.h>

#include "capture/logic/stream_format.h"
#include "platform/gst/gst_ptr.h"

namespace tarsel {

// The colour spaces a recording holds ("I420", "BGR", "YUY2").
const QStringList& KnownColourSpaces();

// The caps the device offers (null for no device).
GstCapsPtr DeviceCaps(GstDevice* video);

// The device's own format: its first offered structure, fixed near 640x480 at 30 fps; a colour
// space the recording cannot hold becomes I420.
StreamFormat DefaultFormat(GstDevice* video);

// A format the device can give us: a colour space the recording holds and a size the device
// offers in some form (we convert colours and decode motion JPEG, but never scale).
bool FormatAcceptable(GstDevice* video, const StreamFormat& f);

// The caps asked of the source: the wanted format itself when the device offers it, otherwise any
// raw format or motion JPEG of that size; with the rate when the device offers it (`rateInCaps`).
GstCapsPtr SourceCaps(GstDevice* video, const StreamFormat& f, double rate, bool& rateInCaps);

}  // namespace tarsel
