#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "capture/tests/engine_fixture.h"
#include "platform/numbering.h"

namespace tarsel::test {
namespace {

// The numbers of the final statistics line: frames, tenths of seconds, dropped.
struct FinalLine {
  bool ok = false;
  int frames = 0, tenths = 0, dropped = 0;
};
FinalLine ParseFinal(const QString& s) {
  static const QRegularExpression re(QStringLiteral("^Captured (\\d+) frames in (\\d+)\\.(\\d) sec \\((\\d+) dropped\\)"));
  const auto m = re.match(s);
  FinalLine f;
  if (!m.hasMatch()) return f;
  f.ok = true;
  f.frames = m.captured(1).toInt();
  f.tenths = m.captured(2).toInt() * 10 + m.captured(3).toInt();
  f.dropped = m.captured(4).toInt();
  return f;
}

struct RecordCase;
void PrintTo(const RecordCase& c, std::ostream* os);
struct RecordCase {
  const char* name;
  int fps;
  const char* colourSpace;
  bool audio;
  camsim::VideoMode mode;
  const char* pixelFormat;  // FFmpeg's name of what the AVI must hold
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class Recording : public EngineTest, public ::testing::WithParamInterface<RecordCase> {
 protected:
  void TearDown() override {
    camsim::SetVideoMode(camsim::VideoMode::kRaw);
    EngineTest::TearDown();
  }
};

// A limited recording holds the picked format at the picked rate, frame count in step with time,
// with a PCM sound track exactly when a microphone was chosen.
TEST_P(Recording, HoldsThePickedFormatForTheLimitedTime) {
  const RecordCase& c = GetParam();
  camsim::SetVideoMode(c.mode);
  // The camera offers its formats when it is plugged in.
  camsim::UnplugCamera();
  camsim::PlugCamera();
  // Without an Audio value a camera found by its name records without sound.
  WriteProfile(c.audio ? "[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=x\n" : "[CAPTURE_DEVICE]\nVideo=USB PC Camera\n");
  Open();
  ApplyStreamFormat(StreamFormat{c.colourSpace, 320, 240, 0});
  ASSERT_TRUE(WaitForFrames(2));
  const QString avi = File("clip.avi");
  ASSERT_TRUE(RecordToFile(avi, c.fps, true, 3));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 60000));
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_TRUE(IsGraphBuilt());
  EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
  const AviInfo info = InspectAvi(avi);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.pixelFormat, c.pixelFormat);
  EXPECT_EQ(QSize(info.width, info.height), QSize(320, 240));
  EXPECT_NEAR(info.fps, c.fps, 0.01);
  EXPECT_EQ(info.audioStreams, c.audio ? 1 : 0);
  if (c.audio) {
    EXPECT_EQ(info.audioCodec, "pcm_s16le");
  }
  EXPECT_EQ(info.decodedLast, info.videoFrames);
  const FinalLine f = ParseFinal(host_.statuses.last());
  ASSERT_TRUE(f.ok) << host_.statuses.last().toStdString();
  // The line counts the file's frames (those the driver lost are filled in by repeating the one
  // before) over the time from the start to the stop, which the limit ends on its first tick past it.
  EXPECT_EQ(f.frames, info.videoFrames);
  EXPECT_GE(f.tenths, 30);
  EXPECT_LE(f.tenths, 40);
  // The file fills the three limited seconds at the rate (a tenth of slack below: a loaded machine
  // may run the simulated driver late).
  EXPECT_GE(info.videoFrames, c.fps * 3 * 9 / 10 - 1);
  EXPECT_LE(info.videoFrames, c.fps * 4 + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Recording,
    ::testing::Values(RecordCase{"I420at30WithSound", 30, "I420", true, camsim::VideoMode::kRaw, "yuv420p"},
                      RecordCase{"BGRat7Silent", 7, "BGR", false, camsim::VideoMode::kRaw, "bgr24"},
                      RecordCase{"BGRat30WithSound", 30, "BGR", true, camsim::VideoMode::kRaw, "bgr24"},
                      RecordCase{"I420at7Silent", 7, "I420", false, camsim::VideoMode::kRaw, "yuv420p"},
                      RecordCase{"I420FromMjpegCamera", 30, "I420", true, camsim::VideoMode::kMjpegOnly, "yuv420p"},
                      RecordCase{"YUY2FromMjpegCamera", 30, "YUY2", false, camsim::VideoMode::kMjpegOnly, "yuyv422"},
                      // A camera that lists rates (30 and 15) instead of a range: 7 fps is none of them.
                      RecordCase{"I420at7FromUvcCamera", 7, "I420", true, camsim::VideoMode::kUvc, "yuv420p"},
                      RecordCase{"I420at30FromUvcCamera", 30, "I420", true, camsim::VideoMode::kUvc, "yuv420p"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every way a recording ends leaves a finalised AVI that plays to its last frame.
struct StopCase {
  const char* name;
  std::function<void(EngineTest&, RecordingHost&)> stop;
  bool deviceLost;
  const char* error;  // the one message expected, or null
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class RecordingStop : public EngineTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  void TearDown() override {
    camsim::PlugMicrophone();
    EngineTest::TearDown();
  }
};

TEST_P(RecordingStop, FinalisesTheFile) {
  const StopCase& c = GetParam();
  // The view closes the engine on its preview toggle.
  host_.onToggle = [this] { CloseCaptureEngine(); };
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 320, 240, 0});
  ASSERT_TRUE(WaitForFrames(2));
  const QString avi = File("stop.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, false, 0));
  PumpFor(1500);
  ASSERT_TRUE(IsRecording());
  c.stop(*this, host_);
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }));
  ASSERT_TRUE(CaptureEngine::WaitForFinalisers(30000));
  ASSERT_TRUE(WaitUntilSettled());
  PumpFor(300);
  EXPECT_EQ(host_.lostReports, c.deviceLost ? 1 : 0);
  if (c.error) {
    ASSERT_EQ(host_.errors.size(), 1) << host_.errors.join("|").toStdString();
    EXPECT_TRUE(host_.errors[0].startsWith(c.error)) << host_.errors[0].toStdString();
  } else {
    EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
  }
  const AviInfo info = InspectAvi(avi);
  ASSERT_TRUE(info.opened);
  EXPECT_GE(info.videoFrames, 20);
  EXPECT_EQ(info.decodedLast, info.videoFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, RecordingStop,
    ::testing::Values(
        StopCase{"StopButton", [](EngineTest& t, RecordingHost&) { EXPECT_TRUE(t.engine().EndRecording()); }, false,
                 nullptr},
        StopCase{"Escape",
                 [](EngineTest& t, RecordingHost&) {
                   EXPECT_FALSE(t.engine().CheckEscapeKey());  // no press yet
                   t.engine().NoteEscapeKeyPressed();
                   EXPECT_TRUE(t.engine().CheckEscapeKey());
                   EXPECT_TRUE(t.engine().IsGraphBuilt());
                 },
                 false, nullptr},
        StopCase{"PreviewToggle", [](EngineTest&, RecordingHost& h) { h.TogglePreview(); }, false, nullptr},
        StopCase{"EngineClose", [](EngineTest& t, RecordingHost&) { t.engine().CloseCaptureEngine(); }, false, nullptr},
        StopCase{"CameraPulled", [](EngineTest&, RecordingHost&) { camsim::UnplugCamera(); }, true,
                 "Stopping Capture (Device Lost)"},
        StopCase{"MicrophonePulled", [](EngineTest&, RecordingHost&) { camsim::UnplugMicrophone(); }, false,
                 "The microphone stopped"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, TimeLimitStopsOnTheFirstTickPastIt) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(2));
  const QString avi = File("limit.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, true, 2));
  // The recording's clock starts as the prompt is answered, just before RecordToFile returns.
  QElapsedTimer wall;
  wall.start();
  EXPECT_TRUE(host_.timers.count(kRecordTimerId));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }));
  const qint64 ran = wall.elapsed();
  EXPECT_FALSE(host_.timers.count(kRecordTimerId));
  // Not before the two seconds, and on a tick soon after them (slack for a loaded machine).
  EXPECT_GE(ran, 1990);
  EXPECT_LT(ran, 3000);
  ASSERT_TRUE(WaitUntilSettled());
  const FinalLine f = ParseFinal(host_.statuses.last());
  ASSERT_TRUE(f.ok);
  const AviInfo info = InspectAvi(avi);
  EXPECT_EQ(info.decodedLast, info.videoFrames);
  EXPECT_GE(info.videoFrames, 55);
  // The final line gives the file's frames and the recording's time from its start to its stop: the
  // time the test measured, not the frames' (which the frames on their way at either end shorten).
  EXPECT_EQ(f.frames, info.videoFrames);
  EXPECT_GE(f.tenths, 20);
  EXPECT_NEAR(f.tenths, ran / 100, 2) << ran << " ms";
  // The live line ran while recording.
  EXPECT_TRUE(host_.statuses.filter(QRegularExpression("^Captured \\d+ frames \\(\\d+ dropped\\) \\d+\\.\\dsec$")).size() > 5);
}

TEST_F(EngineTest, RefusedPromptBringsThePreviewBack) {
  Open();
  ASSERT_TRUE(WaitForFrames(1));
  host_.answers = {false};
  EXPECT_FALSE(RecordToFile(File("no.avi"), 30, false, 0));
  EXPECT_EQ(host_.prompts.size(), 1);
  EXPECT_FALSE(IsRecording());
  EXPECT_TRUE(IsGraphBuilt());
  EXPECT_TRUE(WaitForFrames(2));
  EXPECT_TRUE(host_.errors.isEmpty());
}

TEST_F(EngineTest, UnwritableTargetShowsOneMessageAndKeepsThePreview) {
  Open();
  ASSERT_TRUE(WaitForFrames(1));
  EXPECT_FALSE(RecordToFile(File("missing-folder/clip.avi"), 30, false, 0));
  EXPECT_EQ(host_.errors, QStringList{"Cannot set output file"});
  EXPECT_TRUE(host_.prompts.isEmpty());
  EXPECT_TRUE(IsGraphBuilt());
  EXPECT_TRUE(WaitForFrames(2));
}

bool MicrophoneListed() {
  CaptureDeviceList video, audio;
  EnumerateCaptureDevices(video, audio);
  return !audio.empty();
}

// The microphone is judged when a recording starts. Pulled since the preview opened: the clip is
// recorded without sound and the prompt says so (before: "Cannot start the microphone" and no
// recording at all, until the preview was switched off and on). Plugged back: the next clip has its
// sound again (before: silently without sound until the preview was switched off and on).
TEST_F(EngineTest, MicrophoneIsJudgedWhenTheRecordingStarts) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  ASSERT_TRUE(engine().wantAudio());
  camsim::UnplugMicrophone();
  ASSERT_TRUE(PumpUntil([] { return !MicrophoneListed(); }, 5000));
  const QString silent = File("silent.avi");
  ASSERT_TRUE(RecordToFile(silent, 30, true, 1));
  ASSERT_EQ(host_.prompts.size(), 1);
  EXPECT_TRUE(host_.prompts[0].contains("without sound")) << host_.prompts[0].toStdString();
  EXPECT_TRUE(host_.prompts[0].endsWith("Press OK to start capture image!")) << host_.prompts[0].toStdString();
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }));
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
  const AviInfo without = InspectAvi(silent);
  ASSERT_TRUE(without.opened);
  EXPECT_GT(without.videoFrames, 10);
  EXPECT_EQ(without.audioStreams, 0);

  camsim::PlugMicrophone();
  ASSERT_TRUE(PumpUntil([] { return MicrophoneListed(); }, 5000));
  const QString sound = File("sound.avi");
  ASSERT_TRUE(RecordToFile(sound, 30, true, 1));
  ASSERT_EQ(host_.prompts.size(), 2);
  EXPECT_EQ(host_.prompts[1], "Press OK to start capture image!");
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }));
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
  const AviInfo with = InspectAvi(sound);
  ASSERT_TRUE(with.opened);
  EXPECT_EQ(with.audioStreams, 1);
  EXPECT_TRUE(IsGraphBuilt());
  EXPECT_TRUE(WaitForFrames(2));
}

// Recordings one after the other from a camera that lists its rates, as the kernel's driver does:
// the record dialog's 7 fps after a 30 fps clip. Each clip has its frames and its sound. Wrong:
// a second pipeline that never gets a frame from the device (an empty clip), or a rate the device
// does not list asked of it as it is.
class UvcCamera : public EngineTest {
 protected:
  void SetUp() override {
    camsim::SetVideoMode(camsim::VideoMode::kUvc);
    EngineTest::SetUp();
    camsim::UnplugCamera();
    camsim::PlugCamera();
  }
  void TearDown() override {
    camsim::SetVideoMode(camsim::VideoMode::kRaw);
    EngineTest::TearDown();
  }
};

TEST_F(UvcCamera, ClipsInARowEachHaveTheirFramesAndSound) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 320, 240, 0});
  ASSERT_TRUE(WaitForFrames(2));
  int n = 0;
  for (int fps : {30, 7, 7}) {
    SCOPED_TRACE(fps);
    const QString avi = File(QStringLiteral("clip%1.avi").arg(++n));
    ASSERT_TRUE(RecordToFile(avi, fps, true, 2));
    ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 60000));
    ASSERT_TRUE(WaitUntilSettled());
    EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
    const AviInfo info = InspectAvi(avi);
    ASSERT_TRUE(info.opened);
    EXPECT_NEAR(info.fps, fps, 0.01);
    // At least a second of the two (a loaded machine starts late); an empty clip is the fault.
    EXPECT_GE(info.videoFrames, fps);
    EXPECT_EQ(info.audioStreams, 1);
    ASSERT_TRUE(WaitForFrames(2)) << "the preview is back";
  }
}

// The camera's microphone as a sound card whose provider cannot monitor (ALSA's, with no sound
// server), attached with the camera after the program began watching for devices, as a camera that
// turns into a webcam does: the recording has its sound. Wrong: the started monitor's list, which
// that provider never updates (the clip is silently recorded without sound).
class ProbedMicrophone : public EngineTest {
 public:
  static void SetUpTestSuite() {
    EngineTest::SetUpTestSuite();
    camsim::UnplugCamera();
    camsim::SetMicrophoneProvider(camsim::MicrophoneProvider::kProbedOnly);
    RestartCaptureDeviceMonitor();
    CaptureDeviceList v, a;
    EnumerateCaptureDevices(v, a);
  }
  static void TearDownTestSuite() {
    camsim::SetMicrophoneProvider(camsim::MicrophoneProvider::kMonitored);
    RestartCaptureDeviceMonitor();
  }
};

TEST_F(ProbedMicrophone, AttachedAfterTheWatchStartedItRecordsSound) {
  ASSERT_TRUE(MicrophoneListed());
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  ASSERT_TRUE(RecordToFile(File("probed.avi"), 30, true, 1));
  EXPECT_EQ(host_.prompts, QStringList{"Press OK to start capture image!"});
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }));
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_TRUE(host_.errors.isEmpty()) << host_.errors.join("|").toStdString();
  const AviInfo info = InspectAvi(File("probed.avi"));
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.audioStreams, 1);
  EXPECT_GT(info.videoFrames, 10);
}

// A camera whose choice never gave a microphone records without sound and without a word about it.
TEST_F(EngineTest, NoMicrophoneExpectedNoNote) {
  WriteProfile("[CAPTURE_DEVICE]\nVideo=USB PC Camera\n");
  Open();
  ASSERT_TRUE(WaitForFrames(1));
  ASSERT_TRUE(RecordToFile(File("quiet.avi"), 30, true, 1));
  ASSERT_EQ(host_.prompts, QStringList{"Press OK to start capture image!"});
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }));
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_EQ(InspectAvi(File("quiet.avi")).audioStreams, 0);
}

// A recording that never started leaves nothing in the album: not a 0-byte clip, not a skipped
// number, and a file the user had at the target is back as it was. Wrong: keeping the file the
// sink created (the next dialog then proposes VIDEO02.AVI), or removing the file without putting
// back the one that was there.
struct FailedStartCase {
  const char* name;
  std::function<void(EngineTest&, RecordingHost&)> arrange;  // before RecordToFile
  bool userFileThere;
};
void PrintTo(const FailedStartCase& c, std::ostream* os) { *os << c.name; }
class FailedStart : public EngineTest, public ::testing::WithParamInterface<FailedStartCase> {
 protected:
  void TearDown() override {
    camsim::RefuseStarts(0);
    camsim::PlugCamera();
    camsim::PlugMicrophone();
    EngineTest::TearDown();
  }
};

TEST_P(FailedStart, LeavesNoFileAndPutsTheUsersFileBack) {
  const FailedStartCase& c = GetParam();
  host_.onToggle = [this] { CloseCaptureEngine(); };
  Open();
  ASSERT_TRUE(WaitForFrames(1));
  const QString folder = File("album");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString avi = folder + "/VIDEO01.AVI";
  const QByteArray users = "the user's own clip, to be kept";
  if (c.userFileThere) {
    ASSERT_TRUE(WriteFile(avi, users));
  }
  c.arrange(*this, host_);
  EXPECT_FALSE(RecordToFile(avi, 30, false, 0));
  EXPECT_FALSE(IsRecording());
  ASSERT_TRUE(CaptureEngine::WaitForFinalisers(30000));
  PumpFor(300);
  if (c.userFileThere) {
    QFile f(avi);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), users);
  } else {
    EXPECT_FALSE(QFileInfo::exists(avi)) << QFileInfo(avi).size() << " bytes left";
    EXPECT_EQ(NextNumberedName(folder, "VIDEO", "AVI"), "VIDEO01.AVI");
  }
  // Nothing else either: no set-aside copy left over.
  const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  EXPECT_EQ(left, c.userFileThere ? QStringList{"VIDEO01.AVI"} : QStringList{}) << left.join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FailedStart,
    ::testing::Values(
        FailedStartCase{"PromptRefused", [](EngineTest&, RecordingHost& h) { h.answers = {false}; }, false},
        FailedStartCase{"PromptRefusedOverAFile", [](EngineTest&, RecordingHost& h) { h.answers = {false}; }, true},
        FailedStartCase{"CameraPulledDuringThePrompt",
                        [](EngineTest& t, RecordingHost& h) {
                          h.duringPrompt = [&t] {
                            camsim::UnplugCamera();
                            PumpUntil([&t] { return !t.engine().IsOpen() || !t.engine().IsGraphBuilt(); }, 10000);
                          };
                        },
                        false},
        FailedStartCase{"CameraPulledDuringThePromptOverAFile",
                        [](EngineTest& t, RecordingHost& h) {
                          h.duringPrompt = [&t] {
                            camsim::UnplugCamera();
                            PumpUntil([&t] { return !t.engine().IsOpen() || !t.engine().IsGraphBuilt(); }, 10000);
                          };
                        },
                        true},
        FailedStartCase{"EngineClosedDuringThePrompt",
                        [](EngineTest& t, RecordingHost& h) { h.duringPrompt = [&t] { t.engine().CloseCaptureEngine(); }; },
                        false},
        FailedStartCase{"CameraRefusesToStart", [](EngineTest&, RecordingHost&) { camsim::RefuseStarts(1); }, false},
        FailedStartCase{"CameraRefusesToStartOverAFile", [](EngineTest&, RecordingHost&) { camsim::RefuseStarts(1); },
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

// A recording that did start replaces the file the user chose to overwrite, and leaves no copy of it.
TEST_F(EngineTest, AStartedRecordingReplacesTheChosenFile) {
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  const QString folder = File("album");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString avi = folder + "/VIDEO01.AVI";
  ASSERT_TRUE(WriteFile(avi, "old"));
  ASSERT_TRUE(RecordToFile(avi, 30, true, 1));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }));
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_GT(InspectAvi(avi).videoFrames, 10);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"VIDEO01.AVI"});
}

// A snapshot clip that gave no picture leaves no CAPTURE.AVI in the album, and a CAPTURE.AVI that
// was there before is kept. Wrong: deleting the clip only after a successful snapshot.
TEST_F(EngineTest, AFailedSnapshotClipLeavesNoWorkFile) {
  for (const bool userFileThere : {false, true}) {
    SCOPED_TRACE(userFileThere ? "over a file of the user's" : "into an empty album");
    Open();
    ASSERT_TRUE(WaitForFrames(1));
    QDir().mkpath(WorkFolder());
    const QString clip = JoinPath(WorkFolder(), "CAPTURE.AVI");
    if (userFileThere) {
      ASSERT_TRUE(WriteFile(clip, "mine"));
    }
    const QString bmp = File("snap.bmp");
    // The clip's camera never delivers; the engine closes before it could.
    camsim::DelayFirstFrames(-1, 1);
    EXPECT_TRUE(SnapshotViaClip(bmp));
    CloseCaptureEngine();
    camsim::DelayFirstFrames(0, 0);
    ASSERT_TRUE(CaptureEngine::WaitForFinalisers(30000));
    EXPECT_FALSE(QFileInfo::exists(bmp));
    QStringList expected;
    if (userFileThere) expected << "CAPTURE.AVI";
    EXPECT_EQ(QDir(WorkFolder()).entryList(QDir::Files | QDir::Hidden), expected);
    if (userFileThere) {
      QFile f(clip);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), "mine");
      f.close();
      QFile::remove(clip);
    }
  }
}

// The final line describes the file over the recording's time: its frames, the time from the start
// to the stop, the frames a second over that time and the video's bytes a second. Wrong: counting the
// camera's frames (at 1 fps the camera still sends five a second), counting a frame still on its way
// when the recording stopped, or taking the time from the frames and the rate (it then always shows
// the chosen rate, however many frames the file lost).
struct StatisticsCase {
  const char* name;
  int fps;
  int seconds;
};
void PrintTo(const StatisticsCase& c, std::ostream* os) { *os << c.name; }
class RecordingStatistics : public EngineTest, public ::testing::WithParamInterface<StatisticsCase> {};

TEST_P(RecordingStatistics, FinalLineAgreesWithTheFile) {
  const StatisticsCase& c = GetParam();
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(2));
  const QString avi = File("stats.avi");
  ASSERT_TRUE(RecordToFile(avi, c.fps, true, c.seconds));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 60000));
  ASSERT_TRUE(WaitUntilSettled());
  const QString line = host_.statuses.last();
  static const QRegularExpression re(QStringLiteral(
      "^Captured (\\d+) frames in (\\d+)\\.(\\d) sec \\((\\d+) dropped\\): (\\d+)\\.(\\d) fps (\\d+)\\.(\\d+) Meg/sec$"));
  const auto m = re.match(line);
  ASSERT_TRUE(m.hasMatch()) << line.toStdString();
  const AviInfo info = InspectAvi(avi);
  ASSERT_TRUE(info.opened);
  ASSERT_GT(info.videoFrames, 0);
  ASSERT_NEAR(info.fps, c.fps, 0.01);
  EXPECT_EQ(m.captured(1).toInt(), info.videoFrames) << line.toStdString();
  // The time limit stops on the first tick past it.
  const double seconds = m.captured(2).toInt() + m.captured(3).toInt() / 10.0;
  EXPECT_GE(seconds, c.seconds) << line.toStdString();
  EXPECT_LE(seconds, c.seconds + 0.5) << line.toStdString();
  // Both rates over that time (the line's time is truncated to tenths, hence the slack).
  const double slack = 0.1 / seconds + 0.01;
  EXPECT_NEAR(m.captured(5).toInt() + m.captured(6).toInt() / 10.0, info.videoFrames / seconds,
              info.videoFrames / seconds * slack + 0.1) << line.toStdString();
  const double megPerSec = m.captured(7).toInt() + m.captured(8).toInt() / 1000.0;
  const double fileMegPerSec = double(info.videoBytes) / seconds / 1e6;
  EXPECT_NEAR(megPerSec, fileMegPerSec, fileMegPerSec * slack + 0.001) << line.toStdString();
  // The recording covered its limit: the file is not short of it by more than a frame and the slack
  // of a loaded machine.
  EXPECT_GE(info.videoFrames, c.fps * c.seconds * 9 / 10 - 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, RecordingStatistics,
                         ::testing::Values(StatisticsCase{"ThirtyFps", 30, 2}, StatisticsCase{"OneFps", 1, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// A small RAM disk that fills during the recording: the clip is still finalised and the message
// says so. Needs the right to mount; skipped without it.
class TmpfsDir {
 public:
  explicit TmpfsDir(const QString& size) {
    path_ = QDir::tempPath() + "/tarsel-tmpfs-" + QString::number(QCoreApplication::applicationPid()) + "-" +
            QString::number(counter_++);
    QDir().mkpath(path_);
    mounted_ = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", path_}) == 0;
  }
  ~TmpfsDir() {
    if (mounted_) QProcess::execute("umount", {path_});
    QDir().rmdir(path_);
  }
  bool mounted() const { return mounted_; }
  QString file(const QString& name) const { return path_ + "/" + name; }

 private:
  static inline int counter_ = 0;
  QString path_;
  bool mounted_ = false;
};

TEST_F(EngineTest, FullDiskFinalisesTheClipAndSaysSo) {
  TmpfsDir disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  Open();
  // About 27 MB/s: the disk is full long before the margin check has a measured rate.
  ApplyStreamFormat(StreamFormat{"BGR", 640, 480, 0});
  ASSERT_TRUE(WaitForFrames(1));
  const QString avi = disk.file("full.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, false, 0));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }));
  ASSERT_TRUE(WaitUntilSettled());
  PumpFor(300);
  ASSERT_EQ(host_.errors.size(), 1) << host_.errors.join("|").toStdString() << host_.statuses.join("|").toStdString();
  EXPECT_TRUE(host_.errors[0].startsWith("Cannot capture file.Insufficient disk space available"));
  EXPECT_TRUE(host_.errors[0].contains("saved"));
  EXPECT_TRUE(IsGraphBuilt());
  const AviInfo info = InspectAvi(avi);
  ASSERT_TRUE(info.opened);
  EXPECT_GT(info.videoFrames, 1);
  // The frame being written when the space ran out may be cut short; every one before it plays.
  EXPECT_GE(info.decodedLast, info.videoFrames - 1);
}

// The album's disk is too full for the snapshot clip's first frame: the snapshot fails, says so, and
// leaves no CAPTURE.AVI behind (before: the clip stayed, a cell of its own in the album). Needs the
// right to mount; skipped without it.
TEST_F(EngineTest, ASnapshotClipOnAFullDiskLeavesNoWorkFile) {
  const QString album = WorkFolder();
  ASSERT_TRUE(QDir().mkpath(album));
  if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=16k", "tmpfs", album}) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    QString at;
    ~Unmount() { QProcess::execute("umount", {at}); }
  } unmount{album};
  Open();
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});  // 28 800 bytes a frame: more than the disk holds
  ASSERT_TRUE(WaitForFrames(1));
  const QString bmp = JoinPath(album, "IMAGE01.BMP");
  EXPECT_TRUE(SnapshotViaClip(bmp));
  ASSERT_TRUE(PumpUntil([this] { return !IsFinalising(); }, 30000));
  ASSERT_TRUE(CaptureEngine::WaitForFinalisers(30000));
  PumpFor(200);
  ASSERT_FALSE(host_.statuses.isEmpty());
  EXPECT_TRUE(host_.statuses.last().startsWith("Fail to snapshot")) << host_.statuses.last().toStdString();
  EXPECT_EQ(QDir(album).entryList(QDir::Files | QDir::Hidden), QStringList{});
  EXPECT_TRUE(IsGraphBuilt());
  CloseCaptureEngine();
}

TEST_F(EngineTest, DiskMarginStopsBeforeTheDiskFills) {
  TmpfsDir disk("12m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  Open();
  // 160x120 I420 at 30 fps is about 0.86 MB/s: five seconds of it leave room on 12 MB.
  ApplyStreamFormat(StreamFormat{"I420", 160, 120, 0});
  ASSERT_TRUE(WaitForFrames(1));
  const QString avi = disk.file("margin.avi");
  ASSERT_TRUE(RecordToFile(avi, 30, false, 0));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }, 60000));
  ASSERT_TRUE(WaitUntilSettled());
  // The margin stop says why the clip ended.
  ASSERT_EQ(host_.errors.size(), 1) << host_.errors.join("|").toStdString();
  EXPECT_TRUE(host_.errors[0].startsWith("Cannot capture file.Insufficient disk space available"));
  const AviInfo info = InspectAvi(avi);
  EXPECT_GT(info.videoFrames, 60);
  EXPECT_EQ(info.decodedLast, info.videoFrames);
  EXPECT_GT(QFileInfo(avi).size(), 4'000'000);
}

}  // namespace
}  // namespace tarsel::test
