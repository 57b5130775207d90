/*
 * Checks the camera format model from both of its sources, a driver's V4L2 lists played by a fake
 * device and GStreamer caps, and then the matching of requested formats against it. The V4L2 tests
 * take a fresh device from Camera(), turn it into a list with EnumerateV4l2Formats and put
 * questions to SupportsFormat. As Camera() returns a new device by value, a test can unplug it or
 * strip its intervals without touching the others.
 */
#include <gtest/gtest.h>

#include "capture/devices/device_formats.h"
#include "platform/gst/gst_ptr.h"
#include "capture/tests/fake_v4l2.h"

namespace tarsel {
namespace {

using test::FakeFormat;
using test::FakeV4l2;

// The type says which member of the kernel struct's union is valid, so it is set together with the
// size.
v4l2_frmsizeenum Discrete(uint32_t w, uint32_t h) {
  v4l2_frmsizeenum s{};
  s.type = V4L2_FRMSIZE_TYPE_DISCRETE;
  s.discrete = {w, h};
  return s;
}
// V4L2 counts seconds per frame, not frames per second: Interval(1, 30) stands for 30 fps.
v4l2_frmivalenum Interval(uint32_t num, uint32_t den) {
  v4l2_frmivalenum e{};
  e.type = V4L2_FRMIVAL_TYPE_DISCRETE;
  e.discrete = {num, den};
  return e;
}

// A camera with a raw format in two sizes at listed rates and MJPEG in a stepwise size range at a
// stepwise range of rates.
FakeV4l2 Camera() {
  FakeV4l2 dev;
  // 2/30 is left unreduced so that the expected 15/1 proves the reduction.
  FakeFormat yuyv{V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {Discrete(640, 480), Discrete(320, 240)},
                  {Interval(1, 30), Interval(1001, 30000), Interval(2, 30)}};
  v4l2_frmsizeenum range{};
  range.type = V4L2_FRMSIZE_TYPE_STEPWISE;
  // In the kernel's order of minimum, maximum and step: widths 160 to 1280 by 16, then heights 120
  // to 960 by 8.
  range.stepwise = {160, 1280, 16, 120, 960, 8};
  v4l2_frmivalenum rates{};
  rates.type = V4L2_FRMIVAL_TYPE_STEPWISE;
  // Minimum, maximum and step are intervals, so the minimum of 1/30 s is the fastest rate and the
  // maximum of 1/5 s the slowest.
  rates.stepwise = {{1, 30}, {1, 5}, {1, 30}};
  FakeFormat mjpg{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {range}, {rates}};
  dev.formats = {yuyv, mjpg};
  return dev;
}

TEST(DeviceFormats, DriverListsGiveFormatsSizesAndRatesFromIntervals) {
  FakeV4l2 dev = Camera();
  const DeviceFormats formats = EnumerateV4l2Formats(dev);
  ASSERT_EQ(formats.size(), 2u);

  const PixelFormat& raw = formats[0];
  EXPECT_EQ(raw.name, "YUY2");
  EXPECT_EQ(raw.fourcc, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(raw.description, "YUYV 4:2:2");
  ASSERT_EQ(raw.sizes.size(), 2u);
  EXPECT_TRUE(raw.sizes[0].discrete());
  EXPECT_EQ(raw.sizes[1].maxWidth, 320u);
  EXPECT_EQ(raw.sizes[1].maxHeight, 240u);
  // An interval of n/d seconds is d/n frames per second, reduced.
  const std::vector<FrameRate> expectedRates{{30, 1}, {30000, 1001}, {15, 1}};
  EXPECT_EQ(raw.sizes[0].rates.list, expectedRates);
  EXPECT_NEAR(raw.sizes[0].rates.list[1].fps(), 29.97, 0.01);

  const PixelFormat& jpeg = formats[1];
  EXPECT_EQ(jpeg.name, "MJPG");
  ASSERT_EQ(jpeg.sizes.size(), 1u);
  const FrameSizes& r = jpeg.sizes[0];
  EXPECT_FALSE(r.discrete());
  EXPECT_EQ(std::tie(r.minWidth, r.maxWidth, r.stepWidth, r.minHeight, r.maxHeight, r.stepHeight),
            std::make_tuple(160u, 1280u, 16u, 120u, 960u, 8u));
  // The shortest interval is the highest rate.
  ASSERT_TRUE(r.rates.min && r.rates.max);
  EXPECT_EQ(*r.rates.min, (FrameRate{5, 1}));
  EXPECT_EQ(*r.rates.max, (FrameRate{30, 1}));
  // Rates were asked for each listed size, and for the largest size of the range.
  const std::vector<std::pair<uint32_t, uint32_t>> asked{{640, 480}, {320, 240}, {1280, 960}};
  EXPECT_EQ(dev.intervalQueries, asked);
}

TEST(DeviceFormats, RequestedFormatsAreCheckedAgainstTheList) {
  FakeV4l2 dev = Camera();
  const DeviceFormats formats = EnumerateV4l2Formats(dev);
  struct Case {
    const char* format;
    uint32_t w, h;
    // Without a value only the format and size are checked.
    std::optional<FrameRate> rate;
    bool supported;
  };
  // On the steps means counted from the minimum: 176 is 160 + 16 and 128 is 120 + 8, while 170 is
  // 10 past 160. The rate is held to its range only: 12 fps is 2.5/30 s, between two interval
  // steps, and still passes. 640x240 mixes two listed sizes, so width and height must match as a
  // pair.
  const Case cases[] = {
      {"YUY2", 640, 480, FrameRate{30, 1}, true},
      {"yuy2", 320, 240, std::nullopt, true},
      {"YUY2", 640, 480, FrameRate{60000, 2002}, true},  // 29.97 written unreduced
      {"YUY2", 640, 480, FrameRate{25, 1}, false},
      {"YUY2", 800, 600, std::nullopt, false},
      {"YUY2", 640, 240, std::nullopt, false},
      {"MJPG", 176, 128, FrameRate{12, 1}, true},   // on the steps, inside the rate range
      {"MJPG", 1280, 960, FrameRate{30, 1}, true},
      {"MJPG", 170, 120, std::nullopt, false},      // off the width step
      {"MJPG", 1296, 960, std::nullopt, false},     // beyond the range
      {"MJPG", 640, 480, FrameRate{4, 1}, false},   // below the slowest rate
      {"MJPG", 640, 480, FrameRate{31, 1}, false},
      {"I420", 640, 480, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.w << "x" << c.h);
    EXPECT_EQ(SupportsFormat(formats, c.format, c.w, c.h, c.rate), c.supported);
  }
}

TEST(DeviceFormats, AGoneOrSilentDeviceGivesAnEmptyListAndFourccNamesFallBackToTheCode) {
  FakeV4l2 gone = Camera();
  gone.gone = true;
  EXPECT_TRUE(EnumerateV4l2Formats(gone).empty());

  FakeV4l2 noIntervals = Camera();
  // Only the YUYV format loses its rates; 7 fps was not among them, so its acceptance below comes
  // from the rates being unknown.
  noIntervals.formats[0].intervals.clear();
  const DeviceFormats formats = EnumerateV4l2Formats(noIntervals);
  ASSERT_FALSE(formats.empty());
  EXPECT_TRUE(formats[0].sizes[0].rates.unknown());
  EXPECT_TRUE(SupportsFormat(formats, "YUY2", 640, 480, FrameRate{7, 1}));  // nothing to check against

  EXPECT_EQ(FormatNameOfFourcc(V4L2_PIX_FMT_YUV420), "I420");
  EXPECT_EQ(FormatNameOfFourcc(V4L2_PIX_FMT_BGR24), "BGR");
  // The code is padded to four characters with a space, which the name must not keep.
  EXPECT_EQ(FormatNameOfFourcc(v4l2_fourcc('Z', '1', '6', ' ')), "Z16");
}

TEST(DeviceFormats, CapsGiveTheSameModel) {
  // GStreamer must be initialised before caps are parsed; repeating the call is harmless.
  gst_init(nullptr, nullptr);
  GstCapsPtr caps(gst_caps_from_string(
      "video/x-raw, format=(string){ I420, YUY2 }, width=(int)640, height=(int)480, "
      "framerate=(fraction){ 30/1, 15/1 }; "
      "video/x-raw, format=(string)I420, width=(int)[ 16, 1920, 8 ], height=(int)[ 16, 1080 ], "
      "framerate=(fraction)[ 1/1, 60/1 ]; "
      "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)30000/1001; "
      "audio/x-raw, rate=(int)48000"));
  ASSERT_TRUE(caps);
  const DeviceFormats formats = FormatsFromCaps(caps.get());
  // I420 appears in two structures but counts once, and the audio structure adds nothing.
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[0].name, "I420");
  EXPECT_EQ(formats[1].name, "YUY2");
  EXPECT_EQ(formats[2].name, "MJPG");
  ASSERT_EQ(formats[0].sizes.size(), 2u);  // both structures' I420 sizes merged
  EXPECT_EQ(formats[0].sizes[1].stepWidth, 8u);
  EXPECT_EQ(formats[1].sizes[0].rates.list, (std::vector<FrameRate>{{30, 1}, {15, 1}}));

  // 8 fps fits only the second structure's range, and 1920 is 16 + 238 * 8. YUY2 is refused the
  // same rate below, since that range belongs to I420 alone.
  EXPECT_TRUE(SupportsFormat(formats, "I420", 1920, 1080, FrameRate{8, 1}));
  EXPECT_FALSE(SupportsFormat(formats, "I420", 1921, 1080));
  EXPECT_FALSE(SupportsFormat(formats, "YUY2", 640, 480, FrameRate{8, 1}));
  EXPECT_TRUE(SupportsFormat(formats, "MJPG", 1280, 720, FrameRate{30000, 1001}));
  // Rates are compared exactly: 30/1 is not 30000/1001, however close.
  EXPECT_FALSE(SupportsFormat(formats, "MJPG", 1280, 720, FrameRate{30, 1}));

  // ANY caps hold no structures, so there is nothing to list.
  GstCapsPtr any(gst_caps_new_any());
  EXPECT_TRUE(FormatsFromCaps(any.get()).empty());
  EXPECT_TRUE(FormatsFromCaps(nullptr).empty());
}

}  // namespace
}  // namespace tarsel
