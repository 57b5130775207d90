#include "capture/logic/avi_repair.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>

#include "capture/tests/avi_fixtures.h"
#include "tests/support/test_support.h"

namespace tarsel::test {
namespace {

std::string Native(const QString& p) { return QFile::encodeName(p).toStdString(); }

uint32_t Le32At(const QByteArray& b, int at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Set32(QByteArray& b, int at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}
QByteArray Le32(uint32_t v) {
  QByteArray b(4, '\0');
  Set32(b, 0, v);
  return b;
}

std::vector<QByteArray> DataOf(const RecordedAvi& r, int stream) {
  std::vector<QByteArray> out;
  for (const auto& c : r.chunks)
    if (c.stream == stream) out.push_back(c.data);
  return out;
}
QByteArray Joined(const std::vector<QByteArray>& parts) {
  QByteArray all;
  for (const auto& p : parts) all += p;
  return all;
}

// Position of the movi list's data (after "LIST", size, "movi") in a muxer's file.
int MoviData(const QByteArray& file) {
  const int at = file.indexOf("movi");
  return at < 0 ? -1 : at + 4;
}

// Byte ranges (header position, end) of the data chunks in movi, read from the known layout of the
// fixture: the muxer writes them back to back.
struct Span {
  int stream;
  qint64 pos, end;
};
std::vector<Span> ChunkSpans(const QByteArray& file, int streams) {
  std::vector<Span> spans;
  qint64 pos = MoviData(file);
  while (pos >= 0 && pos + 8 <= file.size()) {
    const char* id = file.constData() + pos;
    const int s = detail::StreamOf(id);
    if (s < 0 || s >= streams) break;
    const qint64 size = Le32At(file, int(pos + 4));
    spans.push_back({s, pos, pos + 8 + size});
    pos += 8 + size + (size & 1);
  }
  return spans;
}

class AviRepair : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return dir_.filePath(name); }
  // An unfinished recording at `name` (and its chunks as written).
  RecordedAvi Unfinished(const QString& name, int frames = 20, bool audio = true) {
    RecordingPlan plan;
    plan.videoBuffers = frames;
    plan.audio = audio;
    return RecordAvi(Path(name), plan);
  }
  RecordedAvi Finished(const QString& name, int frames = 20, bool audio = true) {
    RecordingPlan plan;
    plan.videoBuffers = frames;
    plan.audio = audio;
    plan.finish = true;
    return RecordAvi(Path(name), plan);
  }
  QTemporaryDir dir_;
};

// A file the muxer finalised is left byte for byte and time for time as it was. Wrong: judging by
// the frame count alone, or rewriting every file "to be safe".
TEST_F(AviRepair, FinishedRecordingIsLeftAlone) {
  const RecordedAvi rec = Finished("done.avi");
  ASSERT_TRUE(rec.ok);
  const QString path = Path("done.avi");
  const QByteArray before = ReadFile(path);
  const QDateTime mtime = QFileInfo(path).lastModified();
  EXPECT_EQ(JudgeAvi(Native(path)), AviState::Finished);
  EXPECT_EQ(RepairAvi(Native(path)).result, RepairResult::NotNeeded);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(QFileInfo(path).lastModified(), mtime);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(RepairTempPath(Native(path)))));
}

struct CutCase {
  const char* name;
  bool audio;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
class UnfinishedRecording : public AviRepair, public ::testing::WithParamInterface<CutCase> {};

// What the muxer leaves when it never sees the end: the header claims an empty file. After the
// repair FFmpeg reads every chunk that reached the disk, in order and byte for byte, with the true
// frame count in the header and an index it can seek by. Wrong: offsets off by the list header
// (packets differ), the last complete chunk dropped with the incomplete one, counts not written.
TEST_P(UnfinishedRecording, KeepsEveryWrittenChunkInOrder) {
  const bool audio = GetParam().audio;
  const RecordedAvi rec = Unfinished("cut.avi", 24, audio);
  ASSERT_TRUE(rec.ok);
  const QString path = Path("cut.avi");
  const QByteArray before = ReadFile(path);
  // The muxer's start header: RIFF size covers the header only, movi holds just its fourcc.
  ASSERT_EQ(Le32At(before, 4) + 8, uint32_t(MoviData(before))) << "the muxer's start header changed";
  ASSERT_GT(rec.Count(0), 5);
  EXPECT_EQ(JudgeAvi(Native(path)), AviState::Unfinished);

  const RepairReport report = RepairAvi(Native(path));
  ASSERT_EQ(report.result, RepairResult::Repaired);
  EXPECT_EQ(report.videoFrames, uint64_t(rec.Count(0)));
  EXPECT_EQ(report.droppedTailBytes, 0u);
  EXPECT_EQ(JudgeAvi(Native(path)), AviState::Finished);

  const Decoded d = DecodeAvi(path);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.errors, 0);
  EXPECT_EQ(d.packets[0], DataOf(rec, 0));
  EXPECT_EQ(d.decodedVideo, rec.Count(0));
  EXPECT_EQ(d.headerFrames, rec.Count(0));
  EXPECT_EQ(d.indexEntries, rec.Count(0));
  EXPECT_DOUBLE_EQ(d.fps, 30.0);
  if (audio) {
    EXPECT_EQ(Joined(d.packets[1]), Joined(DataOf(rec, 1)));
  }
  // A second pass finds nothing to do.
  const QByteArray repaired = ReadFile(path);
  EXPECT_EQ(RepairAvi(Native(path)).result, RepairResult::NotNeeded);
  EXPECT_EQ(ReadFile(path), repaired);
}

INSTANTIATE_TEST_SUITE_P(Recordings, UnfinishedRecording,
                         ::testing::Values(CutCase{"VideoOnly", false}, CutCase{"VideoAndSound", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Finished files cut at offsets around chunk boundaries, inside a chunk, inside the index and inside
// the header. Each keeps exactly the chunks that lie whole before the cut; a cut inside the header
// leaves nothing to build on and the file stays as it was. Wrong: keeping a cut-off chunk (FFmpeg
// reads a short packet), or trusting the RIFF size that now points past the end.
TEST_F(AviRepair, TruncatedFinishedRecordingKeepsTheWholeChunksBeforeTheCut) {
  const RecordedAvi rec = Finished("full.avi", 16);
  ASSERT_TRUE(rec.ok);
  const QByteArray full = ReadFile(Path("full.avi"));
  const std::vector<Span> spans = ChunkSpans(full, 2);
  ASSERT_EQ(int(spans.size()), int(rec.chunks.size()));
  const int movi = MoviData(full);
  const Span& mid = spans[spans.size() / 2];
  const std::vector<std::pair<const char*, qint64>> cuts = {
      {"inside the header", movi - 30},
      {"right after movi", movi + 3},
      {"at a chunk boundary", mid.pos},
      {"one byte into a chunk header", mid.pos + 1},
      {"one byte short of a chunk's end", mid.end - 1},
      {"right after a chunk", mid.end},
      {"inside the index", full.size() - 20},
  };
  for (const auto& [what, cut] : cuts) {
    SCOPED_TRACE(what);
    const QString path = Path("t.avi");
    const QByteArray cutBytes = full.left(int(cut));
    ASSERT_TRUE(WriteFile(path, cutBytes));
    int wholeVideo = 0, whole = 0;
    for (const Span& s : spans)
      if (s.end <= cut) {
        ++whole;
        wholeVideo += s.stream == 0;
      }
    const RepairReport r = RepairAvi(Native(path));
    if (cut < movi || whole == 0) {
      EXPECT_EQ(r.result, RepairResult::CannotRepair);
      EXPECT_EQ(ReadFile(path), cutBytes);
      continue;
    }
    ASSERT_EQ(r.result, RepairResult::Repaired);
    const Decoded d = DecodeAvi(path);
    EXPECT_EQ(d.errors, 0);
    std::vector<QByteArray> expected = DataOf(rec, 0);
    expected.resize(size_t(wholeVideo));
    EXPECT_EQ(d.packets[0], expected);
    EXPECT_EQ(d.headerFrames, wholeVideo);
  }
}

// A tiny recording cut at every byte offset: no crash, and either a file FFmpeg reads to the end
// with exactly the whole chunks, or the bytes left exactly as they were.
TEST_F(AviRepair, TruncationAtEveryOffsetOfASmallFile) {
  RecordingPlan plan;
  plan.width = 16;  // the muxer refuses smaller pictures
  plan.height = 16;
  plan.videoBuffers = 4;
  plan.finish = true;
  const RecordedAvi rec = RecordAvi(Path("small.avi"), plan);
  ASSERT_TRUE(rec.ok) << rec.error.toStdString();
  const QByteArray full = ReadFile(Path("small.avi"));
  const std::vector<Span> spans = ChunkSpans(full, 2);
  ASSERT_FALSE(spans.empty());
  // Thousands of replacements: in memory where the machine has a memory file system, since a disk
  // file system flushes on every rename over an existing file.
  QTemporaryDir shm(QStringLiteral("/dev/shm/tarsel-repair-XXXXXX"));
  const QString path = shm.isValid() ? shm.filePath("t.avi") : Path("t.avi");
  int repaired = 0;
  RepairOptions scratch;
  scratch.sync = false;  // thousands of scratch files: syncing each would only measure the disk
  for (qint64 cut = 0; cut < full.size(); ++cut) {
    const QByteArray bytes = full.left(int(cut));
    ASSERT_TRUE(WriteFile(path, bytes));
    const RepairReport r = RepairAvi(Native(path), scratch);
    int wholeVideo = 0;
    for (const Span& s : spans) wholeVideo += s.stream == 0 && s.end <= cut;
    if (r.result == RepairResult::Repaired) {
      ++repaired;
      EXPECT_EQ(r.videoFrames, uint64_t(wholeVideo)) << "cut at " << cut;
      // Decoding every cut is slow under the sanitizers; every 23rd one is read back.
      if (cut % 23 == 0) {
        const Decoded d = DecodeAvi(path);
        EXPECT_EQ(d.errors, 0) << "cut at " << cut;
        EXPECT_EQ(d.decodedVideo, wholeVideo) << "cut at " << cut;
      }
    } else {
      EXPECT_EQ(ReadFile(path), bytes) << "cut at " << cut;
    }
  }
  // Every cut after the first whole chunk is repairable.
  EXPECT_EQ(repaired, int(full.size() - spans.front().end));
}

// Hostile files: each either repaired with the chunks that can be believed or left untouched; none
// crashes, hangs or allocates what a size field claims.
struct Hostile {
  const char* name;
  // Changes the unfinished fixture (`movi`: where its movi data starts).
  std::function<void(QByteArray&, int movi)> mutate;
  RepairResult result;
  int videoFrames;  // kept frames when repaired; -1: all written ones
};

TEST_F(AviRepair, HostileFilesAreRepairedOrLeftUntouched) {
  const RecordedAvi rec = Unfinished("base.avi", 8, true);
  ASSERT_TRUE(rec.ok);
  const QByteArray base = ReadFile(Path("base.avi"));
  const int movi = MoviData(base);
  const std::vector<Span> spans = ChunkSpans(base, 2);
  ASSERT_GE(spans.size(), 6u);
  const Span third = spans[2];
  int videoBeforeThird = 0;
  for (size_t i = 0; i < 2; ++i) videoBeforeThird += spans[i].stream == 0;
  const int hdrl = base.indexOf("hdrl") - 8;

  const std::vector<Hostile> cases = {
      {"header list size past the end", [&](QByteArray& f, int) { Set32(f, hdrl + 4, 0x7ffffff0); },
       RepairResult::CannotRepair, 0},
      {"absurd size of a middle chunk", [&](QByteArray& f, int) { Set32(f, int(third.pos + 4), 0xfffffff0u); },
       RepairResult::Repaired, videoBeforeThird},
      {"movi list inside itself",
       [&](QByteArray& f, int m) {
         // A movi list header claiming the whole file, in front of the first chunk, twice.
         const QByteArray nested = QByteArray("LIST") + Le32(0xfffffff0u) + "movi";
         f.insert(m, nested + nested);
       },
       RepairResult::Repaired, -1},
      {"movi list size past the end", [&](QByteArray& f, int m) { Set32(f, m - 8, 0x7fffffff); },
       RepairResult::Repaired, -1},
      {"no stream lists",
       [&](QByteArray& f, int) {
         int at;
         while ((at = f.indexOf("strl")) >= 0) f.replace(at, 4, "xxxx");
       },
       RepairResult::CannotRepair, 0},
      {"no movi list", [&](QByteArray& f, int m) { f.replace(m - 4, 4, "mova"); }, RepairResult::CannotRepair, 0},
      {"garbage where chunks should be",
       [&](QByteArray& f, int m) {
         for (int i = m; i < f.size(); ++i) f[i] = char(0x80 + (i % 50));
       },
       RepairResult::NotNeeded, 0},
      {"stream number beyond the header's", [&](QByteArray& f, int) { f[int(third.pos)] = '7'; },
       RepairResult::Repaired, videoBeforeThird},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray bytes = base;
    c.mutate(bytes, movi);
    const QString path = Path("h.avi");
    ASSERT_TRUE(WriteFile(path, bytes));
    const RepairReport r = RepairAvi(Native(path));
    EXPECT_EQ(r.result, c.result);
    if (r.result != RepairResult::Repaired) {
      EXPECT_EQ(ReadFile(path), bytes);
      continue;
    }
    const int expected = c.videoFrames < 0 ? rec.Count(0) : c.videoFrames;
    EXPECT_EQ(r.videoFrames, uint64_t(expected));
    const Decoded d = DecodeAvi(path);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.decodedVideo, expected);
  }

  // Not an AVI at all, whatever its name: not touched and not counted as a recording.
  for (const QByteArray& other : {QByteArray(), QByteArray("RIFF"), QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16),
                                  QByteArray(5000, 'x')}) {
    const QString path = Path("o.avi");
    ASSERT_TRUE(WriteFile(path, other));
    EXPECT_EQ(JudgeAvi(Native(path)), AviState::NotAvi);
    EXPECT_EQ(RepairAvi(Native(path)).result, RepairResult::NotNeeded);
    EXPECT_EQ(ReadFile(path), other);
  }
}

// Past the segment limit the file goes on in AVIX segments with OpenDML indexes that FFmpeg reads
// (its index holds every frame and a seek lands on the right one). Cut again the way a recorder
// killed beyond 1 GB leaves it (first header still empty, later segments with sizes of zero) it
// comes back whole. Wrong: one RIFF past 4 GB sizes, ix offsets from the wrong base, the scan stopping
// at the first segment's end.
TEST_F(AviRepair, ManySegmentsGetOpenDmlIndexes) {
  const RecordedAvi rec = Unfinished("big.avi", 30, true);
  ASSERT_TRUE(rec.ok);
  const QString path = Path("big.avi");
  RepairOptions small;
  small.segmentLimit = 8 * 1024;
  const RepairReport r = RepairAvi(Native(path), small);
  ASSERT_EQ(r.result, RepairResult::Repaired);
  EXPECT_GE(r.segments, 4);
  const Decoded d = DecodeAvi(path);
  EXPECT_EQ(d.errors, 0);
  EXPECT_EQ(d.packets[0], DataOf(rec, 0));
  EXPECT_EQ(Joined(d.packets[1]), Joined(DataOf(rec, 1)));
  EXPECT_EQ(d.headerFrames, rec.Count(0));
  EXPECT_EQ(d.indexEntries, rec.Count(0));

  QByteArray file = ReadFile(path);
  EXPECT_GE(file.count("AVIX"), r.segments - 1);
  EXPECT_GE(file.count("ix00"), r.segments);
  EXPECT_GE(file.count("indx"), 2);

  {  // Seeking by the index lands on the frame asked for.
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr), 0);
    av::InputPtr in(raw);
    ASSERT_GE(avformat_find_stream_info(in.get(), nullptr), 0);
    const int target = rec.Count(0) - 3;
    ASSERT_GE(av_seek_frame(in.get(), 0, target, AVSEEK_FLAG_ANY), 0);
    av::PacketPtr pkt(av_packet_alloc());
    while (av_read_frame(in.get(), pkt.get()) >= 0 && pkt->stream_index != 0) av_packet_unref(pkt.get());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(pkt->data), pkt->size), DataOf(rec, 0)[size_t(target)]);
  }

  // The muxer's state when killed in a later segment: first header as at the start, the current
  // segment's sizes zero, its indexes missing, the last chunk cut.
  const int movi = MoviData(file);
  Set32(file, 4, uint32_t(movi - 8));
  Set32(file, movi - 8, 4);
  const int lastRiff = file.lastIndexOf("RIFF");
  Set32(file, lastRiff + 4, 12);
  Set32(file, lastRiff + 16, 4);
  const int lastIx = file.indexOf("ix00", lastRiff);
  ASSERT_GT(lastIx, 0);
  file.truncate(lastIx - 5);
  ASSERT_TRUE(WriteFile(path, file));
  EXPECT_EQ(JudgeAvi(Native(path)), AviState::Unfinished);
  const RepairReport again = RepairAvi(Native(path), small);
  ASSERT_EQ(again.result, RepairResult::Repaired);
  const Decoded d2 = DecodeAvi(path);
  EXPECT_EQ(d2.errors, 0);
  std::vector<QByteArray> expected = DataOf(rec, 0);
  // Only the very last chunk was cut; if it was a video frame it is gone.
  const bool lastWasVideo = rec.chunks.back().stream == 0;
  if (lastWasVideo) expected.pop_back();
  EXPECT_EQ(d2.packets[0], expected);
}

// A disk that fills up during the repair: the original stays as it was and the half-written copy is
// removed. Wrong: writing in place, or renaming before checking the writes.
TEST_F(AviRepair, FailedWriteLeavesTheOriginal) {
  const RecordedAvi rec = Unfinished("full-disk.avi", 20, true);
  ASSERT_TRUE(rec.ok);
  const QString path = Path("full-disk.avi");
  const QByteArray before = ReadFile(path);
  // A file size limit stands in for a full disk: writes past it fail with EFBIG.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  struct rlimit was {};
  ::getrlimit(RLIMIT_FSIZE, &was);
  struct rlimit small = was;
  small.rlim_cur = rlim_t(before.size() / 2);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const RepairReport r = RepairAvi(Native(path));
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(r.result, RepairResult::CannotRepair);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(RepairTempPath(Native(path)))));
  // With room again it works, and a leftover copy of an interrupted repair is no obstacle.
  ASSERT_TRUE(WriteFile(QString::fromStdString(RepairTempPath(Native(path))), "stale"));
  EXPECT_EQ(RepairAvi(Native(path)).result, RepairResult::Repaired);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(RepairTempPath(Native(path)))));
}

// The album pass: only unfinished ".avi" files directly in the folder, any letter case; finished
// ones, other files, sub-folders and hidden files are not touched. Names come back sorted.
TEST_F(AviRepair, AlbumPassRepairsOnlyUnfinishedClipsOfTheFolder) {
  ASSERT_TRUE(Unfinished("VIDEO0002.AVI", 10).ok);
  ASSERT_TRUE(Unfinished("VIDEO0001.avi", 10, false).ok);
  ASSERT_TRUE(Finished("VIDEO0003.AVI", 10).ok);
  ASSERT_TRUE(QDir(dir_.path()).mkpath("sub"));
  ASSERT_TRUE(Unfinished("sub/VIDEO0009.AVI", 10).ok);
  ASSERT_TRUE(QFile::copy(Path("VIDEO0002.AVI"), Path("copy.avi.bak")));
  ASSERT_TRUE(QFile::copy(Path("VIDEO0002.AVI"), Path(".hidden.avi")));
  // Unfinished and beyond help: the header itself is cut off.
  ASSERT_TRUE(WriteFile(Path("VIDEO0004.AVI"), ReadFile(Path("VIDEO0002.AVI")).left(200)));
  ASSERT_TRUE(WriteFile(Path("notes.avi"), "not a clip"));

  std::map<QString, QByteArray> untouched;
  for (const char* n : {"VIDEO0003.AVI", "sub/VIDEO0009.AVI", "copy.avi.bak", ".hidden.avi", "VIDEO0004.AVI", "notes.avi"})
    untouched[n] = ReadFile(Path(n));

  const AlbumRepairOutcome o = RepairUnfinishedRecordings(Native(dir_.path()));
  EXPECT_EQ(o.repaired, (std::vector<std::string>{"VIDEO0001.avi", "VIDEO0002.AVI"}));
  EXPECT_EQ(o.unrepairable, (std::vector<std::string>{"VIDEO0004.AVI"}));
  for (const auto& [name, bytes] : untouched) EXPECT_EQ(ReadFile(Path(name)), bytes) << name.toStdString();
  EXPECT_EQ(JudgeAvi(Native(Path("VIDEO0001.avi"))), AviState::Finished);
  EXPECT_EQ(JudgeAvi(Native(Path("VIDEO0002.AVI"))), AviState::Finished);
  // No leftovers of the repair.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 7);
}

}  // namespace
}  // namespace tarsel::test
