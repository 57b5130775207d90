// Recordings of several gigabytes on the real capture engine and the muxer it records with, on the
// simulated camera, each checked by playing it to its end with FFmpeg. Run by hand: each file takes
// gigabytes of disk and a minute or more; nothing here runs in CI.
//
//   recording_size_check [--dir D] [--format BGR|I420|YUY2] [--size WxH] [--fps N]
//                        [--only stop|big|killed] [--big-gib G] [--free-from-file] [--no-sound] [--keep]
//
// stop: the live view's Record command records until the disk watch ends the recording because the
//   drive has shrunk by more than 3,950 MB since the start (about 3.9 GB, past the 1 GiB boundary
//   where the muxer goes on in OpenDML segments). The watch reads the free space of D's file system
//   as the program does (statvfs), so give D a file system of its own (a tmpfs of about 4.5 GB, say)
//   or a quiet drive: other programs writing to the same drive shorten the recording. With
//   --free-from-file the watch is fed the start's free space less the file's allocated size instead.
// big: the engine alone (no view, no disk watch) records until the file has passed G GiB (4.2 by
//   default, so 32-bit sizes and offsets would wrap), then stops it in order.
// killed: a recording process (recording_child, at 30 fps) is killed with SIGKILL once its file has
//   passed G GiB; the file must be judged unfinished, and the album's repair pass must make of it a
//   file that plays to its end with what its new headers claim, holding every frame the engine had
//   recorded 2 s before the kill. The repair writes its copy beside the file: D needs twice the space.
// D serves as the program folder: the profile naming the simulated camera is written there and the
// files go to its album, D/WorkTemp. Each file is then judged by its own headers (the repair pass's
// judgement), its claimed counts (OpenDML's total frames, the stream headers' lengths) are read,
// FFmpeg demuxes and decodes every packet, and the repair pass and the album's background pass are
// run on it: a finished file must be left exactly as it is. The file is deleted once checked (unless
// --keep). Exits non-zero when any check fails.
//
// D defaults to /var/tmp/tarsel-recording-size; the format to BGR at 1280x720 and 30 fps (2.7 MB a
// frame, about 83 MB/s), with the simulated microphone's sound.

#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSlider>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "capture/logic/avi_repair.h"
#include "capture/ui/capture_dialogs.h"
#include "capture/engine/capture_engine.h"
#include "capture/devices/device_discovery.h"
#include "capture/ui/live_view.h"
#include "capture/service/recording_repair.h"
#include "capture/engine/recording_target.h"
#include "capture/tests/avi_playback_check.h"
#include "capture/tests/flash_and_beep.h"
#include "capture/tests/ticking_host.h"
#include "platform/free_space.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "skin/skin_label.h"
#include "skin/view.h"
#include "tools/camsim/camsim.h"

namespace {

using namespace tarsel;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr uint64_t kGiB = uint64_t{1} << 30;

struct Options {
  QString dir = QStringLiteral("/var/tmp/tarsel-recording-size");
  QString format = QStringLiteral("BGR");
  int width = 1280, height = 720, fps = 30;
  bool stop = true, big = true, killed = false;
  double bigGiB = 4.2;
  bool freeFromFile = false;
  bool sound = true;
  bool keep = false;
};

double BytesPerFrame(const Options& o) {
  return o.format == QLatin1String("BGR") ? o.width * o.height * 3.0 : o.format == QLatin1String("YUY2") ? o.width * o.height * 2.0 : o.width * o.height * 1.5;
}

uint64_t FileSize(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? uint64_t(st.st_size) : 0;
}
uint64_t AllocatedBytes(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

// A file's identity and content at its ends, to prove a pass left it alone.
struct FileMark {
  bool ok = false;
  uint64_t size = 0, inode = 0;
  int64_t mtimeNs = 0;
  std::string head, tail;
  bool operator==(const FileMark& o) const {
    return ok == o.ok && size == o.size && inode == o.inode && mtimeNs == o.mtimeNs && head == o.head && tail == o.tail;
  }
};
FileMark MarkOf(const QString& path) {
  FileMark m;
  QFile f(path);
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !f.open(QIODevice::ReadOnly)) return m;
  m.size = uint64_t(st.st_size);
  m.inode = uint64_t(st.st_ino);
  m.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  m.head = f.read(1 << 20).toStdString();
  f.seek(qint64(m.size > (1u << 20) ? m.size - (1u << 20) : 0));
  m.tail = f.read(1 << 20).toStdString();
  m.ok = true;
  return m;
}

// The checks every finished file gets; prints them and returns whether all held.
bool CheckFinishedFile(const char* name, const QString& path, uint64_t atLeastBytes, double recordSeconds,
                       const QStringList& boxes) {
  bool ok = true;
  auto check = [&](bool held, const std::string& what) {
    std::printf("%s:   [%s] %s\n", name, held ? "ok" : "FAILED", what.c_str());
    ok = ok && held;
  };
  const std::string p = QFile::encodeName(path).toStdString();
  const test::AviHeaderCounts h = test::ReadAviHeaderCounts(p);
  std::printf("%s: file %.1f MiB (%llu bytes), %d RIFF segments, first ends at %llu; recording %.1f s, %.1f MB/s written\n", name,
              double(h.fileSize) / kMiB, static_cast<unsigned long long>(h.fileSize), h.riffSegments,
              static_cast<unsigned long long>(h.firstRiffEnd), recordSeconds,
              recordSeconds > 0 ? double(h.fileSize) / 1e6 / recordSeconds : 0.0);
  std::printf("%s: headers claim: OpenDML total frames %lld, video stream %lld frames at %u/%u, main header %lld "
              "(first segment), sound %lld samples at %u Hz%s\n",
              name, static_cast<long long>(h.dmlhTotalFrames), static_cast<long long>(h.videoLength), h.videoRate,
              h.videoScale, static_cast<long long>(h.avihTotalFrames), static_cast<long long>(h.audioSamples),
              h.audioSampleRate, h.videoSuperIndex ? ", video super index present" : ", no video super index");
  QElapsedTimer decode;
  decode.start();
  const test::PlayedAvi played = test::PlayAviToEnd(p);
  const double decodeSeconds = double(decode.elapsed()) / 1000.0;
  std::printf("%s: FFmpeg: %lld video packets (%.1f MiB), %lld frames decoded (%dx%d), %lld sound samples, %lld errors, "
              "last frame stamped %lld, %s; %.1f s to decode (%.0f MB/s)\n",
              name, static_cast<long long>(played.videoPackets), double(played.videoBytes) / kMiB,
              static_cast<long long>(played.videoFrames),
              played.width, played.height, static_cast<long long>(played.audioSamples),
              static_cast<long long>(played.errors), static_cast<long long>(played.lastVideoPts),
              played.reachedEnd ? "read to the end" : "reading STOPPED EARLY", decodeSeconds,
              decodeSeconds > 0 ? double(h.fileSize) / 1e6 / decodeSeconds : 0.0);
  check(h.fileSize >= atLeastBytes, "at least " + std::to_string(atLeastBytes) + " bytes");
  check(h.riffSegments > 1 && h.dmlhTotalFrames >= 0 && h.videoSuperIndex,
        "written as OpenDML (AVIX segments, total-frames header, super index)");
  check(h.segmentsFillFile, "the RIFF segments end exactly at the end of the file");
  std::string why;
  const bool asClaimed = test::PlaysAsClaimed(h, played, &why);
  check(asClaimed, asClaimed ? "plays to its end with every frame and sample its headers claim" : why);
  check(played.videoFrames > 0 && (!h.hasAudio || played.audioSamples > 0), "holds pictures (and sound when recorded)");

  const AviState judged = JudgeAvi(p);
  check(judged == AviState::Finished, "judged finished by the repair pass");
  const FileMark before = MarkOf(path);
  const RepairReport repair = RepairAvi(p);
  const AlbumRepairOutcome folder = RepairUnfinishedRecordings(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString());
  // The album's own pass, as the program starts it (in the background, telling the user of what it
  // mended): the file is in the album.
  const qsizetype boxesBefore = boxes.size();
  RepairUnfinishedAlbumRecordings(nullptr);
  const bool albumPassEnded = WaitForRecordingRepairForTesting(600000);
  test::PumpFor(200);
  const FileMark after = MarkOf(path);
  check(repair.result == RepairResult::NotNeeded && folder.repaired.empty() && folder.unrepairable.empty(),
        "the repair pass leaves it alone");
  check(albumPassEnded && boxes.size() == boxesBefore, "the album's pass ends and has nothing to tell");
  check(before.ok && before == after, "size, inode, modification time, first and last MiB unchanged");
  return ok;
}

bool WaitForPreviewOf(const std::function<PreviewFrame()>& newest, const Options& o) {
  return test::PumpUntil([&] {
    const PreviewFrame f = newest();
    return f.image.width() == o.width && f.image.height() == o.height;
  }, 30000);
}

// ----- stop: the live view's disk watch ends the recording -----

bool RunStopCheck(const Options& o, const QStringList& boxes) {
  const char* name = "stop";
  const QString path = QDir(WorkFolder()).filePath(QStringLiteral("DISKWATCH.AVI"));
  QFile::remove(path);
  const std::optional<int32_t> free0 = FreeMegabytes(path);
  const double need = kMaxRecordShrinkMegabytes + kMinRecordMegabytes + 200;
  if (!free0 || *free0 < need) {
    std::printf("%s: %s has %d MB free; the check needs %.0f\n", name, qPrintable(o.dir), free0.value_or(-1), need);
    return false;
  }
  // What the watch saw, tick by tick; the real free space unless told to count the file alone.
  int32_t startFree = -1, lastFree = -1, previousFree = -1;
  int probes = 0;
  CLiveView::SetFreeSpaceProbeForTesting([&](const QString& target) -> std::optional<int32_t> {
    std::optional<int32_t> f;
    if (o.freeFromFile) {
      f = startFree < 0 ? FreeMegabytes(target) : std::optional<int32_t>(startFree - int32_t(AllocatedBytes(target) >> 20));
    } else {
      f = FreeMegabytes(target);
    }
    if (startFree < 0 && f) startFree = *f;
    previousFree = lastFree;
    if (f) lastFree = *f;
    ++probes;
    return f;
  });
  CLiveView::SetDialogRunnerForTesting([&](QDialog& d) {
    if (auto* record = qobject_cast<CVideoRecordDlg*>(&d)) {
      record->fileEdit()->setText(path);
      record->slider()->setValue(o.fps);
      record->notLimitedRadio()->click();
    }
    d.accept();
    return d.result();
  });

  bool ok = true;
  {
    CLiveView view;
    view.OnInitialUpdate();
    view.engine().ApplyStreamFormat(StreamFormat{o.format, o.width, o.height, double(o.fps)});
    if (!WaitForPreviewOf([&] { return view.engine().NewestFrame(); }, o)) {
      std::printf("%s: no preview at %dx%d\n", name, o.width, o.height);
      return false;
    }
    QElapsedTimer clock;
    clock.start();
    SendCommand(&view, kIdLiveRecord);
    const qsizetype boxesBefore = boxes.size();  // the start prompt is answered by now
    if (!view.engine().IsRecording() || !view.diskWatchRunning()) {
      std::printf("%s: the recording did not start: %s\n", name, qPrintable(boxes.join(QStringLiteral("; "))));
      return false;
    }
    std::printf("%s: recording %s %dx%d at %d fps%s into %s, %d MB free at the start (%s)\n", name, qPrintable(o.format),
                o.width, o.height, o.fps, o.sound ? " with sound" : "", qPrintable(path), view.startFreeMB(),
                o.freeFromFile ? "the watch counts the file alone" : "the watch reads the drive");
    std::fflush(stdout);
    const double expected = kMaxRecordShrinkMegabytes * kMiB / (BytesPerFrame(o) * o.fps);
    const int limitMs = int(expected * 4000) + 120000;
    int64_t nextReport = 10000;
    test::PumpUntil([&] {
      if (clock.elapsed() >= nextReport) {
        std::printf("%s:   %3lld s: %.0f MiB written, %d MB free\n", name, static_cast<long long>(clock.elapsed() / 1000),
                    double(FileSize(path)) / kMiB, lastFree);
        std::fflush(stdout);
        nextReport += 10000;
      }
      return !view.engine().IsRecording();
    }, limitMs);
    const double recordSeconds = double(clock.elapsed()) / 1000.0;
    const bool stoppedByItself = !view.engine().IsRecording();
    if (!stoppedByItself) view.engine().EndRecording();
    QElapsedTimer finalising;
    finalising.start();
    const bool settled = test::PumpUntil([&] { return !view.engine().IsFinalising(); }, 300000);
    const double finaliseSeconds = double(finalising.elapsed()) / 1000.0;
    const QString finalText = view.statusLabel() ? view.statusLabel()->LatestStatus() : QString();
    const QStringList said = boxes.mid(boxesBefore);
    std::printf("%s: stopped after %.1f s by %s; the watch's %d readings ended at %d MB free (shrunk by %d MB; "
                "the reading before: %d MB); finalised in %.1f s\n",
                name, recordSeconds, stoppedByItself ? "itself" : "NOTHING (timed out)", probes, lastFree,
                startFree - lastFree, startFree - previousFree, finaliseSeconds);
    std::printf("%s: the user was told: %s\n", name, qPrintable(said.join(QStringLiteral(" | ")).replace('\n', ' ')));
    std::printf("%s: final statistics: %s\n", name, qPrintable(finalText));
    auto check = [&](bool held, const std::string& what) {
      std::printf("%s:   [%s] %s\n", name, held ? "ok" : "FAILED", what.c_str());
      ok = ok && held;
    };
    check(stoppedByItself && settled, "the recording ended by itself and was finalised");
    check(said.size() == 1 && said[0].startsWith(QStringLiteral("The clip has reached its largest size.")),
          "ended by the disk watch for the size (not for a full disk or an error)");
    check(startFree - lastFree > kMaxRecordShrinkMegabytes && startFree - previousFree <= kMaxRecordShrinkMegabytes,
          "stopped at the first reading past a 3950 MB shrink");
    check(!view.diskWatchRunning(), "the disk watch stopped with it");
    std::fflush(stdout);
    ok = CheckFinishedFile(name, path, uint64_t(3900) * 1000 * 1000, recordSeconds, boxes) && ok;
  }
  CLiveView::SetFreeSpaceProbeForTesting({});
  CLiveView::SetDialogRunnerForTesting({});
  CaptureEngine::WaitForFinalisers(30000);
  if (!o.keep) QFile::remove(path);
  return ok;
}

// ----- big: the engine alone records past 4 GiB -----

using Host = test::NoteTakingHost;

bool RunBigCheck(const Options& o, const QStringList& boxes) {
  const char* name = "big";
  const QString path = QDir(WorkFolder()).filePath(QStringLiteral("BIGFILE.AVI"));
  QFile::remove(path);
  const uint64_t target = uint64_t(o.bigGiB * double(kGiB));
  const std::optional<int32_t> free0 = FreeMegabytes(path);
  if (!free0 || double(*free0) * kMiB < double(target) + 300 * kMiB) {
    std::printf("%s: %s has %d MB free; the check needs %.0f\n", name, qPrintable(o.dir), free0.value_or(-1),
                double(target) / kMiB + 300);
    return false;
  }
  Host host;
  CaptureEngine engine;
  host.engine = &engine;
  engine.OpenCaptureEngine(&host, QRect(0, 0, 320, 180));
  engine.ApplyStreamFormat(StreamFormat{o.format, o.width, o.height, double(o.fps)});
  if (!WaitForPreviewOf([&] { return engine.NewestPreviewFrame(); }, o)) {
    std::printf("%s: no preview at %dx%d\n", name, o.width, o.height);
    return false;
  }
  QElapsedTimer clock;
  clock.start();
  if (!engine.RecordToFile(path, o.fps, false, 0)) {
    std::printf("%s: the recording did not start: %s\n", name, qPrintable(host.errors.join(QStringLiteral("; "))));
    return false;
  }
  std::printf("%s: recording %s %dx%d at %d fps%s into %s until it passes %.2f GiB (%llu bytes)\n", name,
              qPrintable(o.format), o.width, o.height, o.fps, o.sound ? " with sound" : "", qPrintable(path), o.bigGiB,
              static_cast<unsigned long long>(target));
  std::fflush(stdout);
  const double expected = double(target) / (BytesPerFrame(o) * o.fps);
  int64_t nextReport = 10000;
  const bool reached = test::PumpUntil([&] {
    if (clock.elapsed() >= nextReport) {
      std::printf("%s:   %3lld s: %.0f MiB written\n", name, static_cast<long long>(clock.elapsed() / 1000),
                  double(FileSize(path)) / kMiB);
      std::fflush(stdout);
      nextReport += 10000;
    }
    return FileSize(path) >= target || !engine.IsRecording();
  }, int(expected * 4000) + 120000);
  const bool stillRecording = engine.IsRecording();
  engine.EndRecording();
  const double recordSeconds = double(clock.elapsed()) / 1000.0;
  QElapsedTimer finalising;
  finalising.start();
  const bool settled = test::PumpUntil([&] { return !engine.IsRecording() && !engine.IsFinalising(); }, 300000);
  const double finaliseSeconds = double(finalising.elapsed()) / 1000.0;
  const QString finalText = host.lastStatus;
  engine.CloseCaptureEngine();
  CaptureEngine::WaitForFinalisers(30000);
  bool ok = true;
  auto check = [&](bool held, const std::string& what) {
    std::printf("%s:   [%s] %s\n", name, held ? "ok" : "FAILED", what.c_str());
    ok = ok && held;
  };
  std::printf("%s: stopped after %.1f s, finalised in %.1f s; errors shown: %s\n", name, recordSeconds, finaliseSeconds,
              host.errors.isEmpty() ? "none" : qPrintable(host.errors.join(QStringLiteral(" | ")).replace('\n', ' ')));
  std::printf("%s: final statistics: %s\n", name, qPrintable(finalText));
  check(reached && stillRecording, "the recording ran until the file passed the target");
  check(settled && host.errors.isEmpty(), "stopped in order and finalised without an error");
  std::fflush(stdout);
  ok = CheckFinishedFile(name, path, uint64_t(4) * kGiB + 1, recordSeconds, boxes) && ok;
  if (!o.keep) QFile::remove(path);
  return ok;
}

// ----- killed: a recording process killed past 4 GiB, then repaired -----

bool RunKilledCheck(const Options& o, const QStringList& boxes) {
  const char* name = "killed";
  const QString path = QDir(WorkFolder()).filePath(QStringLiteral("KILLED.AVI"));
  QFile::remove(path);
  const uint64_t target = uint64_t(o.bigGiB * double(kGiB));
  const std::optional<int32_t> free0 = FreeMegabytes(path);
  if (!free0 || double(*free0) * kMiB < 2.0 * double(target) + 600 * kMiB) {
    std::printf("%s: %s has %d MB free; the check needs %.0f (the file and its repaired copy)\n", name,
                qPrintable(o.dir), free0.value_or(-1), 2.0 * double(target) / kMiB + 600);
    return false;
  }
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const QString format = QStringLiteral("%1:%2x%3").arg(o.format).arg(o.width).arg(o.height);
  child.start(QStringLiteral(TARSEL_RECORDING_CHILD),
              {QStringLiteral("--format"), format, ProgramFolder(), path});
  if (!child.waitForStarted(10000)) {
    std::printf("%s: recording_child did not start\n", name);
    return false;
  }
  // The engine's count of recorded frames over time ("S <ms> <frames>"), to know what the file owed.
  std::deque<std::pair<int64_t, int64_t>> counts;
  QElapsedTimer clock;
  bool started = false;
  QByteArray pending;
  auto readLines = [&] {
    pending += child.readAllStandardOutput();
    int nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(nl);
      pending.remove(0, nl + 1);
      if (line.startsWith("R ")) {
        started = true;
        clock.start();
      } else if (line.startsWith("S ")) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 3 && clock.isValid()) counts.emplace_back(clock.elapsed(), f[2].toLongLong());
      }
    }
  };
  const double expected = double(target) / (BytesPerFrame(o) * 30);
  int64_t nextReport = 10000;
  const bool reached = test::PumpUntil([&] {
    readLines();
    if (started && clock.elapsed() >= nextReport) {
      std::printf("%s:   %3lld s: %.0f MiB written\n", name, static_cast<long long>(clock.elapsed() / 1000),
                  double(FileSize(path)) / kMiB);
      std::fflush(stdout);
      nextReport += 10000;
    }
    return (started && FileSize(path) >= target) || child.state() == QProcess::NotRunning;
  }, int(expected * 4000) + 120000);
  const double recordSeconds = clock.isValid() ? double(clock.elapsed()) / 1000.0 : 0.0;
  const int64_t killedAt = clock.isValid() ? clock.elapsed() : 0;
  const bool wasRunning = child.state() == QProcess::Running;
  if (wasRunning) ::kill(pid_t(child.processId()), SIGKILL);
  child.waitForFinished(30000);
  readLines();
  // Frames recorded 2 s before the kill were on the disk by then, whatever the queue still held.
  int64_t owed = 0;
  for (const auto& [ms, frames] : counts)
    if (ms <= killedAt - 2000) owed = frames;
  const uint64_t sizeAtKill = FileSize(path);
  bool ok = true;
  auto check = [&](bool held, const std::string& what) {
    std::printf("%s:   [%s] %s\n", name, held ? "ok" : "FAILED", what.c_str());
    ok = ok && held;
  };
  std::printf("%s: killed after %.1f s at %.1f MiB (%llu bytes); %lld frames recorded 2 s before\n", name, recordSeconds,
              double(sizeAtKill) / kMiB, static_cast<unsigned long long>(sizeAtKill), static_cast<long long>(owed));
  check(reached && wasRunning && started, "the recording ran until the file passed the target, and was killed");
  const std::string p = QFile::encodeName(path).toStdString();
  check(JudgeAvi(p) == AviState::Unfinished, "the killed recording is judged unfinished");
  // The program's own way after a kill: the album's background pass settles what the killed
  // recording left (its mark) and repairs the clip, then tells the user.
  const qsizetype boxesBefore = boxes.size();
  QElapsedTimer repairClock;
  repairClock.start();
  RepairUnfinishedAlbumRecordings(nullptr);
  const bool passEnded = WaitForRecordingRepairForTesting(600000);
  test::PumpFor(200);
  const double repairSeconds = double(repairClock.elapsed()) / 1000.0;
  const QStringList told = boxes.mid(boxesBefore);
  std::printf("%s: the album's pass took %.1f s (%.0f MB/s) and told: %s\n", name, repairSeconds,
              repairSeconds > 0 ? double(sizeAtKill) / 1e6 / repairSeconds : 0.0,
              qPrintable(told.join(QStringLiteral(" | ")).replace('\n', ' ')));
  check(passEnded && told.size() == 1 &&
            told[0].startsWith(QStringLiteral("These recordings were not finished and have been repaired:\nKILLED.AVI")),
        "the album's pass repaired it and said so");
  check(!QFileInfo::exists(QString::fromStdString(RepairTempPath(p))) &&
            !QFileInfo::exists(RecordingTarget::MarkName(path)),
        "no repair copy and no mark of the killed recording left beside it");
  std::fflush(stdout);
  const test::AviHeaderCounts h = test::ReadAviHeaderCounts(p);
  std::printf("%s: repaired file %.1f MiB, %d RIFF segments; headers claim: OpenDML total frames %lld, video stream %lld "
              "frames, sound %lld samples\n",
              name, double(h.fileSize) / kMiB, h.riffSegments, static_cast<long long>(h.dmlhTotalFrames),
              static_cast<long long>(h.videoLength), static_cast<long long>(h.audioSamples));
  const test::PlayedAvi played = test::PlayAviToEnd(p);
  std::printf("%s: FFmpeg: %lld frames decoded, %lld sound samples, %lld errors, %s\n", name,
              static_cast<long long>(played.videoFrames), static_cast<long long>(played.audioSamples),
              static_cast<long long>(played.errors), played.reachedEnd ? "read to the end" : "reading STOPPED EARLY");
  std::string why;
  const bool asClaimed = test::PlaysAsClaimed(h, played, &why);
  check(asClaimed, asClaimed ? "plays to its end with every frame and sample its new headers claim" : why);
  check(h.riffSegments > 1 && h.dmlhTotalFrames >= 0 && h.segmentsFillFile && h.fileSize > 4 * kGiB,
        "still past 4 GiB in OpenDML segments that fill the file");
  check(played.videoFrames >= owed && owed > 0, "every frame recorded 2 s before the kill kept");
  const FileMark before = MarkOf(path);
  check(JudgeAvi(p) == AviState::Finished && RepairAvi(p).result == RepairResult::NotNeeded && MarkOf(path) == before,
        "the repaired file is judged finished and a second pass leaves it alone");
  if (!o.keep) QFile::remove(path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Options o;
  const QStringList args = app.arguments();
  auto usage = [] {
    std::fprintf(stderr,
                 "usage: recording_size_check [--dir D] [--format BGR|I420|YUY2] [--size WxH] [--fps N] "
                 "[--only stop|big|killed] [--big-gib G] [--free-from-file] [--no-sound] [--keep]\n");
    return 2;
  };
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == QLatin1String("--dir") && more) o.dir = args[++i];
    else if (a == QLatin1String("--format") && more) o.format = args[++i].toUpper();
    else if (a == QLatin1String("--size") && more) {
      const QStringList wh = args[++i].split(QLatin1Char('x'));
      if (wh.size() != 2) return usage();
      o.width = wh[0].toInt();
      o.height = wh[1].toInt();
    } else if (a == QLatin1String("--fps") && more) o.fps = args[++i].toInt();
    else if (a == QLatin1String("--only") && more) {
      const QString which = args[++i];
      o.stop = which == QLatin1String("stop");
      o.big = which == QLatin1String("big");
      o.killed = which == QLatin1String("killed");
    } else if (a == QLatin1String("--big-gib") && more) o.bigGiB = args[++i].toDouble();
    else if (a == QLatin1String("--free-from-file")) o.freeFromFile = true;
    else if (a == QLatin1String("--no-sound")) o.sound = false;
    else if (a == QLatin1String("--keep")) o.keep = true;
    else return usage();
  }
  if (o.width <= 0 || o.height <= 0 || o.fps < 1 || o.fps > 30 || o.bigGiB <= 4.0 || (!o.stop && !o.big && !o.killed)) return usage();
  if (!QDir().mkpath(o.dir)) {
    std::printf("cannot make %s\n", qPrintable(o.dir));
    return 1;
  }
  // D is the program folder: the recordings go to its album, where the album's repair pass looks.
  SetProgramFolderForTesting(QDir(o.dir).absolutePath() + "/");
  {
    QFile profile(ProfileFilePath());
    if (!profile.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    profile.write(o.sound ? "[CAPTURE_DEVICE]\nVideo=USB PC Camera\nAudio=USB Audio Device\n"
                          : "[CAPTURE_DEVICE]\nVideo=USB PC Camera\n");
  }
  QDir().mkpath(WorkFolder());
  // The engine's boxes (the start prompt, the watch's notice) are answered OK and noted.
  QStringList boxes;
  SetMessageBoxHandler([&](QWidget*, const QString& text, const QString&, MsgButtons, MsgIcon) {
    boxes << text;
    return MsgResult::Ok;
  });
  if (!camsim::Register()) return 1;
  camsim::SetVideoMode(camsim::VideoMode::kRaw);
  RestartCaptureDeviceMonitor();
  camsim::PlugCamera();
  QElapsedTimer total;
  total.start();
  bool ok = true;
  if (o.stop) ok = RunStopCheck(o, boxes) && ok;
  std::fflush(stdout);
  if (o.big) ok = RunBigCheck(o, boxes) && ok;
  std::fflush(stdout);
  if (o.killed) ok = RunKilledCheck(o, boxes) && ok;
  camsim::UnplugCamera();
  QFile::remove(ProfileFilePath());
  std::printf("%s in %.0f s\n", ok ? "all checks held" : "SOME CHECKS FAILED", double(total.elapsed()) / 1000.0);
  return ok ? 0 : 1;
}
