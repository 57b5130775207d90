// The stream records and what bad input gives.

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "framepick/asf_search.h"
#include "framepick/tests/framepick_fixture.h"

namespace framepick_test {
namespace {

using tarsel::test::ClipCodec;
using tarsel::test::ClipSpec;

// Builds the value from single bytes, lowest first, so the record checks pin the byte order
// whatever the host's own order is. Each byte is widened to an unsigned 32-bit value before its
// shift, because a promoted int shifted by 24 could reach the sign bit.
std::uint32_t Le32(const void* record, std::size_t at) {
  const auto* p = static_cast<const unsigned char*>(record) + at;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
// No widening is needed here: both bytes promote to int, and the largest result, 0xFFFF, fits.
std::uint16_t Le16(const void* record, std::size_t at) {
  const auto* p = static_cast<const unsigned char*>(record) + at;
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// Copies the bytes instead of casting the pointer, so the offset needs no alignment and no
// aliasing rule is broken. Unlike Le32, it takes the bytes in the host's order.
double Double(const void* record, std::size_t at) {
  double d;
  std::memcpy(&d, static_cast<const unsigned char*>(record) + at, sizeof d);
  return d;
}

// Binary mode keeps each byte as stored, which the sizes and patches below depend on. A file that
// cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

extern "C" {
std::size_t FramepickCVideoRecordSize(void);
std::size_t FramepickCAudioRecordSize(void);
std::size_t FramepickCFrameRateOffset(void);
}

class RecordTest : public ClipTest {};

// A difference in size or in the place of frameRate would make C callers and the C++ library read
// different bytes of the same record. It needs no clip, so it runs without the folder fixture.
TEST(RecordLayoutTest, CAndCppSeeTheSameRecords) {
  EXPECT_EQ(FramepickCVideoRecordSize(), sizeof(VideoStreamInfo));
  EXPECT_EQ(FramepickCAudioRecordSize(), sizeof(AudioStreamInfo));
  EXPECT_EQ(FramepickCFrameRateOffset(), offsetof(VideoStreamInfo, frameRate));
}

// Reads the record by byte offset rather than by field name, so moving or resizing a field fails
// here even if both sides are rebuilt together.
TEST_F(RecordTest, VideoRecordBytesFollowTheLayout) {
  ClipSpec spec;
  spec.codec = ClipCodec::Mjpeg;
  spec.width = 176;
  spec.height = 144;
  spec.fps = 15;
  spec.frames = 45;
  const std::string path = Clip("facts.avi", spec);
  VideoStreamInfo video;
  // The 0xAB fill makes untouched bytes visible: the three bytes after valid come out as 0 only if
  // the call wrote them.
  std::memset(&video, 0xAB, sizeof video);
  DibPtr dib(Framepick_GetVideoFrame(path.c_str(), 0, &video, nullptr));
  ASSERT_TRUE(dib);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&video)[0], 1);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(reinterpret_cast<unsigned char*>(&video)[i], 0) << i;
  EXPECT_EQ(Le32(&video, 4), 176u);
  EXPECT_EQ(Le32(&video, 8), 144u);
  // The whole file is video here: its data rate is close to the file's size over its length.
  const double fileRate = static_cast<double>(ReadAll(path).size()) / 3.0;
  // The rate is in bytes per second: a value in bits would be eight times larger and break the
  // upper bound. The lower bound leaves room for what the container adds to the pictures.
  EXPECT_GT(Le32(&video, 12), 0.7 * fileRate);
  EXPECT_LT(Le32(&video, 12), 1.1 * fileRate);
  EXPECT_EQ(Le32(&video, 16), 45u);
  EXPECT_EQ(Le32(&video, 20), 24u);
  // 45 frames at 15 per second last 3.0 seconds, the same length fileRate divides by.
  EXPECT_DOUBLE_EQ(Double(&video, 24), 3.0);
  EXPECT_DOUBLE_EQ(Double(&video, 32), 15.0);
}

struct AudioCase {
  const char* name;
  ClipCodec codec;
  int rate, channels;
  std::uint16_t tag;
  std::uint32_t avgBytes;  // 0: not checked (compressed)
  std::uint16_t blockAlign;  // 0: not checked
  std::uint16_t bits;
};

TEST_F(RecordTest, AudioRecordBytesFollowTheLayout) {
  // For the PCM rows the numbers follow from the format: 44100 samples x 2 channels x 2 bytes give
  // 176400 bytes per second, and one sample of both channels takes 4 bytes. The compressed rows
  // leave these at 0, as they depend on the encoder.
  const AudioCase cases[] = {
      {"pcm_mono.avi", ClipCodec::Mjpeg, 22050, 1, 0x0001, 44100, 2, 16},
      {"pcm_stereo.avi", ClipCodec::Mpeg4, 44100, 2, 0x0001, 176400, 4, 16},
      {"wma.asf", ClipCodec::Wmv2, 22050, 1, 0x0161, 0, 0, 16},
      {"aac.mp4", ClipCodec::Mpeg4, 44100, 2, 0x00FF, 0, 0, 16},
  };
  for (const AudioCase& c : cases) {
    ClipSpec spec;
    spec.codec = c.codec;
    spec.audio = true;
    spec.audioRate = c.rate;
    spec.audioChannels = c.channels;
    const std::string path = Clip(c.name, spec);
    AudioStreamInfo audio;
    std::memset(&audio, 0xAB, sizeof audio);
    DibPtr dib(Framepick_GetVideoFrame(path.c_str(), 3, nullptr, &audio));
    ASSERT_TRUE(dib) << c.name;
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&audio)[0], 1) << c.name;
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&audio)[1], 0) << c.name;
    EXPECT_EQ(Le16(&audio, 2), c.tag) << c.name;
    EXPECT_EQ(Le16(&audio, 4), c.channels) << c.name;
    EXPECT_EQ(Le16(&audio, 6), 0) << c.name;
    EXPECT_EQ(Le32(&audio, 8), static_cast<std::uint32_t>(c.rate)) << c.name;
    if (c.avgBytes) {
      EXPECT_EQ(Le32(&audio, 12), c.avgBytes) << c.name;
    } else {
      // For compressed sound the exact rate is left open, but it still has to be filled in.
      EXPECT_GT(Le32(&audio, 12), 0u) << c.name;
    }
    if (c.blockAlign) {
      EXPECT_EQ(Le16(&audio, 16), c.blockAlign) << c.name;
    }
    EXPECT_EQ(Le16(&audio, 18), c.bits) << c.name;
  }
}

TEST_F(RecordTest, AudioRecordIsClearedWithoutAnAudioTrack) {
  const std::string path = Clip("silent.avi", ClipSpec{});
  AudioStreamInfo audio;
  std::memset(&audio, 0xAB, sizeof audio);
  DibPtr dib(Framepick_GetVideoFrame(path.c_str(), 0, nullptr, &audio));
  ASSERT_TRUE(dib);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&audio);
  // Counts zeros over the whole record, so a single byte left at 0xAB fails, padding included.
  EXPECT_EQ(std::count(bytes, bytes + sizeof audio, 0), static_cast<long>(sizeof audio));
}

// The spec leaves size and sample rate alone, so 160, 120 and 22050 are the clip writer's
// defaults. The frame count is expected as 0, not as the 0xAB fill.
TEST_F(RecordTest, AsfSearchFillsBothRecordsWithoutFrameCount) {
  ClipSpec spec;
  spec.codec = ClipCodec::Wmv2;
  spec.audio = true;
  const std::string path = Clip("both.asf", spec);
  VideoStreamInfo video;
  AudioStreamInfo audio;
  std::memset(&video, 0xAB, sizeof video);
  std::memset(&audio, 0xAB, sizeof audio);
  DibPtr dib(Framepick_GetVideoKeyFrame(path.c_str(), &video, &audio, nullptr, 30, 10));
  ASSERT_TRUE(dib);
  EXPECT_EQ(video.valid, 1);
  EXPECT_EQ(video.width, 160);
  EXPECT_EQ(video.height, 120);
  EXPECT_EQ(video.frameCount, 0);
  EXPECT_EQ(audio.valid, 1);
  EXPECT_EQ(audio.formatTag, 0x161);
  EXPECT_EQ(audio.samplesPerSecond, 22050u);
}

// The fallback reports the stream as a player's graph does: its length in whole seconds (2.5 s of
// pictures give 2), no frame rate and no frame count; the half-second search keeps the exact length.
TEST_F(RecordTest, AsfFallbackGivesTheLengthInWholeSeconds) {
  ClipSpec spec;
  spec.codec = ClipCodec::Wmv2;
  spec.width = 320;
  spec.height = 240;
  spec.frames = 25;
  const std::string path = Clip("two_and_a_half.asf", spec);
  VideoStreamInfo video;
  std::memset(&video, 0xAB, sizeof video);
  framepick::Dib picture;
  ASSERT_TRUE(framepick::AsfSequentialSearch(path.c_str(), &video,
                                             framepick::MediaFile::Clock::now() + std::chrono::seconds(60), picture));
  EXPECT_EQ(video.valid, 1);
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.lengthSeconds, 2.0);
  EXPECT_EQ(video.frameRate, 0.0);
  EXPECT_EQ(video.frameCount, 0);

  VideoStreamInfo exact{};
  DibPtr dib(Framepick_GetVideoKeyFrame(path.c_str(), &exact, nullptr, nullptr, 30, 10));
  ASSERT_TRUE(dib);
  EXPECT_NEAR(exact.lengthSeconds, 2.5, 0.15);
}

// A clip's bytes with a 32-bit little-endian value replaced at the first place after marker + skip.
std::string Patched(std::string bytes, const std::string& marker, std::size_t skip, std::uint32_t value) {
  // The skip counts from the marker's first byte, not from its end, and the caller must choose it
  // so that all four bytes lie inside the clip. A missing marker gives an empty string, which the
  // caller can test for.
  const auto at = bytes.find(marker);
  if (at == std::string::npos) return {};
  for (int i = 0; i < 4; ++i) bytes[at + skip + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Every baseline JPEG frame header (SOF0) of an MJPEG clip set to the given size.
std::string WithFrameSize(std::string bytes, int width, int height) {
  // After the two marker bytes come a two-byte length and one precision byte, so height starts at
  // offset 5 and width at 7. Both are big-endian, unlike the values Patched writes: 60000 is
  // stored as EA 60. The last byte written is at offset 8, hence the bound of 9.
  for (std::size_t at = bytes.find("\xFF\xC0"); at != std::string::npos; at = bytes.find("\xFF\xC0", at + 2)) {
    if (at + 9 > bytes.size()) break;
    bytes[at + 5] = static_cast<char>(height >> 8);
    bytes[at + 6] = static_cast<char>(height);
    bytes[at + 7] = static_cast<char>(width >> 8);
    bytes[at + 8] = static_cast<char>(width);
  }
  return bytes;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The
// multiplication wraps, which is defined for unsigned values, and the output comes from bits 16 to
// 23 because the low bits of such a generator repeat after short periods.
std::string Garbage(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

class BadInputTest : public ClipTest {};

TEST_F(BadInputTest, EveryEntryPointReturnsNull) {
  ClipSpec good;
  good.codec = ClipCodec::Mjpeg;
  const std::string clip = ReadAll(Clip("good.avi", good));
  ClipSpec audioOnly;
  audioOnly.noVideo = true;
  audioOnly.audio = true;
  Clip("audio_only.avi", audioOnly);
  Clip("audio_only.asf", audioOnly);
  // "strf" chunk: id, size, then BITMAPINFOHEADER biSize, biWidth, biHeight.
  const std::string lyingHeader = Patched(Patched(clip, "strf", 12, 60000), "strf", 16, 60000);
  // One check covers both patches: if the inner one finds no marker it returns an empty string, in
  // which the outer one finds none either.
  ASSERT_FALSE(lyingHeader.empty());
  // Here the container header and the pictures agree on 60000 x 60000, which at 3 bytes per pixel
  // would need 10.8 billion bytes. With lyingHeader only the container makes that claim, and that
  // clip must still open.
  const std::string huge = WithFrameSize(lyingHeader, 60000, 60000);
  WriteBytes("empty.avi", "");
  WriteBytes("empty.asf", "");
  WriteBytes("garbage.avi", Garbage(65536));
  WriteBytes("garbage.asf", Garbage(65536));
  WriteBytes("text.avi", "not a clip at all\n");
  WriteBytes("truncated.avi", clip.substr(0, 200));
  WriteBytes("huge.avi", huge);

  const char* names[] = {"missing.avi", "missing.asf",    "empty.avi",      "empty.asf",   "garbage.avi",
                         "garbage.asf", "text.avi",       "truncated.avi",  "huge.avi",    "audio_only.avi",
                         "audio_only.asf", "folder.avi"};
  // A folder exists under a clip's name but cannot be read as a file.
  std::filesystem::create_directory(dir_ / "folder.avi");
  for (const char* name : names) {
    const std::string path = PathOf(name);
    const bool asf = std::string(name).ends_with(".asf");
    VideoStreamInfo video;
    AudioStreamInfo audio;
    std::memset(&video, 0xAB, sizeof video);
    std::memset(&audio, 0xAB, sizeof audio);
    int frame = -7;
    EXPECT_FALSE(DibPtr(Framepick_GetVideoFrame(path.c_str(), 0, &video, &audio))) << name;
    // This has to be checked before the key-frame call, which clears the records of .asf files.
    EXPECT_EQ(video.valid, 0xAB) << name << ": the record is only touched once a stream is found";
    EXPECT_FALSE(DibPtr(Framepick_GetVideoKeyFrame(path.c_str(), &video, &audio, &frame, 30, 10))) << name;
    EXPECT_EQ(frame, -7) << name;
    // The half-second search clears both records before it opens the file, and fills the audio
    // record from an audio stream even when there is no video.
    const bool audioOnlyAsf = std::string(name) == "audio_only.asf";
    EXPECT_EQ(video.valid, asf ? 0 : 0xAB) << name;
    // Three outcomes: audio_only.asf gives 1, the other .asf names give 0, and .avi names keep
    // 0xAB, even audio_only.avi with its sound track.
    EXPECT_EQ(audio.valid, audioOnlyAsf ? 1 : asf ? 0 : 0xAB) << name;
  }
  EXPECT_FALSE(DibPtr(Framepick_GetVideoFrame(nullptr, 0, nullptr, nullptr)));
  EXPECT_FALSE(DibPtr(Framepick_GetVideoKeyFrame(nullptr, nullptr, nullptr, nullptr, 30, 10)));
  Framepick_FreeDib(nullptr);
  // Starts at a value other than 0, so the check shows that the size is written even for a null
  // picture.
  std::size_t bytes = 99;
  EXPECT_EQ(Framepick_DibBits(nullptr, &bytes), nullptr);
  EXPECT_EQ(bytes, 0u);

  // A header that lies about the size while the pictures are small: the pictures' own size counts.
  WriteBytes("lying_header.avi", lyingHeader);
  DibPtr dib(Framepick_GetVideoFrame(PathOf("lying_header.avi").c_str(), 0, nullptr, nullptr));
  ASSERT_TRUE(dib);
  EXPECT_EQ(Picture(dib.get()).width(), 160);
}

// Damage in the middle or a missing tail: whatever comes back is a whole picture of the stream's size.
TEST_F(BadInputTest, DamagedClipsGiveWholePicturesOrNothing) {
  ClipSpec spec;
  spec.codec = ClipCodec::Mpeg4;
  spec.frames = 40;
  spec.gopSize = 10;
  spec.leaderSeconds = 2.0;
  const std::string clip = ReadAll(Clip("source.avi", spec));
  // The same damage in the middle third of an AVI and of an ASF clip.
  auto damage = [](std::string bytes) {
    // The noise is exactly as long as the part it replaces, so the file keeps its size and the
    // undamaged last third stays at its offsets.
    const std::string noise = Garbage(bytes.size() / 3);
    bytes.replace(bytes.size() / 3, noise.size(), noise);
    return bytes;
  };
  ClipSpec asfSpec = spec;
  asfSpec.codec = ClipCodec::Wmv2;
  WriteBytes("damaged.avi", damage(clip));
  WriteBytes("damaged.asf", damage(ReadAll(Clip("source.asf", asfSpec))));
  WriteBytes("tail_cut.avi", clip.substr(0, clip.size() * 2 / 3));

  for (const char* name : {"damaged.avi", "damaged.asf", "tail_cut.avi"}) {
    const std::string path = PathOf(name);
    // The start of each file is whole: its first picture always comes back.
    DibPtr first(Framepick_GetVideoFrame(path.c_str(), 0, nullptr, nullptr));
    ASSERT_TRUE(first) << name;
    // 40 header bytes plus 120 rows of 480 bytes, 57640 in all. 480 is a multiple of four, so the
    // rows carry no padding.
    EXPECT_EQ(Picture(first.get()).size(), 40u + 160u * 3 * 120) << name;
    for (int n : {15, 25, 39}) {
      DibPtr dib(Framepick_GetVideoFrame(path.c_str(), n, nullptr, nullptr));
      // No picture is an accepted answer for a damaged place; a partial one or one of another size
      // is not.
      if (!dib) continue;
      const Picture p(dib.get());
      EXPECT_EQ(p.width(), 160) << name << " frame " << n;
      EXPECT_EQ(p.height(), 120) << name << " frame " << n;
      EXPECT_EQ(p.size(), 40u + 160u * 3 * 120) << name << " frame " << n;
    }
    DibPtr key(Framepick_GetVideoKeyFrame(path.c_str(), nullptr, nullptr, nullptr, 30, 10));
    if (key) {
      EXPECT_EQ(Picture(key.get()).size(), 40u + 160u * 3 * 120) << name;
    }
  }
  // Cut after two thirds, the detailed part that begins at 2 s is still there to be found.
  DibPtr key(Framepick_GetVideoKeyFrame(PathOf("tail_cut.avi").c_str(), nullptr, nullptr, nullptr, 30, 10));
  ASSERT_TRUE(key);
  EXPECT_TRUE(Picture(key.get()).HasDetail());
  // Cut after two thirds, the last frame asked for is the last one still in the file.
  DibPtr last(Framepick_GetVideoFrame(PathOf("tail_cut.avi").c_str(), 39, nullptr, nullptr));
  ASSERT_TRUE(last);
  const Match match = BestMatchingFrame(Picture(last.get()), spec);
  // The pattern starts at frame 20, after two seconds of leader, so a lower match would mean a
  // flat picture came back. Frame 39 was in the part cut off.
  EXPECT_GE(match.frame, 20);
  EXPECT_LT(match.frame, 39);
}

}  // namespace
}  // namespace framepick_test
