#include <gtest/gtest.h>

#include <QtEndian>

#include "capture/devices/usb_ids.h"
#include "capture/engine/capture_engine.h"
#include "capture/logic/capture_logic.h"

namespace tarsel {
namespace {

TEST(CaptureStatistics, LiveAndFinalLines) {
  struct Case {
    int64_t frames, dropped, ms;
    double frameBytes;
    const char* live;
    const char* final;
  } const cases[] = {
      {0, 0, 0, 0, "Captured 0 frames (0 dropped) 0.0sec", "Captured 0 frames in 0.0 sec (0 dropped): 0.0 fps 0.000 Meg/sec"},
      {300, 2, 10049, 115200, "Captured 300 frames (2 dropped) 10.0sec",
       "Captured 300 frames in 10.0 sec (2 dropped): 29.8 fps 3.439 Meg/sec"},
      // 1 005 000 bytes a second keeps the zeros of its fraction.
      {10, 0, 1000, 100500, "Captured 10 frames (0 dropped) 1.0sec",
       "Captured 10 frames in 1.0 sec (0 dropped): 10.0 fps 1.005 Meg/sec"},
      {7, 1, 1999, 100, "Captured 7 frames (1 dropped) 1.9sec",
       "Captured 7 frames in 1.9 sec (1 dropped): 3.5 fps 0.000 Meg/sec"},
      {90, 0, 3033, 460800, "Captured 90 frames (0 dropped) 3.0sec",
       "Captured 90 frames in 3.0 sec (0 dropped): 29.6 fps 13.673 Meg/sec"},
      // A non-zero average below a megabyte a second: the thousandths carry it (wrong: dividing by
      // 1 000 000 first, or printing the fraction without its zeros).
      {30, 0, 1000, 1500, "Captured 30 frames (0 dropped) 1.0sec",
       "Captured 30 frames in 1.0 sec (0 dropped): 30.0 fps 0.045 Meg/sec"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiveStatisticsText(c.frames, c.dropped, c.ms).toStdString(), c.live);
    EXPECT_EQ(FinalStatisticsText(c.frames, c.dropped, c.ms, c.frameBytes).toStdString(), c.final);
  }
}

uint32_t U32(const QByteArray& b, int at) { return qFromLittleEndian<uint32_t>(b.constData() + at); }
uint16_t U16(const QByteArray& b, int at) { return qFromLittleEndian<uint16_t>(b.constData() + at); }

TEST(SnapshotHeader, PaddedRowsAndFixedFields) {
  struct Case {
    int width, height, row;
  } const cases[] = {{160, 120, 480}, {161, 120, 484}, {162, 120, 488}, {163, 120, 492}, {352, 288, 1056}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(BmpRowBytes(c.width), c.row);
    const QByteArray h = BmpHeader(c.width, c.height);
    ASSERT_EQ(h.size(), 54);
    EXPECT_EQ(h.left(2), "BM");
    EXPECT_EQ(U32(h, 2), uint32_t(54 + c.row * c.height));
    EXPECT_EQ(U32(h, 6), 0u);
    EXPECT_EQ(U32(h, 10), 54u);
    EXPECT_EQ(U32(h, 14), 40u);
    EXPECT_EQ(U32(h, 18), uint32_t(c.width));
    EXPECT_EQ(U32(h, 22), uint32_t(c.height));
    EXPECT_EQ(U16(h, 26), 1);
    EXPECT_EQ(U16(h, 28), 24);
    EXPECT_EQ(U32(h, 30), 0u);
    EXPECT_EQ(U32(h, 34), uint32_t(c.row * c.height));
    EXPECT_EQ(U32(h, 38), 2834u);
    EXPECT_EQ(U32(h, 42), 2834u);
    EXPECT_EQ(U32(h, 46), 0u);
    EXPECT_EQ(U32(h, 50), 0u);
  }
}

TEST(EngineFlagsTable, InvariantsAndWhenAPreviewMayBeAssembled) {
  struct Case {
    EngineFlags f;
    bool valid, built;
  } const cases[] = {
      {{false, false, false, false}, true, false}, {{true, false, false, false}, true, true},
      {{true, false, true, false}, true, true},    {{false, true, false, false}, true, true},
      {{false, true, false, true}, true, true},    {{true, true, false, false}, false, true},
      {{false, false, true, false}, false, false}, {{false, false, false, true}, false, false},
      {{true, false, false, true}, false, true},
      // A recording whose file is being finalised: built, neither recording nor previewing.
      {{false, true, false, false, true}, true, true},     {{false, true, false, true, true}, false, true},
      {{false, false, false, false, true}, false, false},  {{true, true, true, false, true}, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.f.Valid(), c.valid);
    EXPECT_EQ(c.f.graphBuilt(), c.built);
  }
  const EngineFlags idle, previewing{true, false, true, false}, recording{false, true, false, true};
  EXPECT_TRUE(EngineFlags::CanAssemble(idle, true, false, false));
  EXPECT_TRUE(EngineFlags::CanAssemble(idle, true, true, true));
  EXPECT_FALSE(EngineFlags::CanAssemble(idle, true, true, false));
  EXPECT_FALSE(EngineFlags::CanAssemble(idle, false, false, false));
  EXPECT_FALSE(EngineFlags::CanAssemble(previewing, true, false, false));
  EXPECT_FALSE(EngineFlags::CanAssemble(recording, true, false, false));
  // Nothing new while a file is being finalised.
  EXPECT_FALSE(EngineFlags::CanAssemble(EngineFlags{false, true, false, false, true}, true, false, false));
}

// A failure the camera's loss would explain is judged by the camera. Wrong implementations this
// catches: a failure told at once (the verdict must wait while the camera is listed and silent); one
// frame already on its way when the camera went taken for a living camera; a doubt that never ends
// for a camera that stays listed without sending; a camera no longer listed taken for a failure
// because it had sent frames before.
TEST(CameraDoubtTable, LossFailureOrWait) {
  struct Case {
    bool listed;
    uint64_t frames;
    int64_t ms;
    CameraDoubt verdict;
  } const cases[] = {
      {true, 0, 0, CameraDoubt::Undecided},
      {true, 1, 100, CameraDoubt::Undecided},
      {true, kAliveFrames - 1, kCameraDoubtMs - 1, CameraDoubt::Undecided},
      {true, kAliveFrames, 10, CameraDoubt::Failure},
      {true, 0, kCameraDoubtMs, CameraDoubt::Failure},
      {false, 0, 0, CameraDoubt::Lost},
      {false, 100, 5000, CameraDoubt::Lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.listed << " " << c.frames << " " << c.ms);
    EXPECT_EQ(JudgeCameraDoubt(c.listed, c.frames, c.ms), c.verdict);
  }
}

TEST(RecordingStops, TimeLimitAndDiskMargin) {
  // The first tick at which whole seconds reach the limit stops; one millisecond before does not
  // (wrong: comparing milliseconds with ">" or rounding the seconds up).
  struct Limit {
    int64_t ms;
    int limit;
    bool stop;
  } const limits[] = {{9999, 10, false}, {10000, 10, true}, {10033, 10, true}, {0, 0, true},
                      {999, 1, false},   {1000, 1, true},   {-1, 1, false},    {1, 0, true}};
  for (const Limit& c : limits) EXPECT_EQ(TimeLimitReached(c.ms, c.limit), c.stop) << c.ms << " " << c.limit;
  // 14 MB/s: five seconds need 70 MB; exactly that much left still fits (wrong: "<=").
  struct Margin {
    std::optional<uint64_t> free;
    double rate;
    bool stop;
  } const margins[] = {{69'000'000, 14e6, true},   {71'000'000, 14e6, false}, {70'000'000, 14e6, false},
                       {69'999'999, 14e6, true},   {std::nullopt, 14e6, false}, {0, 0, false},
                       {0, 1.0, true},             {4, 1.0, true},           {5, 1.0, false}};
  for (const Margin& c : margins)
    EXPECT_EQ(DiskMarginReached(c.free, c.rate), c.stop) << (c.free ? int64_t(*c.free) : -1) << " " << c.rate;
}

TEST(SourceWatchdog, FirstFrameAndSilenceBounds) {
  // Wrong implementations caught: one bound for both (2 s or 5 s for the first frame), counting from
  // the last buffer of the writer, or from the start after the first frame; a preview played again
  // more than kSourceSilenceMs after its last frame (halted for a box, say) judged silent at once
  // because the silence is counted from that frame rather than from the new start.
  struct Case {
    int64_t now, since, last;
    SourceWatch verdict;
  } const cases[] = {
      {1000 + kFirstFrameMs - 1, 1000, 0, SourceWatch::Fine},
      {1000 + kFirstFrameMs, 1000, 0, SourceWatch::NoFirstFrame},
      {1000 + 2500, 1000, 0, SourceWatch::Fine},  // a slow camera's first frame after 2.5 s
      {3000 + kSourceSilenceMs - 1, 1000, 3000, SourceWatch::Fine},
      {3000 + kSourceSilenceMs, 1000, 3000, SourceWatch::Silent},
      {1000 + kFirstFrameMs + 1, 1000, 1000 + kFirstFrameMs, SourceWatch::Fine},
      // Played again 6 s after its last frame.
      {9000 + 100, 9000, 3000, SourceWatch::Fine},
      {9000 + kSourceSilenceMs - 1, 9000, 3000, SourceWatch::Fine},
      {9000 + kSourceSilenceMs, 9000, 3000, SourceWatch::Silent},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WatchSource(c.now, c.since, c.last), c.verdict) << c.now << " " << c.since << " " << c.last;
}

TEST(Finalising, GivesUpOnlyWhenNothingReachedTheFileForAWhile) {
  EXPECT_FALSE(FinaliseTimedOut(10'000 + kFinaliseIdleMs - 1, 10'000));
  EXPECT_TRUE(FinaliseTimedOut(10'000 + kFinaliseIdleMs, 10'000));
  // A slow writer that still writes keeps the wait going.
  EXPECT_FALSE(FinaliseTimedOut(60'000, 59'000));
}

TEST(SequenceCounting, GapsAreDrops) {
  SequenceCounter c;
  for (uint64_t s : {10, 11, 12, 15, 16, 20}) c.Add(s);
  EXPECT_TRUE(c.countable());
  EXPECT_EQ(c.frames(), 6);
  EXPECT_EQ(c.dropped(), 5);
  SequenceCounter none;
  none.Add(SequenceCounter::kNone);
  none.Add(SequenceCounter::kNone);
  EXPECT_FALSE(none.countable());
  EXPECT_EQ(none.frames(), 2);
  EXPECT_EQ(none.dropped(), 0);
}

TEST(UsbFunctionIds, FromDevicePathsAndBusPaths) {
  struct Case {
    const char* path;
    std::optional<UsbFunctionId> id;
  } const cases[] = {
      {"Enum\\USB\\VID_7A53&PID_0C41&MI_01", UsbFunctionId{"7a53", "0c41", 1}},
      {"SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_046d&pid_0825", UsbFunctionId{"046d", "0825", -1}},
      {"USB Audio Device", std::nullopt},
      {"VID_7A53&PID_0C4", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUsbFunctionId(QString::fromLatin1(c.path)), c.id) << c.path;
  EXPECT_EQ(UsbPortOfBusPath("pci-0000:00:14.0-usb-0:2:1.0"), "pci-0000:00:14.0-usb-0:2");
  EXPECT_EQ(UsbInterfaceOfBusPath("pci-0000:00:14.0-usb-0:2:1.2"), 2);
  EXPECT_EQ(UsbInterfaceOfBusPath("pci-0000:00:14.0-usb-0:2"), -1);
}

TEST(VideoPlacement, OwnSizeCentredShrunkPerDimension) {
  const QRect cam(10, 20, 320, 240);
  EXPECT_EQ(PlaceVideoWindow(cam, QSize(640, 480)), QRect(10, 20, 320, 240));
  EXPECT_EQ(PlaceVideoWindow(cam, QSize(160, 120)), QRect(90, 80, 160, 120));
  EXPECT_EQ(PlaceVideoWindow(cam, QSize(352, 120)), QRect(10, 80, 320, 120));
  EXPECT_EQ(PlaceVideoWindow(cam, QSize(161, 121)), QRect(89, 79, 161, 121));
}

}  // namespace
}  // namespace tarsel
