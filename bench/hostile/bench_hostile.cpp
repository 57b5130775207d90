// What hostile pictures cost, measured in a release build. Three parts:
//  - decode: for camera pictures of 100 megapixels (baseline and progressive) and for headers of a few
//    hundred bytes that declare huge progressive pictures, the memory a thumbnail's decode reserves
//    (its estimate), whether it is refused, and the resident memory it really took (each case in a
//    child process of its own);
//  - folder: a camera card folder of 26 hostile files, its thumbnails made by a pool of workers as the
//    grid makes them (one worker per processor): the peak resident memory above the start and the
//    time until every thumbnail ended; once with the headers the fault was found with (progressive,
//    18000 x 18000 pixels, 3 to 999 scans) and once with the largest progressive header a decode may
//    still take (10000 x 10000, 999 scans), where the shared budget alone keeps the total down;
//  - viewer: the viewer stepping through both folders: the longest stall of the window's event loop
//    (a 5 ms probe timer) and how long each picture took to be shown or given up.
//
//   bench_hostile [part]   (part: decode, folder or viewer; default all of them)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "album/slide_viewer.h"
#include "imaging/coxdib.h"
#include "imaging/decode_budget.h"
#include "imaging/install.h"
#include "imaging/jpeg_decode.h"
#include "imaging/large_buffers.h"
#include "imaging/tests/fixtures.h"
#include "imaging/thumbnail_maker.h"
#include "imaging/thumbnail_pool.h"
#include "platform/paths.h"
#include "tests/support/hostile_jpeg.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long StatusKb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long value = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (!std::strncmp(line, key, n)) value = std::atol(line + n);
  std::fclose(f);
  return value;
}

// Runs `work` in a child process and prints its peak resident memory above what it had at its start.
template <class F>
void ChildPeak(F&& work) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // What the parent freed stays in the heap, resident: handed back first, so that memory the work
    // takes shows as growth.
    ::malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {  // "5": the peak starts again from now
      std::fputs("5", f);
      std::fclose(f);
    }
    const long start = StatusKb("VmRSS:");
    work();
    std::printf("%10.1f MB\n", (StatusKb("VmHWM:") - start) / 1024.0);
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

// A 100-megapixel photograph-like picture (gradients, stripes and grain), encoded as asked.
QByteArray CameraPicture(bool progressive) {
  QImage img(12000, 8400, QImage::Format_RGB32);
  quint32 seed = 99;
  for (int y = 0; y < img.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = int(seed >> 28);
      row[x] = qRgb((x * 255 / 12000 + n) & 0xFF, ((y * 255 / 8400) ^ ((x / 60) % 2 ? 40 : 0)) & 0xFF,
                    ((x + y) / 40 % 200 + n) & 0xFF);
    }
  }
  return tarsel::test::EncodeJpeg(img, {90, progressive, false, false});
}

void Decode() {
  std::printf("== decode: one thumbnail (96 x 72) of each picture\n");
  std::printf("%-52s %9s %12s %12s %s\n", "picture", "file", "reserves", "outcome", "      resident");
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"camera 100 MP baseline 4:2:0", CameraPicture(false)});
  cases.push_back({"camera 100 MP progressive 4:2:0", CameraPicture(true)});
  cases.push_back({"header: progressive 18000 x 18000, 3 scans", Bytes(tarsel::test::HostileJpeg({}))});
  cases.push_back({"header: progressive 18000 x 18000, 999 scans",
                   Bytes(tarsel::test::HostileJpeg({18000, 18000, true, 999, true, 2}))});
  cases.push_back({"header: progressive 10000 x 10000, 999 scans",
                   Bytes(tarsel::test::HostileJpeg({10000, 10000, true, 999, true, 2}))});
  cases.push_back({"header: sequential 60000 x 60000, one scan",
                   Bytes(tarsel::test::HostileJpeg({60000, 60000, false, 1, true, 2}))});
  for (const Case& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.constData());
    const int64_t reserves = tarsel::JpegDecodeBytes(data, size_t(c.bytes.size()), QSize(96, 72));
    std::printf("%-52s %8.1fK %10.1fMB ", c.name, c.bytes.size() / 1024.0, reserves / 1048576.0);
    ChildPeak([&] {
      tarsel::COXDIB dib;
      bool over = false;
      const auto start = Clock::now();
      const bool ok = tarsel::DecodeJpegDataScaled(data, size_t(c.bytes.size()), QSize(96, 72), dib,
                                                   Clock::now() + std::chrono::seconds(4), &over);
      std::printf("%5s %5.2fs ", ok ? "made" : over ? "time" : "refus", Seconds(start));
    });
  }
}

QString MakeFolder(const QString& root, bool allowed) {
  const QString folder = root + (allowed ? "/DCIM/101LARGE" : "/DCIM/100HOSTL");
  QDir().mkpath(folder);
  for (int i = 0; i < 26; ++i) {
    tarsel::test::HostileJpegSpec spec;
    if (allowed) {
      spec = {10000, 10000, true, 999, true, 2};
    } else {
      spec.scans = 3 + i * 996 / 25;
    }
    QFile f(folder + QStringLiteral("/DSC%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
    if (f.open(QIODevice::WriteOnly)) f.write(Bytes(tarsel::test::HostileJpeg(spec)));
  }
  return folder;
}

qint64 FolderBytes(const QString& folder) {
  qint64 n = 0;
  for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files)) n += f.size();
  return n;
}

void Folder(const QString& root) {
  std::printf("== folder: 26 hostile files, thumbnails by %d workers sharing a budget of %.0f MB\n",
              tarsel::ThumbnailPool::DefaultWorkers(), tarsel::DecodeBudget::Process().total() / 1048576.0);
  for (bool allowed : {false, true}) {
    const QString folder = MakeFolder(root, allowed);
    std::printf("%-52s %7.1f KB ", allowed ? "10000 x 10000, 999 scans (the largest allowed)" : "18000 x 18000, 3 to 999 scans",
                FolderBytes(folder) / 1024.0);
    ChildPeak([&] {
      std::vector<tarsel::ThumbJob> jobs;
      for (int i = 0; i < 26; ++i)
        jobs.push_back({i, folder + QStringLiteral("/DSC%1.JPG").arg(i, 4, 10, QLatin1Char('0')), QSize(96, 72)});
      tarsel::ThumbnailPool pool(tarsel::ThumbnailPool::DefaultWorkers(), [](const tarsel::ThumbJob& job) {
        return tarsel::MakeThumbnailOutcome(job.path, job.box.width(), job.box.height(), true);
      }, nullptr);
      const auto start = Clock::now();
      pool.Submit(jobs);
      int made = 0, over = 0, failed = 0;
      while (!pool.Idle() || made + over + failed < 26) {
        for (tarsel::ThumbResult& r : pool.TakeResults()) {
          if (r.outcome.status == tarsel::ThumbStatus::kMade) ++made;
          else if (r.outcome.status == tarsel::ThumbStatus::kOverBudget) ++over;
          else ++failed;
        }
        ::usleep(2000);
      }
      std::printf("%5.2fs  made %2d, over time %2d, refused %2d, peak held %5.0f MB", Seconds(start), made, over, failed,
                  tarsel::DecodeBudget::Process().peak() / 1048576.0);
      std::printf(", %4ld MB resident after", StatusKb("VmRSS:") / 1024);
    });
  }
}

void Viewer(const QString& root) {
  std::printf("== viewer (656 x 466): the longest stall of the window's event loop\n");
  QWidget parent;
  parent.resize(1000, 700);
  tarsel::CSlideViewer viewer;
  viewer.Create(&parent, tarsel::kSlideViewerId);
  viewer.setGeometry(260, 72, 656, 466);
  viewer.SetShowing(true);
  parent.show();
  QElapsedTimer probe;
  qint64 worst = 0;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    worst = std::max(worst, probe.restart());
  });
  for (bool allowed : {false, true}) {
    const QString folder = MakeFolder(root, allowed);
    double slowest = 0;
    int shown = 0;
    QObject::connect(&viewer, &tarsel::CSlideViewer::pictureShown, &viewer, [&] { ++shown; });
    worst = 0;
    probe.start();
    timer.start();
    for (int i = 0; i < 26; ++i) {
      const auto start = Clock::now();
      viewer.ShowPicture(folder + QStringLiteral("/DSC%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
      while (viewer.loading()) QApplication::processEvents(QEventLoop::AllEvents, 5);
      slowest = std::max(slowest, Seconds(start));
    }
    timer.stop();
    std::printf("%-52s longest stall %4lld ms, slowest picture %.2fs, shown %d of 26\n",
                allowed ? "10000 x 10000, 999 scans" : "18000 x 18000, 3 to 999 scans", qlonglong(worst), slowest, shown);
    QObject::disconnect(&viewer, &tarsel::CSlideViewer::pictureShown, &viewer, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tarsel::KeepLargeBlocksInHeap();  // as the program does at start-up
  tarsel::InstallPictureLoaders();
  const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  QTemporaryDir program;
  tarsel::SetProgramFolderForTesting(program.path() + '/');
  tarsel::SetExecutableBaseNameForTesting("Tarsel");
  QDir().mkpath(tarsel::WorkFolder());
  QTemporaryDir card;
  if (part.isEmpty() || part == "decode") Decode();
  if (part.isEmpty() || part == "folder") Folder(card.path());
  if (part.isEmpty() || part == "viewer") Viewer(card.path());
  return 0;
}
