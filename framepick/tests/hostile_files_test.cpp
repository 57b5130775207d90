// Files a hostile card may hold under a clip's name, and the one time budget of a call.

#include <cstring>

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

}  // namespace
}  // namespace framepick_test
