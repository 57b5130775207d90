#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include "capture/tests/engine_fixture.h"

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
  EXPECT_GE(f.tenths, 30);
  // Frames the driver lost are filled in by repeating the one before.
  EXPECT_NEAR(info.videoFrames, f.frames + f.dropped, 1);
  // Frames captured plus frames the driver lost fill the recorded time at the rate (a tenth of
  // slack below: a loaded machine may run the simulated driver late).
  EXPECT_GE(f.frames + f.dropped, c.fps * f.tenths * 9 / 100 - 1);
  EXPECT_LE(f.frames + f.dropped, c.fps * (f.tenths + 1) / 10 + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Recording,
    ::testing::Values(RecordCase{"I420at30WithSound", 30, "I420", true, camsim::VideoMode::kRaw, "yuv420p"},
                      RecordCase{"BGRat7Silent", 7, "BGR", false, camsim::VideoMode::kRaw, "bgr24"},
                      RecordCase{"BGRat30WithSound", 30, "BGR", true, camsim::VideoMode::kRaw, "bgr24"},
                      RecordCase{"I420at7Silent", 7, "I420", false, camsim::VideoMode::kRaw, "yuv420p"},
                      RecordCase{"I420FromMjpegCamera", 30, "I420", true, camsim::VideoMode::kMjpegOnly, "yuv420p"},
                      RecordCase{"YUY2FromMjpegCamera", 30, "YUY2", false, camsim::VideoMode::kMjpegOnly, "yuyv422"}),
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
  EXPECT_TRUE(host_.timers.count(kRecordTimerId));
  ASSERT_TRUE(PumpUntil([this] { return !IsRecording(); }));
  EXPECT_FALSE(host_.timers.count(kRecordTimerId));
  ASSERT_TRUE(WaitUntilSettled());
  const FinalLine f = ParseFinal(host_.statuses.last());
  ASSERT_TRUE(f.ok);
  EXPECT_GE(f.tenths, 20);
  const AviInfo info = InspectAvi(avi);
  EXPECT_EQ(info.decodedLast, info.videoFrames);
  EXPECT_GE(info.videoFrames, 55);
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

TEST_F(EngineTest, MicrophoneThatCannotStartShowsOneMessageAndKeepsThePreview) {
  Open();
  ASSERT_TRUE(WaitForFrames(1));
  camsim::UnplugMicrophone();
  const bool started = RecordToFile(File("mic.avi"), 30, false, 0);
  PumpUntil([&] { return !host_.errors.isEmpty(); }, 5000);
  PumpFor(300);
  camsim::PlugMicrophone();
  EXPECT_FALSE(IsRecording()) << started;
  ASSERT_EQ(host_.errors.size(), 1) << host_.errors.join("|").toStdString();
  EXPECT_TRUE(host_.errors[0].contains("audio", Qt::CaseInsensitive) ||
              host_.errors[0].contains("microphone", Qt::CaseInsensitive))
      << host_.errors[0].toStdString();
  EXPECT_TRUE(IsGraphBuilt());
  EXPECT_TRUE(WaitForFrames(2));
}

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
