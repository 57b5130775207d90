// The key-frame search and the frame grab on generated clips.

#include <cstring>

#include "framepick/tests/framepick_fixture.h"

namespace framepick_test {
namespace {

using tarsel::test::ClipCodec;
using tarsel::test::ClipSpec;

ClipSpec Spec(ClipCodec codec, int frames, double leader, bool allFlat = false) {
  ClipSpec s;
  s.codec = codec;
  s.frames = frames;
  s.leaderSeconds = leader;
  s.allFlat = allFlat;
  return s;
}

struct KeyFrameCase {
  const char* name;  // the extension chooses the container
  ClipSpec spec;
  int maxSteps;
  int expectedFrame;
};

class KeyFrameTest : public ClipTest, public ::testing::WithParamInterface<KeyFrameCase> {};

// Clips at 10 frames per second: the search steps 10 frames at a time.
const KeyFrameCase kKeyFrameCases[] = {
    // Detail at 1 s and at 0.5 s, none at 0.25 s: the half-second frame.
    {"half_second_leader.avi", Spec(ClipCodec::Mjpeg, 40, 0.5), 10, 5},
    {"half_second_leader_mpeg4.avi", Spec(ClipCodec::Mpeg4, 40, 0.5), 10, 5},
    {"half_second_leader.mp4", Spec(ClipCodec::Mpeg4, 40, 0.5), 10, 5},
    {"HALF_SECOND_LEADER.AVI", Spec(ClipCodec::Mjpeg, 40, 0.5), 10, 5},
    // Detail at 2 s but not half a second earlier: the frame at 2 s.
    {"two_second_leader.avi", Spec(ClipCodec::Mjpeg, 40, 2.0), 10, 20},
    // Detail at 2 s, 1.5 s and 1.25 s: three quarters of a second back.
    {"leader_1_3.avi", Spec(ClipCodec::Mpeg4, 40, 1.3), 10, 13},
    // The very first frame has detail: no look back.
    {"no_leader.avi", Spec(ClipCodec::Mjpeg, 20, 0.0), 10, 0},
    // 13 flat seconds: positions 0 to 11 s are tried, the 12th step is not taken.
    {"black_13s.avi", Spec(ClipCodec::Mjpeg, 130, 0.0, true), 10, 110},
    // Flat to the end of a 5 s clip: the last position before the frame count.
    {"black_5s.avi", Spec(ClipCodec::Mpeg4, 50, 0.0, true), 10, 40},
    // Fewer steps allowed: stops after steps exceed the maximum.
    {"black_max2.avi", Spec(ClipCodec::Mjpeg, 100, 0.0, true), 2, 30},
};

TEST_P(KeyFrameTest, FindsTheFirstDetailedFrame) {
  const KeyFrameCase& c = GetParam();
  const std::string path = Clip(c.name, c.spec);
  VideoStreamInfo video{};
  AudioStreamInfo audio{};
  int frame = -7;
  DibPtr dib(Framepick_GetVideoKeyFrame(path.c_str(), &video, &audio, &frame, 30, c.maxSteps));
  ASSERT_TRUE(dib);
  EXPECT_EQ(frame, c.expectedFrame);
  const Picture picture(dib.get());
  ASSERT_EQ(picture.width(), c.spec.width);
  ASSERT_EQ(picture.height(), c.spec.height);
  EXPECT_EQ(picture.bitsPerPixel(), 24);
  const bool flat = c.spec.allFlat || c.expectedFrame < tarsel::test::FirstPatternFrame(c.spec);
  EXPECT_EQ(picture.HasDetail(), !flat);
  const Match match = BestMatchingFrame(picture, c.spec);
  EXPECT_LT(match.error, kMatchTolerance);
  if (!flat) {
    EXPECT_EQ(match.frame, c.expectedFrame);
  }
  EXPECT_EQ(video.valid, 1);
  EXPECT_EQ(video.frameCount, c.spec.frames);
}

INSTANTIATE_TEST_SUITE_P(Clips, KeyFrameTest, ::testing::ValuesIn(kKeyFrameCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(KeyFrameTest, FlatColouredLeaderCountsAsFlat) {
  ClipSpec s = Spec(ClipCodec::Mjpeg, 30, 0.5);
  s.leaderRgb = {200, 120, 40};
  int frame = -1;
  DibPtr dib(Framepick_GetVideoKeyFrame(Clip("grey.avi", s).c_str(), nullptr, nullptr, &frame, 30, 10));
  ASSERT_TRUE(dib);
  EXPECT_EQ(frame, 5);
  // A high threshold makes the pattern count as flat too: the search runs to the frame count.
  dib.reset(Framepick_GetVideoKeyFrame(PathOf("grey.avi").c_str(), nullptr, nullptr, &frame, 200, 10));
  ASSERT_TRUE(dib);
  EXPECT_EQ(frame, 20);
}

struct AsfCase {
  const char* name;
  ClipSpec spec;
  bool withVideoRecord;
  int expectedFrame;  // the frame the picture must show; -1: a flat picture
};

class AsfKeyFrameTest : public ClipTest, public ::testing::WithParamInterface<AsfCase> {};

const AsfCase kAsfCases[] = {
    {"half_second.asf", Spec(ClipCodec::Wmv2, 40, 0.5), true, 5},
    {"two_seconds.asf", Spec(ClipCodec::Wmv2, 40, 2.0), true, 20},
    // Between half-second marks the next mark is taken: 1.3 s of leader gives the picture at 1.5 s.
    {"leader_1_3.asf", Spec(ClipCodec::Wmv2, 40, 1.3), true, 15},
    {"no_leader.asf", Spec(ClipCodec::Wmv2, 20, 0.0), true, 0},
    {"UPPER.ASF", Spec(ClipCodec::Mjpeg, 40, 1.0), true, 10},
    // Black to the end: the picture at the last half-second mark, flat.
    {"black.asf", Spec(ClipCodec::Wmv2, 30, 0.0, true), true, -1},
    // Without a video record the length stays unknown and only time 0 is looked at.
    {"no_record.asf", Spec(ClipCodec::Wmv2, 40, 0.5), false, -1},
};

TEST_P(AsfKeyFrameTest, SearchesEveryHalfSecond) {
  const AsfCase& c = GetParam();
  const std::string path = Clip(c.name, c.spec);
  VideoStreamInfo video;
  std::memset(&video, 0xAB, sizeof video);
  int frame = -7;
  DibPtr dib(Framepick_GetVideoKeyFrame(path.c_str(), c.withVideoRecord ? &video : nullptr, nullptr, &frame, 30, 10));
  ASSERT_TRUE(dib);
  EXPECT_EQ(frame, -7) << "the frame-number output is not used for .asf files";
  const Picture picture(dib.get());
  ASSERT_EQ(picture.width(), c.spec.width);
  ASSERT_EQ(picture.height(), c.spec.height);
  const Match match = BestMatchingFrame(picture, c.spec);
  EXPECT_LT(match.error, kMatchTolerance);
  if (c.expectedFrame >= 0) {
    EXPECT_TRUE(picture.HasDetail());
    EXPECT_EQ(match.frame, c.expectedFrame);
  } else {
    EXPECT_FALSE(picture.HasDetail());
  }
  if (c.withVideoRecord) {
    EXPECT_EQ(video.valid, 1);
    EXPECT_EQ(video.width, c.spec.width);
    EXPECT_EQ(video.frameCount, 0);
    EXPECT_NEAR(video.lengthSeconds, c.spec.frames / 10.0, 0.2);
    EXPECT_DOUBLE_EQ(video.frameRate, 10.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, AsfKeyFrameTest, ::testing::ValuesIn(kAsfCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

struct GrabCase {
  const char* name;
  ClipCodec codec;
  int gop;
};

class FrameGrabTest : public ClipTest, public ::testing::WithParamInterface<GrabCase> {};

// Inter-frame codecs with a key frame every 8 frames: most frames must be decoded up to from a key frame.
const GrabCase kGrabCases[] = {
    {"mjpeg.avi", ClipCodec::Mjpeg, 0},
    {"mpeg4.avi", ClipCodec::Mpeg4, 8},
    {"wmv2.asf", ClipCodec::Wmv2, 8},
    {"mpeg4.mp4", ClipCodec::Mpeg4, 8},
};

TEST_P(FrameGrabTest, GivesTheExactFrameNotTheNearestKeyFrame) {
  ClipSpec spec = Spec(GetParam().codec, 30, 0.0);
  spec.gopSize = GetParam().gop;
  const std::string path = Clip(GetParam().name, spec);
  for (int n : {0, 3, 7, 8, 13, 22, 29, 5, 1}) {
    DibPtr dib(Framepick_GetVideoFrame(path.c_str(), n, nullptr, nullptr));
    ASSERT_TRUE(dib) << "frame " << n;
    const Match match = BestMatchingFrame(Picture(dib.get()), spec);
    EXPECT_EQ(match.frame, n);
    EXPECT_LT(match.error, kMatchTolerance) << "frame " << n;
  }
  // Past the end: the last picture. Before the start: nothing.
  DibPtr last(Framepick_GetVideoFrame(path.c_str(), 1000, nullptr, nullptr));
  ASSERT_TRUE(last);
  EXPECT_EQ(BestMatchingFrame(Picture(last.get()), spec).frame, 29);
  EXPECT_FALSE(DibPtr(Framepick_GetVideoFrame(path.c_str(), -1, nullptr, nullptr)));
}

INSTANTIATE_TEST_SUITE_P(Codecs, FrameGrabTest, ::testing::ValuesIn(kGrabCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace framepick_test
