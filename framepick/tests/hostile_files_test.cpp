// Files a hostile card may hold under a clip's name, and the one time budget of a call.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "framepick/asf_search.h"
#include "framepick/media_file.h"
#include "framepick/tests/framepick_fixture.h"
#include "tests/support/hostile_clips.h"

namespace framepick_test {
namespace {

using tarsel::test::ClipCodec;
using tarsel::test::ClipSpec;

TEST(ContainerForPath, TheExtensionNamesTheReader) {
  const struct {
    const char* path;
    const char* reader;
  } cases[] = {
      {"/a/MOV0001.AVI", "avi"}, {"clip.asf", "asf"},    {"x.WMV", "asf"},      {"x.mp4", "mov"},
      {"x.MOV", "mov"},          {"x.mkv", "matroska"}, {"x.webm", "matroska"}, {"x.mpg", "mpeg"},
      {"x.ts", "mpegts"},        {"x.flv", "flv"},      {"x.ogv", "ogg"},
      // Other names are probed among the plain container readers only.
      {"x.m3u8", ""},            {"x.ffconcat", ""},    {"noextension", ""},   {"/dir.avi/file", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(framepick::ContainerForPath(c.path), c.reader) << c.path;
}

// A playlist dressed as a clip is not followed (the FIFO it names would block the caller for good),
// and a FIFO dressed as a clip is not opened.
class HostileFileTest : public ClipTest {};

TEST_F(HostileFileTest, PlaylistsAndFifosGiveNullWithoutBlocking) {
  const std::string fifo = PathOf("trap.avi");
  ASSERT_TRUE(tarsel::test::MakeFifo(fifo));
  std::vector<std::string> names;
  int n = 0;
  for (const std::string& text : tarsel::test::PlaylistsNaming(fifo)) {
    for (const char* ext : {".AVI", ".ASF", ".mp4", ".m3u8", ".ffconcat"}) {
      const std::string name = "MOV" + std::to_string(++n) + ext;
      WriteBytes(name, text);
      names.push_back(name);
    }
  }
  names.push_back("trap.avi");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = PathOf(name);
    bool anyPicture = false;
    EXPECT_TRUE(tarsel::test::ReturnsWithoutBlockingOn(fifo, [&] {
      VideoStreamInfo video;
      AudioStreamInfo audio;
      anyPicture |= bool(DibPtr(Framepick_GetVideoFrame(path.c_str(), 0, &video, &audio)));
      anyPicture |= bool(DibPtr(Framepick_GetVideoKeyFrame(path.c_str(), &video, &audio, nullptr, 30, 10)));
    }));
    EXPECT_FALSE(anyPicture);
  }
}

// Each reader reads only its own container: an AVI named .asf is not an ASF clip, while a clip
// under a name of no known container is still found among the plain readers.
TEST_F(HostileFileTest, TheNamedReaderOnly) {
  ClipSpec spec;
  const std::string avi = Clip("real.avi", spec);
  std::filesystem::copy_file(avi, PathOf("avi_named.asf"));
  std::filesystem::copy_file(avi, PathOf("avi_named.clip"));
  EXPECT_TRUE(DibPtr(Framepick_GetVideoFrame(avi.c_str(), 0, nullptr, nullptr)));
  EXPECT_FALSE(DibPtr(Framepick_GetVideoKeyFrame(PathOf("avi_named.asf").c_str(), nullptr, nullptr, nullptr, 30, 10)));
  EXPECT_TRUE(DibPtr(Framepick_GetVideoFrame(PathOf("avi_named.clip").c_str(), 0, nullptr, nullptr)));
}

// The half-second search and its fallback share the call's one deadline: once it has passed, the
// fallback does not start a budget of its own.
TEST_F(HostileFileTest, TheAsfSearchesShareOneDeadline) {
  ClipSpec spec;
  spec.codec = ClipCodec::Wmv2;
  spec.frames = 20;
  const std::string path = Clip("clip.asf", spec);
  framepick::Dib picture;
  EXPECT_TRUE(framepick::AsfKeyFrame(path.c_str(), nullptr, nullptr,
                                     framepick::MediaFile::Clock::now() + std::chrono::seconds(60), picture));
  EXPECT_GT(picture.size(), framepick::kDibHeaderSize);
  framepick::Dib late;
  EXPECT_FALSE(framepick::AsfKeyFrame(path.c_str(), nullptr, nullptr,
                                      framepick::MediaFile::Clock::now() - std::chrono::milliseconds(1), late));
  EXPECT_TRUE(late.empty());
}

// A camera's clip whose recording was killed before its sizes were written: the RIFF size reads
// 0xFFFFFFFF and the reader finds no length, so the frame count is 0. The key-frame search then goes
// by the pictures it can decode: a one-frame clip gives its only picture, as the grab of frame 0
// does, and a clip with a flat first second gives the frame at one second.
TEST_F(HostileFileTest, KeyFrameOfAClipWhoseHeaderGivesNoLength) {
  const struct {
    const char* name;
    int frames;
    double leader;
    int expectedFrame;
  } cases[] = {{"one_frame.avi", 1, 0.0, 0}, {"one_flat_frame.avi", 1, 1.0, 0}, {"flat_first_second.avi", 60, 1.0, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.fps = 30;
    spec.frames = c.frames;
    spec.leaderSeconds = c.leader;
    const std::string path = Clip(c.name, spec);
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(4);
      f.write("\xFF\xFF\xFF\xFF", 4);
    }
    VideoStreamInfo video{};
    const DibPtr frame0(Framepick_GetVideoFrame(path.c_str(), 0, &video, nullptr));
    ASSERT_TRUE(frame0);
    ASSERT_EQ(video.frameCount, 0) << "the clip must be one whose length cannot be read";
    int frame = -1;
    const DibPtr key(Framepick_GetVideoKeyFrame(path.c_str(), nullptr, nullptr, &frame, 30, 10));
    ASSERT_TRUE(key);
    EXPECT_EQ(frame, c.expectedFrame);
    const Picture picture(key.get());
    ASSERT_EQ(picture.width(), 640);
    const Match match = BestMatchingFrame(picture, spec);
    EXPECT_EQ(match.frame, c.expectedFrame);
    EXPECT_LT(match.error, kMatchTolerance);
  }
}

// FFmpeg prints what it finds wrong with a file on the error output unless told otherwise; the
// library prints nothing and keeps the errors for whoever asks.
TEST_F(HostileFileTest, DamagedClipsPrintNothingAndTheErrorsAreKept) {
  ClipSpec spec;
  spec.width = 640;
  spec.height = 480;
  spec.fps = 30;
  spec.frames = 20;
  const std::string good = Clip("good.avi", spec);
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Rubbish over the middle of every frame's entropy-coded data, and the file cut short.
  for (size_t at = bytes.find("\xFF\xDA"); at != std::string::npos; at = bytes.find("\xFF\xDA", at + 2))
    for (size_t i = at + 600; i < at + 1400 && i < bytes.size(); i += 7) bytes[i] = char(0xFF);
  bytes.resize(bytes.size() * 2 / 3);
  WriteBytes("damaged.avi", bytes);
  const std::string damaged = PathOf("damaged.avi");

  Framepick_TakeErrors(nullptr, 0);
  const std::string errFile = PathOf("stderr.txt");
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(err, 0);
  ::dup2(err, 2);
  for (int n : {0, 5, 19}) DibPtr(Framepick_GetVideoFrame(damaged.c_str(), n, nullptr, nullptr));
  DibPtr(Framepick_GetVideoKeyFrame(damaged.c_str(), nullptr, nullptr, nullptr, 30, 10));
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(err);
  std::ifstream printed(errFile);
  const std::string text((std::istreambuf_iterator<char>(printed)), {});
  EXPECT_EQ(text, "");

  const size_t length = Framepick_TakeErrors(nullptr, 0);
  EXPECT_GT(length, 0u) << "the decoder's errors are kept";
  std::string kept(length + 1, '\0');
  EXPECT_EQ(Framepick_TakeErrors(kept.data(), kept.size()), 0u) << "taken already";
  char small[8];
  EXPECT_EQ(Framepick_TakeErrors(small, sizeof small), 0u);
  EXPECT_STREQ(small, "");
}

}  // namespace
}  // namespace framepick_test
