/*
 * Turns what a video device reports about itself into one DeviceFormats list, which SupportsFormat
 * then searches. The list comes either from V4L2 enumeration ioctls, nested as formats, then
 * sizes, then rates, or from the structures of GStreamer caps. Both paths pass their rates through
 * MakeFrameRate, so stored fractions are in lowest terms and can be compared term by term. No
 * state is kept between calls: the caller owns the list it gets back.
 */
#include "capture/devices/device_formats.h"

#include <linux/videodev2.h>

#include <array>
#include <numeric>

#include "platform/gst/gst_ptr.h"
#include "capture/devices/v4l2_io.h"

namespace tarsel {
namespace {

// A broken driver that never ends a list must not hang us.
constexpr uint32_t kMaxEntries = 512;

// V4L2 gives the time between frames, so the terms swap places: an interval of 1/30 second becomes
// the rate 30/1.
FrameRate RateOfInterval(const v4l2_fract& interval) { return MakeFrameRate(interval.denominator, interval.numerator); }

// Discrete intervals come one per index until the ioctl fails. Any other type describes the whole
// range in a single entry, so the loop ends after it. Intervals with a zero term are left out,
// since they have no usable rate.
FrameRates EnumerateRates(V4l2Io& device, uint32_t fourcc, uint32_t width, uint32_t height) {
  FrameRates rates;
  for (uint32_t index = 0; index < kMaxEntries; ++index) {
    v4l2_frmivalenum e{};
    e.index = index;
    e.pixel_format = fourcc;
    e.width = width;
    e.height = height;
    if (device.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      if (e.discrete.numerator && e.discrete.denominator) rates.list.push_back(RateOfInterval(e.discrete));
      continue;
    }
    // The shortest interval is the highest rate.
    if (e.stepwise.min.numerator && e.stepwise.min.denominator && e.stepwise.max.numerator &&
        e.stepwise.max.denominator) {
      rates.max = RateOfInterval(e.stepwise.min);
      rates.min = RateOfInterval(e.stepwise.max);
    }
    break;
  }
  return rates;
}

// Compares by cross-multiplying in 64 bits, which neither rounds nor overflows for 32-bit terms:
// 30000/1001 is at most 30/1 because 30000 * 1 <= 30 * 1001 = 30030. Both ends of the range count
// as inside.
bool RateWithin(const FrameRate& r, const FrameRate& lo, const FrameRate& hi) {
  const auto le = [](const FrameRate& a, const FrameRate& b) {
    return uint64_t{a.numerator} * b.denominator <= uint64_t{b.numerator} * a.denominator;
  };
  return le(lo, r) && le(r, hi);
}

// The choices of a caps size field: an int, an int range or a list of them.
std::vector<std::array<int, 3>> IntChoices(const GValue* v) {
  std::vector<std::array<int, 3>> out;  // {min, max, step} each
  if (!v) return out;
  if (G_VALUE_HOLDS_INT(v)) {
    const int x = g_value_get_int(v);
    out.push_back({x, x, 1});
  } else if (GST_VALUE_HOLDS_INT_RANGE(v)) {
    out.push_back({gst_value_get_int_range_min(v), gst_value_get_int_range_max(v),
                   std::max(1, gst_value_get_int_range_step(v))});
  } else if (GST_VALUE_HOLDS_LIST(v)) {
    // List members may be ranges themselves, hence the recursion: the list {640, [800, 1920]}
    // gives {640, 640, 1} and {800, 1920, 1}.
    for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
      const auto sub = IntChoices(gst_value_list_get_value(v, i));
      out.insert(out.end(), sub.begin(), sub.end());
    }
  }
  return out;
}

// A fraction that is zero or negative comes back as 0/1, and AddRates tests the numerator to leave
// such an entry out of the list.
FrameRate RateOfValue(const GValue* v) {
  const int n = gst_value_get_fraction_numerator(v), d = gst_value_get_fraction_denominator(v);
  return n > 0 && d > 0 ? MakeFrameRate(uint64_t(n), uint64_t(d)) : FrameRate{};
}

// Called again for each member of a list, adding to the same `rates`. A range keeps a lower end of
// 0/1, which still works as a bound; a second range in the same list replaces the first.
void AddRates(const GValue* v, FrameRates& rates) {
  if (!v) return;
  if (GST_VALUE_HOLDS_FRACTION(v)) {
    const FrameRate r = RateOfValue(v);
    if (r.numerator) rates.list.push_back(r);
  } else if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
    rates.min = RateOfValue(gst_value_get_fraction_range_min(v));
    rates.max = RateOfValue(gst_value_get_fraction_range_max(v));
  } else if (GST_VALUE_HOLDS_LIST(v)) {
    for (guint i = 0; i < gst_value_list_get_size(v); ++i) AddRates(gst_value_list_get_value(v, i), rates);
  }
}

// An empty result makes FormatsFromCaps skip the structure. That covers other media types and also
// raw video whose format field is absent.
std::vector<QString> FormatNames(const GstStructure* s) {
  if (gst_structure_has_name(s, "image/jpeg")) return {QStringLiteral("MJPG")};
  if (!gst_structure_has_name(s, "video/x-raw")) return {};
  const GValue* v = gst_structure_get_value(s, "format");
  std::vector<QString> names;
  if (v && G_VALUE_HOLDS_STRING(v)) {
    names.push_back(QString::fromUtf8(g_value_get_string(v)));
  } else if (v && GST_VALUE_HOLDS_LIST(v)) {
    for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
      const GValue* item = gst_value_list_get_value(v, i);
      if (G_VALUE_HOLDS_STRING(item)) names.push_back(QString::fromUtf8(g_value_get_string(item)));
    }
  }
  return names;
}

// The reference points into the vector, so it holds only until the next call that appends a
// format. FormatsFromCaps finishes with one name before it asks for the next.
PixelFormat& FormatNamed(DeviceFormats& formats, const QString& name) {
  for (PixelFormat& f : formats)
    if (f.name == name) return f;
  formats.push_back(PixelFormat{name, 0, QString(), {}});
  return formats.back();
}

}  // namespace

FrameRate MakeFrameRate(uint64_t numerator, uint64_t denominator) {
  if (denominator == 0) return FrameRate{0, 1};
  const uint64_t g = std::gcd(numerator, denominator);
  uint64_t n = numerator / std::max<uint64_t>(g, 1), d = denominator / std::max<uint64_t>(g, 1);
  // Halving both terms keeps their ratio roughly. The denominator can reach 0 this way: 2^33/3
  // becomes 2^32/1 and then 2^31/0, which the return below turns into 0/1.
  while (n > UINT32_MAX || d > UINT32_MAX) {  // keep the value roughly when the terms do not fit
    n >>= 1;
    d >>= 1;
  }
  return d ? FrameRate{uint32_t(n), uint32_t(d)} : FrameRate{0, 1};
}

bool FrameSizes::Contains(uint32_t width, uint32_t height) const {
  // The bounds come first so that the unsigned subtractions below cannot wrap. With widths 160 to
  // 1920 in steps of 16, 176 passes (16 % 16 = 0) and 170 does not (10 % 16 = 10).
  if (width < minWidth || width > maxWidth || height < minHeight || height > maxHeight) return false;
  return (width - minWidth) % std::max<uint32_t>(stepWidth, 1) == 0 &&
         (height - minHeight) % std::max<uint32_t>(stepHeight, 1) == 0;
}

QString FormatNameOfFourcc(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUV420: return QStringLiteral("I420");
    case V4L2_PIX_FMT_YVU420: return QStringLiteral("YV12");
    case V4L2_PIX_FMT_YUYV: return QStringLiteral("YUY2");
    case V4L2_PIX_FMT_UYVY: return QStringLiteral("UYVY");
    case V4L2_PIX_FMT_NV12: return QStringLiteral("NV12");
    case V4L2_PIX_FMT_BGR24: return QStringLiteral("BGR");
    case V4L2_PIX_FMT_RGB24: return QStringLiteral("RGB");
    case V4L2_PIX_FMT_GREY: return QStringLiteral("GRAY8");
    // Both JPEG codes share one name, so a V4L2 list can hold two entries called MJPG;
    // SupportsFormat looks through both.
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return QStringLiteral("MJPG");
    default: break;
  }
  QString s;
  // The first character sits in the lowest byte, so 0x34363248 reads as "H264". Trimming drops the
  // spaces that pad shorter codes.
  for (int i = 0; i < 4; ++i) s += QChar::fromLatin1(char((fourcc >> (8 * i)) & 0xFF));
  return s.trimmed();
}

DeviceFormats EnumerateV4l2Formats(V4l2Io& device) {
  DeviceFormats formats;
  for (uint32_t index = 0; index < kMaxEntries; ++index) {
    v4l2_fmtdesc desc{};
    desc.index = index;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device.Ioctl(VIDIOC_ENUM_FMT, &desc) != 0) break;
    PixelFormat f;
    f.fourcc = desc.pixelformat;
    f.name = FormatNameOfFourcc(desc.pixelformat);
    f.description = QString::fromUtf8(reinterpret_cast<const char*>(desc.description),
                                      int(qstrnlen(reinterpret_cast<const char*>(desc.description),
                                                   sizeof desc.description)));
    for (uint32_t s = 0; s < kMaxEntries; ++s) {
      v4l2_frmsizeenum size{};
      size.index = s;
      size.pixel_format = desc.pixelformat;
      if (device.Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      FrameSizes sizes;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.minWidth = sizes.maxWidth = size.discrete.width;
        sizes.minHeight = sizes.maxHeight = size.discrete.height;
      } else {
        // Only the stepwise type uses the driver's steps; a continuous range gets step 1, so every
        // size within it matches.
        const bool stepwise = size.type == V4L2_FRMSIZE_TYPE_STEPWISE;
        sizes.minWidth = size.stepwise.min_width;
        sizes.maxWidth = size.stepwise.max_width;
        sizes.stepWidth = stepwise ? std::max<uint32_t>(size.stepwise.step_width, 1) : 1;
        sizes.minHeight = size.stepwise.min_height;
        sizes.maxHeight = size.stepwise.max_height;
        sizes.stepHeight = stepwise ? std::max<uint32_t>(size.stepwise.step_height, 1) : 1;
      }
      // A reversed range ends this format's size list, but the format itself is still added with
      // the sizes read so far.
      if (sizes.minWidth > sizes.maxWidth || sizes.minHeight > sizes.maxHeight) break;
      // The interval query takes one exact size, so a range is asked about at its largest.
      sizes.rates = EnumerateRates(device, desc.pixelformat, sizes.maxWidth, sizes.maxHeight);
      f.sizes.push_back(std::move(sizes));
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;  // a range is the only entry
    }
    formats.push_back(std::move(f));
  }
  return formats;
}

// Structures that name the same format are merged into one entry, each adding its own sizes and
// rates. Every width choice is paired with every height choice: two widths and three heights give
// six FrameSizes. A structure without a width or height adds the format name but no size.
DeviceFormats FormatsFromCaps(const GstCaps* caps) {
  DeviceFormats formats;
  if (!caps || gst_caps_is_any(caps)) return formats;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    const std::vector<QString> names = FormatNames(s);
    if (names.empty()) continue;
    FrameRates rates;
    AddRates(gst_structure_get_value(s, "framerate"), rates);
    const auto widths = IntChoices(gst_structure_get_value(s, "width"));
    const auto heights = IntChoices(gst_structure_get_value(s, "height"));
    for (const QString& name : names) {
      PixelFormat& f = FormatNamed(formats, name);
      for (const auto& w : widths) {
        for (const auto& h : heights) {
          // Sizes must be positive before the casts to unsigned below.
          if (w[0] < 1 || h[0] < 1 || w[0] > w[1] || h[0] > h[1]) continue;
          FrameSizes sizes{uint32_t(w[0]), uint32_t(w[1]), uint32_t(w[2]),
                           uint32_t(h[0]), uint32_t(h[1]), uint32_t(h[2]), rates};
          f.sizes.push_back(std::move(sizes));
        }
      }
    }
  }
  return formats;
}

DeviceFormats FormatsOfDevice(GstDevice* device) {
  if (!device) return {};
  GstCapsPtr caps(gst_device_get_caps(device));
  return FormatsFromCaps(caps.get());
}

// An entry that fails on size or rate does not end the search, because the same format and size
// can appear again with other rates.
bool SupportsFormat(const DeviceFormats& formats, const QString& format, uint32_t width, uint32_t height,
                    std::optional<FrameRate> rate) {
  for (const PixelFormat& f : formats) {
    if (f.name.compare(format, Qt::CaseInsensitive) != 0) continue;
    for (const FrameSizes& s : f.sizes) {
      if (!s.Contains(width, height)) continue;
      if (!rate || s.rates.unknown()) return true;
      // Reduced first because the list comparison is exact: a request for 60/2 becomes 30/1 and
      // then equals a listed 30/1.
      const FrameRate r = MakeFrameRate(rate->numerator, rate->denominator);
      for (const FrameRate& listed : s.rates.list)
        if (listed == r) return true;
      if (s.rates.min && s.rates.max && RateWithin(r, *s.rates.min, *s.rates.max)) return true;
    }
  }
  return false;
}

}  // namespace tarsel
