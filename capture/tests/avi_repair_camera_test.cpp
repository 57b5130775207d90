// The repair of killed recordings on the kinds of clip a camera really makes: MJPEG (every frame a key
// frame, about half the chunks odd-sized and so followed by a pad byte), raw YUY2 and I420, sound of 8
// and 16 bits, mono and stereo; made by GStreamer's muxer (with jpegenc for MJPEG) and by the real
// engine on the simulated camera (which records raw frames), killed, and cut again at several places.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <map>

#include "capture/logic/avi_repair.h"
#include "capture/tests/avi_fixtures.h"
#include "capture/tests/avi_playback_check.h"
#include "capture/tests/stress/recording_stress.h"
#include "tests/support/test_support.h"

namespace tarsel::test {
namespace {


// A chunk of the movi data as this test reads the file (the muxer's layout: chunks back to back,
// each odd-sized one followed by its pad byte), and where it lies.
struct FileChunk {
  int stream;
  qint64 pos, end;  // header, end of data (before any pad byte)
  QByteArray data;
};

std::vector<FileChunk> ReadChunks(const QByteArray& file) {
  std::vector<FileChunk> out;
  qint64 pos = file.indexOf("movi") + 4;
  while (pos >= 4 && pos + 8 <= file.size()) {
    const int s = detail::StreamOf(file.constData() + pos);
    if (s < 0) break;
    const qint64 size = Le32At(file, pos + 4);
    if (pos + 8 + size > file.size()) break;
    out.push_back({s, pos, pos + 8 + size, file.mid(int(pos + 8), int(size))});
    pos += 8 + size + (size & 1);
  }
  return out;
}

// What the headers of a (repaired) file say, read by this test on its own.
struct Headers {
  int64_t avihFrames = -1;
  int64_t audioLength = -1;  // the sound stream header's length, in samples (blocks)
  uint32_t audioSampleSize = 0;
  qint64 firstRiffEnd = 0;
  std::vector<std::pair<int, uint32_t>> idx1;  // stream and flags of every idx1 entry
};

Headers ReadHeaders(const QByteArray& f) {
  Headers h;
  h.firstRiffEnd = 8 + qint64(Le32At(f, 4));
  const int avih = f.indexOf("avih");
  if (avih >= 0) h.avihFrames = Le32At(f, avih + 8 + 16);
  for (int at = f.indexOf("strh"); at >= 0 && at < h.firstRiffEnd; at = f.indexOf("strh", at + 4)) {
    if (f.mid(at + 8, 4) != "auds") continue;
    h.audioLength = Le32At(f, at + 8 + 32);
    h.audioSampleSize = Le32At(f, at + 8 + 44);
    break;
  }
  const int idx1 = f.indexOf("idx1", int(f.indexOf("movi")));
  if (idx1 >= 0 && idx1 < h.firstRiffEnd) {
    const qint64 n = Le32At(f, idx1 + 4) / 16;
    for (qint64 i = 0; i < n; ++i) {
      const qint64 e = idx1 + 8 + 16 * i;
      h.idx1.push_back({detail::StreamOf(f.constData() + e), Le32At(f, e + 4)});
    }
  }
  return h;
}

// Opens the file with FFmpeg, seeks to `frame` of the video stream by time and by its key frames (no
// AVSEEK_FLAG_ANY, as a player seeks) and returns the first video packet read from there.
QByteArray PacketAfterSeek(const QString& path, int frame) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return {};
  av::InputPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return {};
  const AVStream* video = in->streams[0];
  const int64_t ts = av_rescale_q(frame, av_inv_q(video->avg_frame_rate), video->time_base);
  if (av_seek_frame(in.get(), 0, ts, AVSEEK_FLAG_BACKWARD) < 0) return {};
  av::PacketPtr pkt(av_packet_alloc());
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == 0) return QByteArray(reinterpret_cast<const char*>(pkt->data), pkt->size);
    av_packet_unref(pkt.get());
  }
  return {};
}

std::vector<QByteArray> Of(const std::vector<FileChunk>& chunks, int stream, qint64 before) {
  std::vector<QByteArray> out;
  for (const FileChunk& c : chunks)
    if (c.stream == stream && c.end <= before) out.push_back(c.data);
  return out;
}

struct CameraClip {
  const char* name;
  const char* video;  // I420, YUY2, MJPG
  int width, height, fps, frames;
  const char* audioFormat;  // "" for none
  int rate, channels, samplesPerBuffer;
  const char* engineFormat;  // non-empty: recorded by the engine on the simulated camera instead
  const char* camsimMode;
};
void PrintTo(const CameraClip& c, std::ostream* os) { *os << c.name; }

const CameraClip kClips[] = {
    {"MjpegStereo16", "MJPG", 640, 480, 30, 90, "S16LE", 48000, 2, 480, "", ""},
    {"MjpegMono8OddSound", "MJPG", 640, 480, 30, 90, "U8", 8000, 1, 441, "", ""},
    {"Yuy2Mono16", "YUY2", 320, 240, 30, 45, "S16LE", 22050, 1, 441, "", ""},
    {"I420Stereo8", "I420", 320, 240, 15, 40, "U8", 11025, 2, 441, "", ""},
    {"I420Silent", "I420", 176, 144, 30, 40, "", 0, 0, 0, "", ""},
    // The engine decodes a camera's MJPEG and records raw frames, with 16-bit sound.
    {"EngineYuy2FromMjpegCamera", "YUY2", 640, 480, 30, 0, "S16LE", 0, 0, 0, "YUY2:640x480", "mjpeg"},
    {"EngineI420", "I420", 320, 240, 30, 0, "S16LE", 0, 0, 0, "I420:320x240", ""},
};

class CameraRecording : public ::testing::TestWithParam<CameraClip> {
 protected:
  // The clip as a killed recorder leaves it: every chunk that reached the disk, the header's sizes
  // those of an empty file, no index.
  QByteArray Killed() {
    const CameraClip& c = GetParam();
    const QString path = dir_.filePath("killed.avi");
    if (*c.engineFormat) {
      if (!KilledByEngine(path)) return {};
    } else {
      RecordingPlan plan;
      plan.video = QString::fromLatin1(c.video);
      plan.width = c.width;
      plan.height = c.height;
      plan.fps = c.fps;
      plan.videoBuffers = c.frames;
      plan.audio = *c.audioFormat != 0;
      plan.audioFormat = QString::fromLatin1(c.audioFormat);
      plan.audioRate = c.rate;
      plan.audioChannels = c.channels;
      plan.samplesPerBuffer = c.samplesPerBuffer;
      const RecordedAvi rec = RecordAvi(path, plan);
      EXPECT_TRUE(rec.ok) << rec.error.toStdString();
      // What the file sink saw is what the file holds: this test's own reading of it is sound.
      const std::vector<FileChunk> read = ReadChunks(ReadFile(path));
      EXPECT_EQ(read.size(), rec.chunks.size());
      for (size_t i = 0; i < std::min(read.size(), rec.chunks.size()); ++i)
        EXPECT_EQ(read[i].data, rec.chunks[i].data) << "chunk " << i;
    }
    return ReadFile(path);
  }
  // Kills the engine's recording on the simulated camera after about three seconds.
  bool KilledByEngine(const QString& path) {
    const CameraClip& c = GetParam();
    EXPECT_TRUE(WriteFile(dir_.filePath("Tarsel.INI"), "[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n"));
    StressOptions o;
    o.folder = dir_.path();
    o.child = QStringLiteral(TARSEL_RECORDING_CHILD);
    o.childOptions = {QStringLiteral("--format"), QString::fromLatin1(c.engineFormat)};
    o.camsimMode = QString::fromLatin1(c.camsimMode);
    std::vector<stress_detail::Sample> samples;
    long long start = 0, killedAt = 0;
    QString note;
    const bool ran = stress_detail::RunChild(o, path, 3200, false, samples, start, killedAt, note);
    EXPECT_TRUE(ran) << note.toStdString();
    return ran && killedAt > 0;
  }
  QTemporaryDir dir_;
};

// Each clip, as killed and cut again at the places that matter: right after an odd-sized frame (its
// pad byte not yet written), inside a frame, inside a sound chunk, and two thirds in. After the repair
// FFmpeg reads every chunk written before the cut in order and byte for byte; every frame of these
// intra-only streams is flagged a key frame in the index, so a player's seek (by key frames, not
// AVSEEK_FLAG_ANY) lands on the frame asked for; the sound header's length is the sound's bytes over
// its sample size. Wrong: the pad byte after an odd chunk forgotten (the scan stops after the first
// odd frame, or the copy shifts every later chunk), only the first frame marked as a key frame (every
// seek snaps back to the start), the sound's length written as its chunk count.
TEST_P(CameraRecording, KilledAndCutClipsComeBackWhole) {
  const CameraClip& clip = GetParam();
  const QByteArray killed = Killed();
  if (HasFatalFailure() || killed.isEmpty()) return;
  const std::vector<FileChunk> chunks = ReadChunks(killed);
  const bool sound = *clip.audioFormat != 0;
  int frames = 0, oddFrames = 0;
  const FileChunk* oddFrame = nullptr;
  const FileChunk* midFrame = nullptr;
  const FileChunk* midSound = nullptr;
  for (const FileChunk& c : chunks) {
    if (c.stream == 0) {
      ++frames;
      if (c.data.size() & 1) {
        ++oddFrames;
        if (!oddFrame && frames > 5) oddFrame = &c;
      }
      if (frames == 20) midFrame = &c;
    } else if (!midSound && frames > 12) {
      midSound = &c;
    }
  }
  ASSERT_GE(frames, 20) << "a recording of about a second at least";
  if (QByteArray(clip.video) == "MJPG") {
    EXPECT_GE(oddFrames, frames / 4) << "a camera's MJPEG clip has odd-sized frames";
    ASSERT_NE(oddFrame, nullptr);
  }
  ASSERT_NE(midFrame, nullptr);
  EXPECT_EQ(JudgeAvi(NativePath(dir_.filePath("killed.avi"))), AviState::Unfinished);

  std::vector<std::pair<const char*, qint64>> cuts = {{"as killed", killed.size()},
                                                       {"inside a frame", (midFrame->pos + midFrame->end) / 2},
                                                       {"two thirds in", killed.size() * 2 / 3}};
  if (oddFrame) cuts.push_back({"after an odd frame, before its pad byte", oddFrame->end});
  if (sound && midSound) cuts.push_back({"inside a sound chunk", midSound->end - 3});
  for (const auto& [where, cut] : cuts) {
    SCOPED_TRACE(where);
    const QString path = dir_.filePath("cut.avi");
    ASSERT_TRUE(WriteFile(path, killed.left(int(cut))));
    const std::vector<QByteArray> video = Of(chunks, 0, cut);
    const std::vector<QByteArray> audio = Of(chunks, 1, cut);
    const RepairReport r = RepairAvi(NativePath(path));
    ASSERT_EQ(r.result, RepairResult::Repaired);
    EXPECT_EQ(r.videoFrames, uint64_t(video.size()));

    const Decoded d = DecodeAvi(path);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.packets[0], video) << "every frame written before the cut, in order";
    EXPECT_EQ(d.decodedVideo, int(video.size()));
    if (sound) {
      EXPECT_EQ(Joined(d.packets[1]), Joined(audio)) << "all the sound written before the cut";
    }

    const QByteArray repaired = ReadFile(path);
    // Read chunk by chunk, as a player without the index reads it: the same chunks, each odd-sized
    // one with its pad byte.
    const std::vector<FileChunk> walked = ReadChunks(repaired);
    EXPECT_EQ(Of(walked, 0, repaired.size()), video);
    EXPECT_EQ(Of(walked, 1, repaired.size()), audio);
    EXPECT_EQ(RepairAvi(NativePath(path)).result, RepairResult::NotNeeded) << "a second pass finds it finished";
    const Headers h = ReadHeaders(repaired);
    int videoEntries = 0, keyEntries = 0;
    for (const auto& [stream, flags] : h.idx1)
      if (stream == 0) {
        ++videoEntries;
        keyEntries += (flags & 0x10) != 0;
      }
    EXPECT_EQ(videoEntries, int(video.size()));
    EXPECT_EQ(keyEntries, videoEntries) << "every frame of an intra-only stream is a key frame";
    for (int target : {int(video.size()) / 2, int(video.size()) - 2})
      EXPECT_EQ(PacketAfterSeek(path, target), video[size_t(target)]) << "seek to frame " << target;
    if (sound) {
      ASSERT_GT(h.audioSampleSize, 0u);
      EXPECT_EQ(h.audioLength, int64_t(Joined(audio).size() / h.audioSampleSize)) << "samples, not chunks";
    }
    EXPECT_EQ(h.avihFrames, int64_t(video.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, CameraRecording, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// A killed camera clip repaired into several RIFF segments (OpenDML): the main header counts the
// frames of the first segment only, as OpenDML readers expect (the extended header counts them all).
// The same file without its legacy idx1 index, as writers that keep only OpenDML indexes leave it, is
// finished: a second pass leaves it byte for byte. Wrong: the main header counting one frame too many,
// or a file with a super index but no idx1 taken for unfinished and rewritten.
TEST(CameraRecordingSegments, OpenDmlCountsAndFilesWithoutIdx1) {
  for (const bool sound : {true, false}) {
    SCOPED_TRACE(sound ? "with sound" : "video only (each segment begins with a frame)");
    QTemporaryDir dir;
    RecordingPlan plan;
    plan.video = QStringLiteral("MJPG");
    plan.width = 640;
    plan.height = 480;
    plan.videoBuffers = 60;
    plan.audio = sound;
    plan.audioFormat = QStringLiteral("S16LE");
    plan.audioRate = 48000;
    plan.audioChannels = 2;
    plan.samplesPerBuffer = 480;
    const QString path = dir.filePath("long.avi");
    const RecordedAvi rec = RecordAvi(path, plan);
    ASSERT_TRUE(rec.ok) << rec.error.toStdString();
    RepairOptions segments;
    segments.segmentLimit = 512 * 1024;
    const RepairReport r = RepairAvi(NativePath(path), segments);
    ASSERT_EQ(r.result, RepairResult::Repaired);
    ASSERT_GE(r.segments, 3);
    const QByteArray file = ReadFile(path);
    const Headers h = ReadHeaders(file);
    int firstSegmentFrames = 0;
    for (const FileChunk& c : ReadChunks(file)) firstSegmentFrames += c.stream == 0 && c.end <= h.firstRiffEnd;
    ASSERT_GT(firstSegmentFrames, 0);
    ASSERT_LT(firstSegmentFrames, rec.Count(0));
    EXPECT_EQ(h.avihFrames, firstSegmentFrames) << "the frames before the first AVIX";
    const AviHeaderCounts counts = ReadAviHeaderCounts(NativePath(path));
    EXPECT_EQ(counts.dmlhTotalFrames, rec.Count(0));
    EXPECT_EQ(counts.riffSegments, r.segments);

    // Without idx1: the chunk taken out of the first segment, whose size shrinks by as much.
    QByteArray noIdx1 = file;
    const int idx1 = noIdx1.indexOf("idx1", noIdx1.indexOf("movi"));
    ASSERT_GT(idx1, 0);
    ASSERT_LT(idx1, h.firstRiffEnd);
    const qint64 idx1Bytes = 8 + qint64(Le32At(noIdx1, idx1 + 4));
    noIdx1.remove(idx1, int(idx1Bytes));
    Set32At(noIdx1, 4, uint32_t(Le32At(noIdx1, 4) - idx1Bytes));
    const QString bare = dir.filePath("opendml.avi");
    ASSERT_TRUE(WriteFile(bare, noIdx1));
    const Decoded d = DecodeAvi(bare);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.decodedVideo, rec.Count(0)) << "a sound file that players read whole";
    EXPECT_EQ(JudgeAvi(NativePath(bare)), AviState::Finished);
    EXPECT_EQ(RepairAvi(NativePath(bare), segments).result, RepairResult::NotNeeded);
    EXPECT_EQ(ReadFile(bare), noIdx1);
  }
}

}  // namespace
}  // namespace tarsel::test
