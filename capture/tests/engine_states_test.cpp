#include <QColor>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/logic/capture_logic.h"
#include "capture/engine/free_space_reader.h"
#include "capture/engine/snapshot_writer.h"
#include "capture/tests/engine_fixture.h"

namespace tarsel::test {
namespace {

// State x operation: where the engine ends up and how many boxes it showed on the way.
struct StateCase {
  const char* name;
  bool camera;
  std::function<void(CaptureEngine&, RecordingHost&)> before;
  std::function<bool(CaptureEngine&, RecordingHost&, const QString& file)> op;
  bool result, built, recording;
  int prompts;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

const auto kNothing = [](CaptureEngine&, RecordingHost&) {};
const auto kRecording = [](CaptureEngine& e, RecordingHost&) {
  ASSERT_TRUE(e.RecordToFile(QDir::temp().filePath("tarsel-state-before.avi"), 30, false, 0));
};

class EngineStates : public EngineTest, public ::testing::WithParamInterface<StateCase> {
 public:
  void OpenNow() { Open(); }
};

TEST_P(EngineStates, Table) {
  const StateCase& c = GetParam();
  if (!c.camera) camsim::UnplugCamera();
  Open();
  EXPECT_TRUE(engine_->flags().Valid());
  c.before(*engine_, host_);
  EXPECT_TRUE(engine_->flags().Valid());
  const int promptsBefore = host_.prompts.size();
  EXPECT_EQ(c.op(*engine_, host_, File("state.avi")), c.result);
  // The state table's invariant holds after the operation, and again once a stop has finished.
  EXPECT_TRUE(engine_->flags().Valid());
  EXPECT_EQ(IsGraphBuilt(), c.built);
  EXPECT_EQ(IsRecording(), c.recording);
  if (!IsRecording()) {
    ASSERT_TRUE(WaitUntilSettled());
  }
  EXPECT_TRUE(engine_->flags().Valid());
  EXPECT_EQ(host_.prompts.size() - promptsBefore, c.prompts);
  EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
  EXPECT_TRUE(ShownBoxes().isEmpty());
  CloseCaptureEngine();
  EXPECT_TRUE(engine_->flags().Valid());
  EXPECT_FALSE(IsGraphBuilt());
  EXPECT_FALSE(IsRecording());
  QFile::remove(QDir::temp().filePath("tarsel-state-before.avi"));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, EngineStates,
    ::testing::Values(
        StateCase{"OpenWithCamera", true, kNothing, [](CaptureEngine& e, RecordingHost&, const QString&) { return e.IsGraphBuilt(); },
                  true, true, false, 0},
        StateCase{"OpenWithoutCamera", false, kNothing, [](CaptureEngine& e, RecordingHost&, const QString&) { return e.IsGraphBuilt(); },
                  false, false, false, 0},
        StateCase{"RecordWithoutCamera", false, kNothing,
                  [](CaptureEngine& e, RecordingHost&, const QString& f) { return e.RecordToFile(f, 30, false, 0); }, false, false, false, 0},
        StateCase{"SnapshotWithoutCamera", false, kNothing,
                  [](CaptureEngine& e, RecordingHost&, const QString& f) { return e.TakeSnapshot(f + ".bmp"); }, false, false, false, 0},
        StateCase{"RecordFromPreview", true, kNothing,
                  [](CaptureEngine& e, RecordingHost&, const QString& f) { return e.RecordToFile(f, 30, false, 0); }, true, true, true, 1},
        StateCase{"RecordPromptRefused", true, kNothing,
                  [](CaptureEngine& e, RecordingHost& h, const QString& f) {
                    h.answers = {false};
                    return e.RecordToFile(f, 30, false, 0);
                  },
                  false, true, false, 1},
        StateCase{"RecordWhileRecording", true, kRecording,
                  [](CaptureEngine& e, RecordingHost&, const QString& f) { return e.RecordToFile(f, 30, false, 0); }, false, true, true, 0},
        StateCase{"RunRecordingWhileRecording", true, kRecording,
                  [](CaptureEngine& e, RecordingHost&, const QString&) { return e.RunRecording(); }, true, true, true, 0},
        StateCase{"RunRecordingFromPreview", true, kNothing, [](CaptureEngine& e, RecordingHost&, const QString&) { return e.RunRecording(); },
                  false, true, false, 0},
        StateCase{"HaltWhileRecording", true, kRecording, [](CaptureEngine& e, RecordingHost&, const QString&) { return e.HaltRecording(); },
                  true, true, false, 0},
        StateCase{"HaltWithoutRecording", true, kNothing, [](CaptureEngine& e, RecordingHost&, const QString&) { return e.HaltRecording(); },
                  false, true, false, 0},
        StateCase{"EndWhileRecording", true, kRecording, [](CaptureEngine& e, RecordingHost&, const QString&) { return e.EndRecording(); },
                  true, true, false, 0},
        StateCase{"EndWithoutRecording", true, kNothing, [](CaptureEngine& e, RecordingHost&, const QString&) { return e.EndRecording(); },
                  true, true, false, 0},
        StateCase{"EscapeWithoutRecording", true, kNothing,
                  [](CaptureEngine& e, RecordingHost&, const QString&) {
                    e.NoteEscapeKeyPressed();
                    return e.CheckEscapeKey();
                  },
                  false, true, false, 0},
        StateCase{"SnapshotWhileRecording", true, kRecording,
                  [](CaptureEngine& e, RecordingHost&, const QString& f) { return e.TakeSnapshot(f + ".bmp"); }, false, true, true, 0},
        StateCase{"FormatWhileRecording", true, kRecording,
                  [](CaptureEngine& e, RecordingHost&, const QString&) {
                    e.ApplyStreamFormat(StreamFormat{"BGR", 160, 120, 0});
                    StreamFormat f;
                    return e.GetCurrentStreamFormat(f) && f.colourSpace == "BGR";
                  },
                  false, true, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, RefusedFormatKeepsTheOldOneWithoutABox) {
  Open();
  ApplyStreamFormat(StreamFormat{"BGR", 320, 240, 0});
  ASSERT_TRUE(WaitForFrames(1));
  StreamFormat before;
  ASSERT_TRUE(GetCurrentStreamFormat(before));
  EXPECT_EQ(before.colourSpace, "BGR");
  for (const StreamFormat& refused : {StreamFormat{"I420", 800, 600, 0}, StreamFormat{"NV12", 320, 240, 0},
                                      StreamFormat{"I420", 0, 0, 0}}) {
    ApplyStreamFormat(refused);
    StreamFormat now;
    ASSERT_TRUE(GetCurrentStreamFormat(now));
    EXPECT_EQ(now, before) << refused.colourSpace.toStdString() << refused.width;
    EXPECT_TRUE(IsGraphBuilt());
  }
  ASSERT_TRUE(WaitForFrames(2));
  EXPECT_EQ(NewestPreviewFrame().image.size(), QSize(320, 240));
  EXPECT_TRUE(host_.errors.isEmpty());
  // A size outside the format page's table that the camera offers is taken.
  ApplyStreamFormat(StreamFormat{"I420", 352, 288, 0});
  ASSERT_TRUE(PumpUntil([this] { return NewestPreviewFrame().image.size() == QSize(352, 288); }));
  EXPECT_EQ(CurrentVideoRect(), QRect(10, 20, 320, 240));
}

TEST_F(EngineTest, DeviceLossReportedSeveralWaysWhileItsBoxIsOpenIsHandledOnce) {
  Open();
  ASSERT_TRUE(WaitForFrames(1));
  // The box runs a nested event loop: the bus error, the monitor's removal and the watchdog all
  // come due while it is open.
  // The view hears of the loss before the box opens (so it can close what needs the camera, and
  // the camera's return during the box finds the loss known): a report after the box fails here.
  int reportsWhenTheBoxOpened = -1;
  host_.duringError = [this, &reportsWhenTheBoxOpened] {
    reportsWhenTheBoxOpened = host_.lostReports;
    PumpFor(3000);
  };
  host_.onToggle = [this] { CloseCaptureEngine(); };
  camsim::UnplugCamera();
  ASSERT_TRUE(PumpUntil([&] { return host_.toggles > 0; }));
  PumpFor(2500);
  EXPECT_EQ(host_.errors, QStringList{"Stopping Capture (Device Lost)"});
  EXPECT_EQ(reportsWhenTheBoxOpened, 1);
  EXPECT_EQ(host_.toggles, 1);
  EXPECT_EQ(host_.lostReports, 1);
  EXPECT_FALSE(IsGraphBuilt());
}

// The camera pulled while recording: the box is answered and the engine closed before the file's
// worker reports. The status line then said "Stopping capture..." for good; it must say that the
// recording stopped, and the file must still be finished without the engine.
TEST_F(EngineTest, ARecordingLostWithTheCameraEndsTheStoppingTextAfterTheEngineCloses) {
  Open();
  ASSERT_TRUE(WaitForFrames(1));
  const QString avi = File("lost.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, false, 0));
  ASSERT_TRUE(PumpUntil([this] { return host_.framesReady > 20; }));
  host_.onToggle = [this] { CloseCaptureEngine(); };
  camsim::UnplugCamera();
  ASSERT_TRUE(PumpUntil([&] { return host_.toggles > 0; }));
  EXPECT_EQ(host_.errors, QStringList{"Stopping Capture (Device Lost)"});
  ASSERT_GE(host_.statuses.size(), 2);
  EXPECT_EQ(host_.statuses[host_.statuses.size() - 2], "Stopping capture...");
  EXPECT_EQ(host_.statuses.last(), "Recording stopped");
  ASSERT_TRUE(CaptureEngine::WaitForFinalisers(10000));
  const AviInfo info = InspectAvi(avi);
  ASSERT_TRUE(info.opened);
  EXPECT_GT(info.videoFrames, 0);
  EXPECT_EQ(info.decodedLast, info.videoFrames);
}

TEST_F(EngineTest, CameraPulledDuringTheStartPromptEndsTheStartWithOneMessage) {
  Open();
  ASSERT_TRUE(WaitForFrames(1));
  host_.duringPrompt = [this] {
    // Pulled once the recording graph shows pictures: before that, a loss is a failed start.
    const int seen = host_.framesReady;
    PumpUntil([&] { return host_.framesReady > seen + 1; }, 8000);
    camsim::UnplugCamera();
    PumpUntil([this] { return !IsGraphBuilt(); }, 8000);
  };
  EXPECT_FALSE(RecordToFile(File("pulled.avi"), 30, false, 0));
  EXPECT_FALSE(IsRecording());
  EXPECT_EQ(host_.errors, QStringList{"Stopping Capture (Device Lost)"});
  EXPECT_EQ(host_.toggles, 1);
}

QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(EngineTest, SnapshotFromThePreviewIsABottomUpBmp) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 320, 240, 0});
  ASSERT_TRUE(WaitForFrames(2));
  const QString bmp = File("IMAGE01.BMP");
  ASSERT_TRUE(TakeSnapshot(bmp));
  EXPECT_EQ(host_.statuses.last(), "Snap shot has saved 'IMAGE01.BMP' to Album Folder");
  const QByteArray b = Read(bmp);
  ASSERT_EQ(b.size(), 54 + 960 * 240);
  EXPECT_EQ(b.left(54), BmpHeader(320, 240));
  EXPECT_EQ(QDir(folder_.path()).entryList({"IMAGE01.BMP*"}, QDir::Files), QStringList{"IMAGE01.BMP"});
  // An existing file of that name is replaced.
  ASSERT_TRUE(TakeSnapshot(bmp));
  EXPECT_EQ(Read(bmp).size(), b.size());
}

// The preview sink holds 32-bit frames; the snapshot of one is still a 24-bit BMP, pixel for pixel
// the picture the view paints. Caught: a 32-bit file, the fourth byte written as a colour, channels
// swapped in the file or in the preview picture.
TEST_F(EngineTest, SnapshotOfA32BitPreviewIsThe24BitPictureShown) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(2));
  // Held still so that the snapshot and the picture are the same frame (well within the loss timeout).
  camsim::StallFrames(true);
  PumpFor(100);
  const PreviewFrame shown = NewestPreviewFrame();
  const QString bmp = File("IMAGE04.BMP");
  const bool taken = TakeSnapshot(bmp);
  const PreviewFrame after = NewestPreviewFrame();
  camsim::StallFrames(false);
  ASSERT_TRUE(taken);
  ASSERT_EQ(shown.sequence, after.sequence) << "a frame came while stalled";
  ASSERT_EQ(shown.image.format(), kPreviewImageFormat);
  ASSERT_EQ(shown.image.size(), QSize(160, 120));
  const QByteArray b = Read(bmp);
  ASSERT_EQ(b.size(), 54 + 480 * 120);
  EXPECT_EQ(b.left(54), BmpHeader(160, 120));
  int coloured = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      const QRgb p = shown.image.pixel(x, y);
      const char* f = b.constData() + 54 + 480 * (119 - y) + 3 * x;
      ASSERT_EQ(QColor(uint8_t(f[2]), uint8_t(f[1]), uint8_t(f[0])), QColor(p)) << x << "," << y;
      if (qRed(p) != qBlue(p)) ++coloured;
    }
  EXPECT_GT(coloured, 160 * 120 / 4) << "the camera's picture has too little colour to show a channel swap";
}

TEST_F(EngineTest, SnapshotThroughAClipRestoresThePreviewAndRemovesTheClip) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  const QString bmp = File("IMAGE02.BMP");
  ASSERT_TRUE(SnapshotViaClip(bmp));
  // The clip is finalised and decoded away from the GUI thread; the status line tells the result.
  EXPECT_TRUE(IsFinalising());
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_EQ(host_.statuses.last(), "Snap shot has saved 'IMAGE02.BMP' to Album Folder");
  const QByteArray b = Read(bmp);
  ASSERT_EQ(b.size(), 54 + 480 * 120);
  EXPECT_EQ(b.left(54), BmpHeader(160, 120));
  EXPECT_FALSE(QFileInfo::exists(JoinPath(WorkFolder(), "CAPTURE.AVI")));
  EXPECT_TRUE(IsGraphBuilt());
  EXPECT_TRUE(WaitForFrames(2));
}

TEST_F(EngineTest, SnapshotIntoAMissingFolderDoesNotBlameDiskSpace) {
  Open();
  ASSERT_TRUE(WaitForFrames(1));
  EXPECT_FALSE(TakeSnapshot(File("no-such-folder/IMAGE03.BMP")));
  EXPECT_EQ(host_.statuses.last(), "Fail to snapshot (Cannot write the file)");
  EXPECT_TRUE(IsGraphBuilt());
}

// 32-bit rows B, G, R, x as the preview sink gives them: the file keeps B, G, R of every pixel in
// 24-bit rows padded to 4 bytes. Widths around the padding, strides with and without slack.
TEST(SnapshotWriter, DropsTheFourthByteOf32BitRows) {
  QTemporaryDir dir;
  const struct {
    int width, height, slack;
  } cases[] = {{1, 1, 0}, {2, 3, 0}, {3, 2, 12}, {5, 4, 4}, {160, 3, 0}, {161, 2, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const int stride = c.width * 4 + c.slack;
    std::vector<uint8_t> top(size_t(stride) * size_t(c.height), 0xEE);
    const auto colour = [](int x, int y, int channel) { return uint8_t(x * 7 + y * 31 + channel * 85 + 1); };
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        uint8_t* p = top.data() + size_t(stride) * size_t(y) + size_t(x) * 4;
        for (int ch = 0; ch < 3; ++ch) p[ch] = colour(x, y, ch);
        p[3] = 0x5A;  // whatever the sink leaves there
      }
    const QString path = dir.filePath(QString("x%1.bmp").arg(c.width));
    ASSERT_EQ(WriteBgrxSnapshot(path, top.data(), top.size(), c.width, c.height, stride), SnapshotResult::Written);
    const QByteArray b = Read(path);
    const int row = BmpRowBytes(c.width);
    ASSERT_EQ(b.size(), 54 + row * c.height);
    EXPECT_EQ(b.left(54), BmpHeader(c.width, c.height));  // 24 bits per pixel
    for (int y = 0; y < c.height; ++y) {
      const char* r = b.constData() + 54 + row * (c.height - 1 - y);
      for (int x = 0; x < c.width; ++x)
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(uint8_t(r[3 * x + ch]), colour(x, y, ch)) << x << "," << y << "/" << ch;
      for (int pad = 3 * c.width; pad < row; ++pad) ASSERT_EQ(r[pad], 0) << "padding of row " << y;
    }
  }
  // A stride too small for 32-bit rows, or data one byte short: nothing written.
  std::vector<uint8_t> data(size_t(8) * 4 * 2);
  EXPECT_EQ(WriteBgrxSnapshot(dir.filePath("narrow.bmp"), data.data(), data.size(), 8, 2, 8 * 3),
            SnapshotResult::NoPicture);
  EXPECT_EQ(WriteBgrxSnapshot(dir.filePath("short.bmp"), data.data(), data.size() - 1, 8, 2, 8 * 4),
            SnapshotResult::NoPicture);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("narrow.bmp")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("short.bmp")));
}

TEST(SnapshotWriter, PadsRowsAndStoresThemBottomUp) {
  QTemporaryDir dir;
  for (int width : {160, 161, 162, 163}) {
    const int height = 3, stride = width * 3 + 7;
    std::vector<uint8_t> top(size_t(stride) * height, 0);
    for (int y = 0; y < height; ++y) top[size_t(stride) * y] = uint8_t(10 + y);  // first blue byte of each row
    const QString path = dir.filePath(QString("w%1.bmp").arg(width));
    ASSERT_EQ(WriteBgrSnapshot(path, top.data(), top.size(), width, height, stride), SnapshotResult::Written);
    const QByteArray b = Read(path);
    const int row = BmpRowBytes(width);
    ASSERT_EQ(b.size(), 54 + row * height) << width;
    EXPECT_EQ(b.left(54), BmpHeader(width, height));
    for (int y = 0; y < height; ++y) EXPECT_EQ(uint8_t(b[54 + row * (height - 1 - y)]), 10 + y) << width;
  }
  // Short data or no picture: nothing written.
  std::vector<uint8_t> little(10);
  EXPECT_EQ(WriteBgrSnapshot(dir.filePath("short.bmp"), little.data(), little.size(), 160, 120, 480),
            SnapshotResult::NoPicture);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("short.bmp")));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);
}

// The preview has no picture yet (a camera slow with its first frame): the snapshot comes from a
// short clip instead. Wrong: TakeSnapshot giving up when the preview has none (no file, and the
// failure text on the status line).
TEST_F(EngineTest, SnapshotWithoutAPreviewPictureComesFromAClip) {
  camsim::DelayFirstFrames(4000, 1);
  Open();
  ASSERT_TRUE(IsGraphBuilt());
  ASSERT_EQ(NewestPreviewFrame().sequence, 0u);
  const QString bmp = File("IMAGE05.BMP");
  const bool started = TakeSnapshot(bmp);
  camsim::DelayFirstFrames(0, 0);
  ASSERT_TRUE(started);
  EXPECT_TRUE(IsFinalising());  // the clip's file is being finalised
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_EQ(host_.statuses.last(), "Snap shot has saved 'IMAGE05.BMP' to Album Folder");
  const QByteArray b = Read(bmp);
  ASSERT_GT(b.size(), 54);
  EXPECT_TRUE(b.startsWith("BM"));
  EXPECT_FALSE(QFileInfo::exists(JoinPath(WorkFolder(), "CAPTURE.AVI")));
}

// An Escape press is consumed by the first key-down check, whether a recording runs or not. Wrong: a
// press kept until a recording runs, so that any key-down long after it stops a later recording.
TEST_F(EngineTest, AnEscapePressIsConsumedOnce) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  NoteEscapeKeyPressed();
  EXPECT_FALSE(CheckEscapeKey());  // nothing to stop
  ASSERT_TRUE(RecordToFile(File("escape.avi"), 30, false, 0));
  EXPECT_FALSE(CheckEscapeKey());  // that press is gone
  EXPECT_TRUE(IsRecording());
  NoteEscapeKeyPressed();
  EXPECT_TRUE(CheckEscapeKey());
  EXPECT_FALSE(IsRecording());
  EXPECT_FALSE(CheckEscapeKey());
  ASSERT_TRUE(WaitUntilSettled());
}

// The disk margin's free space is read away from the GUI thread: a file system that takes seconds to
// answer holds up neither the recording's ticks nor its time limit. Wrong: reading it on the tick (the
// live figures stop while it hangs, and the stop comes late), or once per tick on a worker.
TEST_F(EngineTest, AHangingFreeSpaceReadingHoldsUpNoTick) {
  // Shared with the worker, which may still be on its way out when the test ends.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> reads{0};
    std::atomic<bool> onGuiThread{false};
  };
  auto gate = std::make_shared<Gate>();
  const std::thread::id gui = std::this_thread::get_id();
  FreeSpaceReader::SetReadForTesting([gate, gui](const QString&) -> std::optional<uint64_t> {
    ++gate->reads;
    if (std::this_thread::get_id() == gui) gate->onGuiThread = true;
    std::unique_lock lock(gate->m);
    gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->released; });
    return uint64_t(1) << 40;
  });
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  ASSERT_TRUE(RecordToFile(File("hang.avi"), 30, true, 2));
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 8000));
  const qint64 took = t.elapsed();
  {
    std::lock_guard lock(gate->m);
    gate->released = true;
  }
  gate->cv.notify_all();
  EXPECT_FALSE(gate->onGuiThread);
  EXPECT_EQ(gate->reads, 1);  // the one under way is waited for, not doubled
  EXPECT_LT(took, 3500);
  int live = 0;
  for (const QString& s : host_.statuses) live += s.contains("dropped) ") ? 1 : 0;
  EXPECT_GE(live, 20) << "the live figures stopped while the reading hung";
  ASSERT_TRUE(WaitUntilSettled());
  FreeSpaceReader::SetReadForTesting({});
}

}  // namespace
}  // namespace tarsel::test
