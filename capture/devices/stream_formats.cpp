/*
 * Picks a default stream format for a capture device, checks a requested one, and turns a format
 * into caps for the source. Each of these reads the device's caps anew and compares them with the
 * wanted size, colour space and rate. A null device is treated as one whose caps are unknown, so
 * it gets defaults and is not refused.
 */
#include "capture/devices/stream_formats.h"

#include "capture/devices/device_formats.h"

namespace tarsel {

const QStringList& KnownColourSpaces() {
  static const QStringList spaces{QStringLiteral("I420"), QStringLiteral("BGR"), QStringLiteral("YUY2")};
  return spaces;
}

GstCapsPtr DeviceCaps(GstDevice* video) { return GstCapsPtr(video ? gst_device_get_caps(video) : nullptr); }

// Takes the first structure the device lists and moves it to the nearest offer to 640x480 at 30
// frames per second; a width range of 800 to 1920 gives 800. Anything that cannot be read keeps
// its starting value, including I420 for JPEG or an unlisted raw format.
StreamFormat DefaultFormat(GstDevice* video) {
  StreamFormat f{QStringLiteral("I420"), 640, 480, 0.0};
  GstCapsPtr caps = DeviceCaps(video);
  if (!caps || gst_caps_is_empty(caps.get()) || gst_caps_is_any(caps.get())) return f;
  GstCapsPtr first(gst_caps_copy_nth(caps.get(), 0));
  GstStructure* s = gst_caps_get_structure(first.get(), 0);
  gst_structure_fixate_field_nearest_int(s, "width", 640);
  gst_structure_fixate_field_nearest_int(s, "height", 480);
  gst_structure_fixate_field_nearest_fraction(s, "framerate", 30, 1);
  // gst_caps_fixate takes over the reference it is given, so an extra one is passed and `first`
  // keeps its own.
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

// Only the size is compared with the device. The colour space must be a known one but need not be
// offered, and the frame rate is not looked at.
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

GstCapsPtr SourceCaps(GstDevice* video, const StreamFormat& f, double rate, bool& rateInCaps) {
  GstCapsPtr device = DeviceCaps(video);
  int rn = 0, rd = 1;
  if (rate > 0) gst_util_double_to_fraction(rate, &rn, &rd);
  const QByteArray fmt = f.colourSpace.toLatin1();
  // Ordered from the closest match to the loosest: the asked-for raw format, any raw format, then
  // JPEG, first with the rate and then without it. The rate is given up only after all three media
  // choices have failed with it.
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
    // Settles the rate before the general fixation can pick one. If 25 was asked for and the
    // device offers 15 and 30, the tries with a rate fail and this chooses 30.
    if (gst_structure_has_field(fs, "framerate"))
      gst_structure_fixate_field_nearest_fraction(fs, "framerate", rate > 0 ? rn : 30, rate > 0 ? rd : 1);
    // Tells the caller whether the asked-for rate is in the caps; with no rate asked for, there is
    // nothing left to meet.
    rateInCaps = t.withRate || rate <= 0;
    return GstCapsPtr(gst_caps_fixate(gst_caps_ref(first.get())));
  }
  // Nothing the device lists fits, so the caps carry just the requested size, with no format or
  // rate.
  rateInCaps = false;
  return GstCapsPtr(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, f.width, "height", G_TYPE_INT,
                                        f.height, nullptr));
}

}  // namespace tarsel
