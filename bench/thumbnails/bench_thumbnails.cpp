// The thumbnail grid at work, as the user meets it. Prints one line per figure with its target:
//  - a cold grid of 12-megapixel JPEG pictures without embedded thumbnails, against vipsthumbnail
//    with one thread (same files, same box), and the same pictures as a camera writes them (with an
//    EXIF thumbnail);
//  - the second showing of the folder (warm cache) against the cold one;
//  - how close our thumbnails come to vipsthumbnail's (PSNR);
//  - the worst stall of the window's event loop (a 10 ms probe timer) while a cold folder of 500
//    such pictures fills and the user scrolls through it;
//  - the resident size after scrolling through a folder of 5,000 pictures;
//  - listing a 20,000-file folder, the idle-time enabling queries with all of it selected, and
//    filling the folder tree of a card with 900 folders.
//
//   bench_thumbnails [count] [part]   (count default 60; part: grid, stall, memory, listing or tree,
//                                     default all of them)

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "album/directory_tree.h"
#include "imaging/coxdib.h"
#include "imaging/exif_thumbnail.h"
#include "imaging/install.h"
#include "imaging/large_buffers.h"
#include "imaging/thumb_cache.h"
#include "imaging/thumbnail_grid.h"
#include "platform/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A detailed 4000 x 3000 picture (gradients, stripes and noise compress like a photograph), varied
// per file so no two files are equal.
QImage Picture(int index, int w = 4000, int h = 3000) {
  static QImage base;
  if (base.isNull() || base.width() != w) {
    base = QImage(w, h, QImage::Format_RGB888);
    quint32 seed = 12345;
    for (int y = 0; y < base.height(); ++y) {
      uchar* row = base.scanLine(y);
      for (int x = 0; x < base.width(); ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 28);
        row[3 * x] = static_cast<uchar>((x * 255 / w + noise) & 0xFF);
        row[3 * x + 1] = static_cast<uchar>(((y * 255 / h) ^ ((x / 40) % 2 ? 40 : 0)) + noise);
        row[3 * x + 2] = static_cast<uchar>(((x + y) / 30 % 200) + noise);
      }
    }
  }
  QImage img = base.copy();
  QPainter p(&img);
  p.fillRect(w / 20 + index * 50, h / 10, w / 10, w / 10, QColor::fromHsv(index * 37 % 360, 200, 220));
  p.setPen(Qt::white);
  p.setFont(QFont(QStringLiteral("DejaVu Sans"), w / 33));
  p.drawText(w * 3 / 20, h * 4 / 5, QStringLiteral("DSC%1").arg(index, 5, 10, QLatin1Char('0')));
  return img;
}

QByteArray Jpeg(const QImage& image, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", quality);
  return bytes;
}

bool Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool Link(const QString& from, const QString& to) {
  return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Handles what is pending and returns.
void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }
// Sleeps until something arrives, as the program's event loop does; a loop that polled instead
// would keep one of the cores the workers need busy.
void Wait() { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); }

// Processor time (user and system) of this process or of its finished children, in seconds.
double ProcessorSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Asks for every cell's thumbnail as drawing does and waits until the workers are done.
// Shows a folder in a grid drawn at `ratio` device pixels per pixel (2: a screen at 200 %, whose
// thumbnails are made at twice the box) until every thumbnail is in; seconds.
double FillFolder(const QString& folder, const QString& section, int* made = nullptr, qreal ratio = 1.0) {
  tarsel::CThumbnailGrid grid;
  grid.SetupFromProfile(section);
  const auto start = Clock::now();
  grid.SetFolder(folder);
  grid.ListFolder();
  QImage surface((QSizeF(grid.CellSize()) * ratio).toSize(), QImage::Format_RGB32);
  surface.setDevicePixelRatio(ratio);
  QPainter painter(&surface);
  for (int i = 0; i < grid.Count(); ++i) grid.DrawCell(painter, QRect(QPoint(0, 0), grid.CellSize()), i, false);
  QTimer wake;  // looks at the grid's state at least every 10 ms
  wake.start(10);
  do Wait();
  while (!grid.ThumbnailsIdle());
  const double s = Seconds(start);
  if (made) {
    *made = 0;
    for (int i = 0; i < grid.Count(); ++i) *made += grid.ItemImage(i) ? 1 : 0;
  }
  return s;
}

double Psnr(const QImage& a0, const QImage& b0) {
  if (a0.size() != b0.size()) return -1;
  const QImage a = a0.convertToFormat(QImage::Format_RGB32), b = b0.convertToFormat(QImage::Format_RGB32);
  double se = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int d[3] = {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)};
      for (int v : d) se += v * v;
    }
  const double mse = se / (3.0 * a.width() * a.height());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

long ResidentKb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

// Shows the folder in a grid on screen and scrolls through it one column every `stepMs`, never
// faster than the screen's thumbnails are made when `waitEachScreen`; returns the worst gap between
// two ticks of a 10 ms timer beyond its period, in ms.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The time the calling thread has spent runnable but waiting for a processor, in ms.
double ThreadRunQueueMs() {
  QFile f(QStringLiteral("/proc/thread-self/schedstat"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return f.readAll().split(' ').value(1).toDouble() / 1e6;
}

// How the worst gap between two probe ticks was spent by the window's thread.
struct GapSplit {
  double working = 0;  // on a processor
  double queued = 0;   // runnable, waiting for a processor the machine's other work held
  double p99 = 0;      // the 99th percentile of all gaps, which one outage of the machine does not move
};

double ScrollThrough(const QString& folder, const QString& section, int stepMs, bool waitEachScreen,
                     double* seconds, GapSplit* split = nullptr) {
  QWidget window;
  window.resize(900, 400);
  tarsel::CThumbnailGrid grid;
  grid.SetupFromProfile(section);
  grid.CreateGrid(&window, tarsel::kThumbnailGridId);
  window.show();
  const auto start = Clock::now();
  grid.SetFolder(folder);
  grid.ListFolder();
  double worst = 0;
  auto last = Clock::now();
  double lastCpu = ThreadCpuMs(), lastQueued = ThreadRunQueueMs();
  std::vector<double> gaps;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    const double cpu = ThreadCpuMs(), queued = ThreadRunQueueMs();
    const double gap = std::chrono::duration<double, std::milli>(now - last).count() - 10;
    gaps.push_back(gap);
    if (gap > worst) {
      worst = gap;
      // How much of the gap the window's thread spent working, rather than waiting for a processor.
      if (split) *split = {cpu - lastCpu, queued - lastQueued, 0};
    }
    last = now;
    lastCpu = cpu;
    lastQueued = queued;
  });
  probe.start(10);
  QScrollBar* bar = grid.horizontalScrollBar();
  auto nextStep = Clock::now();
  for (;;) {
    Wait();  // the probe wakes the loop at least every 10 ms
    if (Clock::now() < nextStep) continue;
    if (waitEachScreen && !grid.ThumbnailsIdle()) continue;
    if (bar->value() >= bar->maximum()) {
      if (grid.ThumbnailsIdle()) break;
      continue;
    }
    bar->setValue(bar->value() + 1);
    nextStep = Clock::now() + std::chrono::milliseconds(stepMs);
  }
  probe.stop();
  if (seconds) *seconds = Seconds(start);
  if (split && !gaps.empty()) {
    std::sort(gaps.begin(), gaps.end());
    split->p99 = gaps[gaps.size() * 99 / 100];
  }
  return worst;
}

// A card with a camera disk mounted at `mount`, laid out below `sysroot` as the drive layer reads it.
void FakeCard(const QString& sysroot, const QString& mount) {
  const QString usb = sysroot + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
  const QString scsi = usb + "/1-1:1.0/host1/target1:0:0/1:0:0:0";
  const QString block = scsi + "/block/sdb";
  QDir().mkpath(block + "/sdb1");
  QDir().mkpath(sysroot + "/sys/block");
  QDir().mkpath(sysroot + "/proc/self");
  Write(usb + "/idVendor", "04a9\n");
  Write(usb + "/idProduct", "3045\n");
  Write(scsi + "/vendor", "CAM     \n");
  Write(scsi + "/model", "DSC             \n");
  Write(block + "/removable", "1\n");
  Write(block + "/dev", "8:16\n");
  Write(block + "/sdb1/partition", "1\n");
  Write(block + "/sdb1/dev", "8:17\n");
  QFile::link("../../../1:0:0:0", block + "/device");
  QFile::link("../devices/" + QDir(sysroot + "/sys/devices").relativeFilePath(block), sysroot + "/sys/block/sdb");
  Write(sysroot + "/proc/self/mountinfo", QStringLiteral("22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                                                         "117 1 8:17 / %1 rw,nosuid - vfat /dev/sdb rw\n")
                                              .arg(mount)
                                              .toUtf8());
}

void Line(const char* what, double value, const char* unit, const char* target) {
  std::printf("%-58s %10.3f %-3s (target %s)\n", what, value, unit, target);
}

}  // namespace

int main(int argc, char** argv) {
  tarsel::KeepLargeBlocksInHeap();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
  const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  auto run = [&](const char* part) { return only.isEmpty() || only == QLatin1String(part); };
  tarsel::InstallPictureLoaders();

  QTemporaryDir program, work, vipsOut;
  tarsel::SetProgramFolderForTesting(program.path() + '/');
  tarsel::SetExecutableBaseNameForTesting(QStringLiteral("Tarsel"));
  QDir().mkpath(tarsel::WorkFolder());
  // The default skin's cell and thumbnail box.
  const int boxW = 136, boxH = 102;
  {
    tarsel::COXDIB frame;
    QImage white(152, 150, QImage::Format_RGB32);
    white.fill(Qt::white);
    frame.CopyFromBitmap(white);
    frame.SaveBmpFile(program.path() + QStringLiteral("/frame.bmp"));
  }
  Write(program.path() + QStringLiteral("/Tarsel.INI"),
        QStringLiteral("[WORKAREA]\nLocation=0,0\nRows=2\nColumns=5\nThumbnail=8,8,%1,%2\nLabel=6,118,140,24\n"
                       "FrameNormal=frame.bmp\n")
            .arg(boxW)
            .arg(boxH)
            .toLatin1());
  const QString section = QStringLiteral("WORKAREA");

  const QString plain = work.filePath("plain"), camera = work.filePath("camera"), many = work.filePath("many"),
                small = work.filePath("small"), listing = work.filePath("listing"), card = work.filePath("card");
  for (const QString& d : {plain, camera, many, small, listing, card}) QDir().mkpath(d);

  QStringList plainFiles;
  if (run("grid") || run("stall")) std::fprintf(stderr, "writing %d pictures of 4000x3000...\n", count);
  for (int i = 0; i < count && (run("grid") || run("stall")); ++i) {
    const QImage picture = Picture(i);
    const QByteArray main = Jpeg(picture, 92);
    const QByteArray thumb = Jpeg(picture.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85);
    const QString p = plain + QStringLiteral("/DSC%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
    if (!Write(p, main) ||
        !Write(camera + QStringLiteral("/CAM%1.JPG").arg(i, 5, 10, QLatin1Char('0')),
               tarsel::AddExifThumbnail(main, thumb)))
      return 1;
    plainFiles << p;
  }
  // The 500-picture folder: links to the pictures under names of their own (the cache goes by name).
  for (int i = 0; i < 500 && run("stall"); ++i)
    if (!Link(plainFiles[i % count], many + QStringLiteral("/MANY%1.JPG").arg(i, 5, 10, QLatin1Char('0')))) return 1;
  if (run("memory")) {
    const QImage picture = Picture(7, 640, 480);
    const QString one = small + QStringLiteral("/S00000.JPG");
    if (!Write(one, tarsel::AddExifThumbnail(Jpeg(picture, 90), Jpeg(picture.scaled(160, 120), 85)))) return 1;
    for (int i = 1; i < 5000; ++i)
      if (!Link(one, small + QStringLiteral("/S%1.JPG").arg(i, 5, 10, QLatin1Char('0')))) return 1;
  }
  for (int i = 0; i < 20000 && run("listing"); ++i) Write(listing + QStringLiteral("/F%1.JPG").arg(i, 5, 10, QLatin1Char('0')), {});
  const QString pictureCard = work.filePath("picturecard");
  for (int i = 0; i < 900 && run("tree"); ++i) {
    QDir().mkpath(card + QStringLiteral("/DCIM/%1MEDIA/SUB").arg(100 + i));
    const QString pictures = pictureCard + QStringLiteral("/DCIM/%1MEDIA").arg(100 + i);
    QDir().mkpath(pictures);
    for (int j = 0; j < 20; ++j) Write(pictures + QStringLiteral("/DSC%1.JPG").arg(i * 20 + j, 5, 10, QLatin1Char('0')), {});
  }

  // Cold and warm grids.
  // Each timing is the best of two runs, taken in turn with the peer's, so that other work on a
  // shared machine weighs on both alike.
  int madeCold = 0, madeWarm = 0, madeCamera = 0, madeDouble = 0, madeCameraDouble = 0;
  double cold = 1e9, warm = 1e9, cameraCold = 1e9, doubleCold = 1e9, cameraDoubleCold = 1e9, theirs = -1;
  // Processor time of the same work: on a machine whose cores are busy with other work, the wall
  // clock ratio shows how much of the two cores the pool got; this one how much work each side did.
  double coldCpu = 1e9, theirsCpu = -1;
  const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
  for (int round = 0; round < 2 && run("grid"); ++round) {
    tarsel::RemoveThumbnailCache();
    const double cpuBefore = ProcessorSeconds(RUSAGE_SELF);
    cold = std::min(cold, FillFolder(plain, section, &madeCold));
    coldCpu = std::min(coldCpu, ProcessorSeconds(RUSAGE_SELF) - cpuBefore);
    warm = std::min(warm, FillFolder(plain, section, &madeWarm));
    // A screen at 200 % has thumbnails of its own: cold although the 1x ones are cached.
    doubleCold = std::min(doubleCold, FillFolder(plain, section, &madeDouble, 2.0));
    cameraCold = std::min(cameraCold, FillFolder(camera, section, &madeCamera));
    // A camera's 160 x 120 EXIF thumbnail is too small for the 200 % box: the picture is decoded.
    cameraDoubleCold = std::min(cameraDoubleCold, FillFolder(camera, section, &madeCameraDouble, 2.0));
    // vipsthumbnail on the same files, one thread, written losslessly for the comparison.
    if (vips.isEmpty()) continue;
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VIPS_CONCURRENCY"), QStringLiteral("1"));
    proc.setProcessEnvironment(env);
    QStringList args = plainFiles;
    args << QStringLiteral("--size") << QStringLiteral("%1x%2").arg(boxW).arg(boxH) << QStringLiteral("-o")
         << vipsOut.path() + QStringLiteral("/%s.png");
    const double childrenBefore = ProcessorSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    proc.start(vips, args);
    proc.waitForFinished(-1);
    const double s = Seconds(start);
    if (proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0) {
      theirs = theirs < 0 ? s : std::min(theirs, s);
      const double cpu = ProcessorSeconds(RUSAGE_CHILDREN) - childrenBefore;
      theirsCpu = theirsCpu < 0 ? cpu : std::min(theirsCpu, cpu);
    }
  }

  double worstPsnr = 99;
  if (run("grid") && theirs > 0) {
    for (int i = 0; i < std::min(count, 10); ++i) {
      tarsel::COXDIB ours;
      if (!tarsel::LookupThumbnail(plainFiles[i], boxW, boxH, ours)) continue;
      const QImage peer(vipsOut.path() + QStringLiteral("/DSC%1.png").arg(i, 5, 10, QLatin1Char('0')));
      worstPsnr = std::min(worstPsnr, Psnr(ours.CreateDeviceBitmap(), peer));
    }
  }

  if (run("grid")) {
  std::printf("thumbnails of %d 12-megapixel JPEGs into %dx%d on %d worker(s) (made %d cold, %d warm, %d camera)\n",
              count, boxW, boxH, tarsel::ThumbnailPool::DefaultWorkers(), madeCold, madeWarm, madeCamera);
  Line("grid, empty cache", cold, "s", "-");
  Line("grid, second showing (cache)", warm, "s", "-");
  Line("grid, camera files with EXIF thumbnails, empty cache", cameraCold, "s", "-");
  std::printf("at 200 %%: made %d thumbnails of %dx%d (%d of camera files)\n", madeDouble, 2 * boxW, 2 * boxH,
              madeCameraDouble);
  Line("grid at 200 %, empty cache", doubleCold, "s", "-");
  Line("ratio cold at 200 % / cold at 100 %", cold > 0 ? doubleCold / cold : 0.0, "", "-");
  Line("grid at 200 %, camera files with EXIF thumbnails, empty cache", cameraDoubleCold, "s", "-");
  if (theirs > 0) {
    Line("vipsthumbnail, VIPS_CONCURRENCY=1", theirs, "s", "-");
    Line("ratio cold / vipsthumbnail", cold / theirs, "", "<= 0.6");
    if (theirsCpu > 0) Line("  (processor time, cold / vipsthumbnail)", coldCpu / theirsCpu, "", "-");
    Line("ratio camera files cold / vipsthumbnail", cameraCold / theirs, "", "<= 0.05");
    Line("PSNR of our thumbnails against vipsthumbnail's, worst", worstPsnr, "dB", ">= 30");
  } else {
    std::printf("vipsthumbnail not available (scripts/install-deps --bench)\n");
  }
  Line("ratio cold / warm", warm > 0 ? cold / warm : 0.0, "", ">= 200");
  }

  // The window while a cold folder fills and the user scrolls; then the same with every thumbnail in
  // the cache, which shows what the machine's other work alone costs the event loop.
  if (run("stall")) {
  tarsel::RemoveThumbnailCache();
  double fill = 0, again = 0;
  GapSplit busy, busyAgain;
  const double stall = ScrollThrough(many, section, 100, false, &fill, &busy);
  const double baseline = ScrollThrough(many, section, 100, false, &again, &busyAgain);
  Line("worst event-loop stall, cold 500-picture folder, scrolling", stall, "ms", "<= 50");
  Line("  (of which the window's thread was working)", busy.working, "ms", "-");
  Line("  (of which it waited for a processor)", busy.queued, "ms", "-");
  Line("  (99th percentile of the gaps)", busy.p99, "ms", "-");
  Line("  (time to fill and scroll through it)", fill, "s", "-");
  Line("  (worst stall scrolling it again, all thumbnails cached)", baseline, "ms", "-");
  Line("  (of which the window's thread was working)", busyAgain.working, "ms", "-");
  Line("  (of which it waited for a processor)", busyAgain.queued, "ms", "-");
  Line("  (99th percentile of the gaps)", busyAgain.p99, "ms", "-");
  }

  // Memory after scrolling through 5,000 pictures, a screen at a time once it is shown.
  if (run("memory")) {
  tarsel::RemoveThumbnailCache();
  const long before = ResidentKb();
  ScrollThrough(small, section, 0, true, nullptr);
  const long after = ResidentKb();
  Line("resident size after scrolling through 5,000 pictures", after / 1024.0, "MB", "<= 300");
  Line("  (growth while scrolling)", (after - before) / 1024.0, "MB", "-");
  }

  // Listing a large folder, and the idle-time enabling with all of it selected.
  if (run("listing")) {
    QWidget window;
    tarsel::CThumbnailGrid grid;
    grid.SetupFromProfile(section);
    grid.CreateGrid(&window, tarsel::kThumbnailGridId);
    window.show();
    QElapsedTimer t;
    t.start();
    grid.SetFolder(listing);
    grid.ListFolder();
    Pump();
    Line("listing a 20,000-file folder", t.nsecsElapsed() / 1e6, "ms", "< 500");
    grid.SelectAllItems();
    std::vector<double> ms;
    for (int run = 0; run < 51; ++run) {
      t.restart();
      // What the still-camera view's enabling rules ask: a picture in the grid, the selection count
      // for three buttons and select-all against the item count.
      bool picture = false;
      for (int i = 0; i < grid.Count() && !picture; ++i) picture = grid.ItemText(i).endsWith(QLatin1String(".JPG"));
      volatile int answers = picture + (grid.SelCount() > 0) * 3 + (grid.SelCount() < grid.Count());
      (void)answers;
      ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("(%d of %d selected)\n", grid.SelCount(), grid.Count());
    Line("idle enabling queries, 20,000 selected (median)", ms[ms.size() / 2], "ms", "< 2");
  }

  // The folder tree of a card with 900 folders under DCIM, on screen beside a grid that shows the
  // selected folder as the still-camera view does: adding the card's root (which walks down to a
  // folder and selects it) until both are drawn, and selecting another folder. Two cards: 900
  // folders each holding a subfolder (the walk expands them all), and 900 picture folders (the walk
  // passes every one of them).
  for (int layout = 0; layout < 2 && run("tree"); ++layout) {
    const QString root = layout == 0 ? card : pictureCard;
    QTemporaryDir sysroot;
    FakeCard(sysroot.path(), root);
    qputenv("TARSEL_SYSROOT", sysroot.path().toLocal8Bit());
    QWidget window;
    window.resize(900, 500);
    tarsel::CDirectoryTree tree(&window);
    tree.setGeometry(0, 0, 200, 500);
    tarsel::CThumbnailGrid grid;
    grid.SetupFromProfile(section);
    grid.CreateGrid(&window, tarsel::kThumbnailGridId);
    grid.move(200, 0);
    QObject::connect(&tree, &tarsel::CDirectoryTree::currentPathChanged, &grid, [&] {
      if (tree.CurrentPath() != grid.folder()) grid.ResetContent();
      if (!tree.CurrentPath().isEmpty() && grid.SetFolder(tree.CurrentPath())) grid.ListFolder();
    });
    window.show();
    Pump();
    std::vector<double> fills, selections;
    QString selected;
    for (int run = 0; run < 5; ++run) {
      tree.ResetTree();
      grid.ResetContent();
      Pump();
      QElapsedTimer t;
      t.start();
      tree.AddCameraRoot(QStringLiteral("C:DV DISK"), true);
      Pump();
      fills.push_back(t.nsecsElapsed() / 1e6);
      QTreeWidgetItem* dcim = tree.topLevelItem(0)->child(0);
      QTreeWidgetItem* target = dcim ? dcim->child(dcim->childCount() / 2) : nullptr;
      if (!target) break;
      t.restart();
      tree.setCurrentItem(target);
      Pump();
      selections.push_back(t.nsecsElapsed() / 1e6);
      selected = grid.folder();
    }
    std::sort(fills.begin(), fills.end());
    std::sort(selections.begin(), selections.end());
    if (fills.empty() || selections.empty() || !selected.endsWith(QLatin1String("550MEDIA"))) {
      std::printf("tree fill: the walk did not reach the card's folders\n");
      return 1;
    }
    Line(layout == 0 ? "tree fill, 900 folders with a subfolder each (median of 5)"
                     : "tree fill, 900 picture folders (median of 5)",
         fills[fills.size() / 2], "ms", "< 100");
    Line("  selecting a folder in it (median of 5)", selections[selections.size() / 2], "ms", "< 100");
    qunsetenv("TARSEL_SYSROOT");
  }
  return 0;
}
