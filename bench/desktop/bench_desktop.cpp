// The program as a person meets it, side by side with the desktop's own tools in one run, each
// figure printed with its target:
//  - copying a card of clips and pictures into the album, against `cp -r SRC DST && sync`;
//  - start to the first screen of thumbnails of a 2,000-picture card, against gThumb and geeqie, with
//    and without EXIF thumbnails in the files, cold (caches dropped, every program's thumbnail cache
//    emptied) and warm (the same again);
//  - a card's arrival to its first screen of thumbnails;
//  - start-up to the first painted window, against the smallest Qt Widgets program that paints one.
// Every program runs on an X server of its own (Xvfb), pinned to the same two cores; the screen is
// watched from other cores and a program's time is what the screen showed. Runs are interleaved,
// and each figure is the median of `--runs` (5). Cold runs need root (drop_caches).
//
//   bench_desktop [--runs N] [--only copy|grid|arrival|startup] [--cores A,B] [--watch-cores C,D]
//                 [--work DIR] [--pictures N] [--keep]
//
// The cards are made once into the work folder (default /var/tmp/tarsel-bench-desktop, about 18 GB)
// and kept for later runs; --keep keeps each program's last screen as a PNG file there.

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/desktop/screen_watch.h"
#include "imaging/exif_thumbnail.h"
#include "platform/file_operation.h"
#include "skin/profile.h"
#include "tools/cardgen/simcard.h"

namespace {

using bench::Clock;

struct Options {
  int runs = 5;
  QString only;
  std::vector<int> cores{0, 1};
  std::vector<int> watcherCores;
  QString work = QStringLiteral("/var/tmp/tarsel-bench-desktop");
  int pictures = 2000;
  bool keep = false;
  QString binFolder;    // Tarsel and its profile
  QString benchFolder;  // the minimal window
};

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

int Run(const QString& command) { return std::system(command.toLocal8Bit().constData()); }

bool IsRoot() { return ::geteuid() == 0; }

// Every page the kernel caches for files, dropped: the next reads come from the disk.
void DropCaches() {
  ::sync();
  if (!IsRoot()) return;
  QFile f(QStringLiteral("/proc/sys/vm/drop_caches"));
  if (f.open(QIODevice::WriteOnly)) f.write("3\n");
}

void PinSelf(const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// A 12-megapixel picture with detail like a photograph's; `index` moves a coloured square, so the
// screen shows which file a cell holds.
QImage Picture(int index) {
  const int w = 4000, h = 3000;
  static QImage base;
  if (base.isNull()) {
    base = QImage(w, h, QImage::Format_RGB888);
    quint32 seed = 12345;
    for (int y = 0; y < h; ++y) {
      uchar* row = base.scanLine(y);
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 28);
        row[3 * x] = uchar((x * 255 / w + noise) & 0xFF);
        row[3 * x + 1] = uchar(((y * 255 / h) ^ ((x / 40) % 2 ? 40 : 0)) + noise);
        row[3 * x + 2] = uchar(((x + y) / 30 % 200) + noise);
      }
    }
  }
  QImage img = base.copy();
  QPainter p(&img);
  p.fillRect(200 + (index % 10) * 340, 300 + (index / 10 % 5) * 450, 600, 600,
             QColor::fromHsv(index * 37 % 360, 200, 220));
  return img;
}

QByteArray Jpeg(const QImage& image, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", quality);
  return bytes;
}

// The two 2,000-picture cards (DCIM/100MEDIA), one as a camera writes its files (an EXIF thumbnail
// in each) and one without, and the copy's card of clips and pictures. Made once: 50 different
// pictures, each file a copy of its own on the disk.
bool MakeCards(const Options& o) {
  const QString marker = o.work + QStringLiteral("/cards-%1.done").arg(o.pictures);
  if (QFileInfo::exists(marker)) return true;
  std::fprintf(stderr, "making the cards in %s (once)...\n", qPrintable(o.work));
  constexpr int kDistinct = 50;
  std::vector<QByteArray> plain(kDistinct), camera(kDistinct);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < kDistinct; i += 3) {
        QImage picture;
        {
          static std::mutex m;  // the shared base picture is made once
          std::lock_guard lock(m);
          picture = Picture(i);
        }
        plain[size_t(i)] = Jpeg(picture, 92);
        camera[size_t(i)] = tarsel::AddExifThumbnail(
            plain[size_t(i)], Jpeg(picture.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85));
      }
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < o.pictures; ++i) {
    const QString name = QStringLiteral("/DCIM/100MEDIA/DSC%1.JPG").arg(i + 1, 5, 10, QLatin1Char('0'));
    if (!Write(o.work + QStringLiteral("/card-exif") + name, camera[size_t(i % kDistinct)]) ||
        !Write(o.work + QStringLiteral("/card-plain") + name, plain[size_t(i % kDistinct)]))
      return false;
  }
  // The copy's card: 11 clips of 90 MB and 290 pictures, 2.06 GB.
  QByteArray clip(90 << 20, Qt::Uninitialized);
  auto* words = reinterpret_cast<quint32*>(clip.data());
  QRandomGenerator random(7);
  random.fillRange(words, clip.size() / 4);
  for (int i = 0; i < 11; ++i) {
    words[0] = quint32(i);
    if (!Write(o.work + QStringLiteral("/copy-card/DCIM/100MEDIA/MOV%1.AVI").arg(i + 1, 5, 10, QLatin1Char('0')), clip))
      return false;
  }
  for (int i = 0; i < 290; ++i)
    if (!Write(o.work + QStringLiteral("/copy-card/DCIM/100MEDIA/DSC%1.JPG").arg(i + 1, 5, 10, QLatin1Char('0')),
               camera[size_t(i % kDistinct)]))
      return false;
  ::sync();
  return Write(marker, "done\n");
}

// Every process group started, stopped when the benchmark is interrupted.
std::vector<pid_t>& Started() {
  static std::vector<pid_t> started;
  return started;
}

// A child process in its own process group, pinned to `cores`, with `env` added.
pid_t Spawn(const QStringList& argv, const std::map<QString, QString>& env, const std::vector<int>& cores,
            const QString& log) {
  std::vector<QByteArray> args;
  for (const QString& a : argv) args.push_back(a.toLocal8Bit());
  std::vector<QByteArray> vars;
  for (const auto& [k, v] : env) vars.push_back((k + '=' + v).toLocal8Bit());
  const QByteArray logPath = log.toLocal8Bit();
  const pid_t pid = ::fork();
  if (pid > 0) Started().push_back(pid);
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  PinSelf(cores);
  for (QByteArray& v : vars) ::putenv(v.data());
  const int fd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
  }
  std::vector<char*> cargs;
  for (QByteArray& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  ::execvp(cargs[0], cargs.data());
  ::_exit(127);
}

void StopAllAndExit(int) {
  for (pid_t pid : Started()) ::kill(-pid, SIGKILL);
  ::_exit(130);
}

void Forget(pid_t pid) { std::erase(Started(), pid); }

void Stop(pid_t pid) {
  if (pid <= 0) return;
  Forget(pid);
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      ::kill(-pid, SIGKILL);  // helpers it left behind
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

double WaitExit(pid_t pid, Clock::time_point start, int* status) {
  ::waitpid(pid, status, 0);
  Forget(pid);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class Desktop {
 public:
  explicit Desktop(const Options& o) : o_(o) {}
  ~Desktop() {
    Stop(dbus_);
    Stop(xvfb_);
  }

  bool Start() {
    for (int n = 36; n < 99 && display_.isEmpty(); ++n)
      if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) display_ = QStringLiteral(":%1").arg(n);
    xvfb_ = Spawn({"Xvfb", display_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, o_.watcherCores,
                  o_.work + "/xvfb.log");
    for (int i = 0; i < 200 && !watch_.Open(display_.toStdString()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (watch_.width() == 0) return false;
    home_ = o_.work + "/home";
    QDir().mkpath(home_);
    // One session bus for every program, started before any timing.
    const QString address = o_.work + "/bus";
    QFile::remove(address);
    dbus_ = Spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + address}, {}, o_.watcherCores,
                  o_.work + "/dbus.log");
    for (int i = 0; i < 100 && !QFileInfo::exists(address); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bus_ = "unix:path=" + address;
    return true;
  }

  std::map<QString, QString> Env() const {
    return {{"DISPLAY", display_},
            {"HOME", home_},
            {"XDG_CONFIG_HOME", home_ + "/.config"},
            {"XDG_CACHE_HOME", home_ + "/.cache"},
            {"XDG_DATA_HOME", home_ + "/.local/share"},
            {"XDG_RUNTIME_DIR", o_.work + "/run"},
            {"DBUS_SESSION_BUS_ADDRESS", bus_},
            {"GSETTINGS_BACKEND", "keyfile"},
            {"NO_AT_BRIDGE", "1"},
            {"QT_QPA_PLATFORM", "xcb"}};
  }

  // Starts `argv` and watches the screen until it settles; the program is then stopped.
  bench::Watched Watch(const QStringList& argv, std::map<QString, QString> extra, double settle, const QString& shot) {
    std::map<QString, QString> env = Env();
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<uint32_t> before;
    watch_.Grab(before);
    const auto start = Clock::now();
    const pid_t pid = Spawn(argv, env, o_.cores, o_.work + "/programs.log");
    const bench::Watched w = bench::WatchUntilSettled(watch_, before, start, settle, 90);
    if (o_.keep && !shot.isEmpty()) SaveScreen(shot);
    Stop(pid);
    WaitBlank();
    return w;
  }

  // Watches a running screen from now until it settles (for an event caused from here).
  bench::Watched WatchFromNow(Clock::time_point start, double settle) {
    std::vector<uint32_t> before;
    watch_.Grab(before);
    return bench::WatchUntilSettled(watch_, before, start, settle, 60);
  }

  void SaveScreen(const QString& name) { watch_.SavePng((o_.work + '/' + name + ".png").toStdString()); }

  // The screen empty again once a program is gone (no window manager: nothing else draws).
  void WaitBlank() {
    std::vector<uint32_t> look, previous;
    for (int i = 0; i < 100; ++i) {
      watch_.Grab(look);
      if (look == previous) return;
      previous = look;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }

  // geeqie opens in its list view with the first picture decoded whole; its thumbnail browser is
  // the icon view with thumbnails on, which it keeps in its settings file once it has quit.
  void PrepareGeeqie(const QString& folder) {
    const QString rc = home_ + "/.config/geeqie/geeqierc.xml";
    if (!QFileInfo::exists(rc)) {
      const pid_t pid = Spawn({"geeqie", folder}, Env(), o_.cores, o_.work + "/programs.log");
      std::this_thread::sleep_for(std::chrono::seconds(4));
      const pid_t quit = Spawn({"geeqie", "--remote", "--quit"}, Env(), o_.cores, o_.work + "/programs.log");
      ::waitpid(quit, nullptr, 0);
      Forget(quit);
      for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Stop(pid);
      WaitBlank();
    }
    QFile f(rc);
    if (!f.open(QIODevice::ReadOnly)) return;
    QByteArray text = f.readAll();
    f.close();
    text.replace("file_view_type = \"0\"", "file_view_type = \"1\"").replace("show_thumbnails = \"false\"", "show_thumbnails = \"true\"");
    Write(rc, text);
  }

  const QString& home() const { return home_; }
  const QString& display() const { return display_; }

 private:
  const Options& o_;
  QString display_, home_, bus_;
  pid_t xvfb_ = -1, dbus_ = -1;
  bench::ScreenWatch watch_;
};

void Line(const char* what, double value, const char* unit, const QString& target) {
  std::printf("%-66s %9.3f %-2s (target %s)\n", what, value, unit, qPrintable(target));
  std::fflush(stdout);
}

// ---- copying ----

int CopyOnce(const QString& source, const QString& dest) {
  const tarsel::FileOperationResult r = tarsel::CopyFiles(nullptr, {source}, dest, tarsel::kFofNoConfirmation);
  return r.failed.isEmpty() && !r.aborted ? 0 : 1;
}

void BenchCopy(const Options& o, const QString& self) {
  const QString source = o.work + "/copy-card/DCIM";
  std::vector<double> ours, theirs;
  for (int run = 0; run < o.runs; ++run) {
    for (int side = 0; side < 2; ++side) {
      const bool oursFirst = run % 2 == 0;
      const bool isOurs = (side == 0) == oursFirst;
      const QString dest = o.work + (isOurs ? "/album-ours" : "/album-cp");
      QDir(dest).removeRecursively();
      QDir().mkpath(dest);
      DropCaches();
      const auto start = Clock::now();
      const pid_t pid = isOurs ? Spawn({self, "--copy-once", source, dest}, {{"QT_QPA_PLATFORM", "offscreen"}}, o.cores,
                                       o.work + "/copy.log")
                               : Spawn({"sh", "-c", QStringLiteral("cp -r '%1' '%2' && sync").arg(source, dest)}, {},
                                       o.cores, o.work + "/copy.log");
      int status = 0;
      const double s = WaitExit(pid, start, &status);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("copy run failed (%s)\n", isOurs ? "ours" : "cp");
        continue;
      }
      (isOurs ? ours : theirs).push_back(s);
    }
  }
  // What arrived is what left.
  const bool same = Run(QStringLiteral("diff -r -q '%1' '%2/DCIM' >/dev/null").arg(source, o.work + "/album-ours")) == 0;
  const double mine = Median(ours), cp = Median(theirs);
  std::printf("copy: card of 11 clips and 290 pictures (2.06 GB) into the album, caches dropped before each (%s)\n",
              same ? "copies identical" : "COPY DIFFERS");
  Line("  Tarsel's copy (data on the disk before each file is named)", mine, "s", "-");
  Line("  cp -r SRC DST && sync", cp, "s", "-");
  Line("  ratio copy / cp+sync", cp > 0 ? mine / cp : 0, "", "<= 1.2");
  QDir(o.work + "/album-ours").removeRecursively();
  QDir(o.work + "/album-cp").removeRecursively();
}

// ---- the first screen of thumbnails ----

struct Card {
  QString name, folder;  // the card's root (mounted here) and its picture folder
};

// Tarsel's side: a fake system root that shows the card as the camera's mounted disk.
struct TarselCard {
  QString sysroot, events;
};

TarselCard MakeTarselCard(const Options& o, const QString& cardRoot) {
  TarselCard t;
  const QString base = o.work + "/tarsel-" + QFileInfo(cardRoot).fileName();
  t.sysroot = base + "/sysroot";
  t.events = base + "/device-events";
  const QString profile = o.binFolder + "/Tarsel.INI";
  tarsel::simcard::WriteFakeSysroot(
      t.sysroot.toStdString(), cardRoot.toStdString(),
      tarsel::GetPrivateProfileString(profile, "WINNT", "VID", "DUALCAM").toStdString(),
      tarsel::GetPrivateProfileString(profile, "WINNT", "PID", "DV DISK").toStdString());
  Write(t.events, "");
  return t;
}

void EmptyThumbnailCaches(const Desktop& d, const Options& o) {
  QDir(d.home() + "/.cache").removeRecursively();
  QDir(d.home() + "/.local/share/geeqie").removeRecursively();
  QDir(o.binFolder + "/WorkTemp/_thumb").removeRecursively();
}

void BenchGrid(const Options& o, Desktop& d) {
  const Card cards[] = {{o.work + "/card-exif", o.work + "/card-exif/DCIM/100MEDIA"},
                        {o.work + "/card-plain", o.work + "/card-plain/DCIM/100MEDIA"}};
  const QString tarsel = o.binFolder + "/Tarsel";
  for (const Card& card : cards) {
    const TarselCard tc = MakeTarselCard(o, card.name);
    struct Program {
      const char* name;
      QStringList argv;
      std::map<QString, QString> env;
      std::vector<double> cold, warm, coldFirst;
    } programs[] = {
        {"Tarsel", {tarsel}, {{"TARSEL_SYSROOT", tc.sysroot}, {"TARSEL_DEVICE_EVENTS", tc.events}}, {}, {}, {}},
        {"gThumb", {"gthumb", card.folder}, {}, {}, {}, {}},
        {"geeqie", {"geeqie", card.folder}, {}, {}, {}, {}},
    };
    // One run of each before timing: the programs write their settings, their windows take their
    // default places.
    d.PrepareGeeqie(card.folder);
    for (Program& p : programs) d.Watch(p.argv, p.env, 3, {});
    for (int run = 0; run < o.runs; ++run) {
      for (int k = 0; k < 3; ++k) {
        Program& p = programs[(k + run) % 3];
        EmptyThumbnailCaches(d, o);
        DropCaches();
        const QString shot = QStringLiteral("%1-%2").arg(p.name, QFileInfo(card.name).fileName());
        const bench::Watched cold = d.Watch(p.argv, p.env, 4, shot + "-cold");
        const bench::Watched warm = d.Watch(p.argv, p.env, 4, shot + "-warm");
        if (cold.nearFinal > 0) p.cold.push_back(cold.nearFinal);
        if (warm.nearFinal > 0) p.warm.push_back(warm.nearFinal);
        if (!cold.settled || !warm.settled) std::printf("  (%s did not settle in 90 s)\n", p.name);
      }
    }
    const bool exif = card.name.endsWith("exif");
    std::printf("first screen of thumbnails, %d 12-megapixel JPEGs %s, start to the screen's final picture\n",
                o.pictures, exif ? "with EXIF thumbnails (as a camera writes them)" : "without EXIF thumbnails");
    for (Program& p : programs) {
      std::printf("  %-8s cold %7.3f s   warm %7.3f s\n", p.name, Median(p.cold), Median(p.warm));
    }
    const double tc0 = Median(programs[0].cold), tw0 = Median(programs[0].warm);
    for (int peer = 1; peer < 3; ++peer) {
      const double c = Median(programs[peer].cold), w = Median(programs[peer].warm);
      const QString cold = QStringLiteral("  ratio cold / %1").arg(programs[peer].name);
      const QString warm = QStringLiteral("  ratio warm / %1").arg(programs[peer].name);
      const bool gthumb = peer == 1;
      Line(qPrintable(cold), c > 0 ? tc0 / c : 0, "", gthumb ? (exif ? "<= 0.25" : "<= 0.5") : "-");
      Line(qPrintable(warm), w > 0 ? tw0 / w : 0, "", gthumb ? (exif ? "<= 0.25" : "<= 0.8") : "-");
    }
  }
}

// ---- a card's arrival ----

void BenchArrival(const Options& o, Desktop& d) {
  const QString cardRoot = o.work + "/card-exif";
  const TarselCard tc = MakeTarselCard(o, cardRoot);
  const QString profile = o.binFolder + "/Tarsel.INI";
  tarsel::simcard::FakeVolume disk;
  disk.vendor = tarsel::GetPrivateProfileString(profile, "WINNT", "VID", "DUALCAM").toStdString();
  disk.product = tarsel::GetPrivateProfileString(profile, "WINNT", "PID", "DV DISK").toStdString();
  disk.mountPoint = cardRoot.toStdString();
  tarsel::simcard::CameraPaths paths;
  paths.sysroot = tc.sysroot.toStdString();
  paths.eventFile = tc.events.toStdString();
  paths.webcamControl = (o.work + "/no-webcam").toStdString();
  tarsel::simcard::SimulatedCamera camera(paths, disk);
  std::map<QString, QString> env = d.Env();
  env["TARSEL_SYSROOT"] = tc.sysroot;
  env["TARSEL_DEVICE_EVENTS"] = tc.events;
  std::vector<uint32_t> unused;
  const pid_t pid = Spawn({o.binFolder + "/Tarsel"}, env, o.cores, o.work + "/programs.log");
  d.WatchFromNow(Clock::now(), 3);
  std::vector<double> cold, warm;
  for (int run = 0; run < o.runs; ++run) {
    for (int pass = 0; pass < 2; ++pass) {
      camera.PullDisk();
      d.WatchFromNow(Clock::now(), 2);
      if (pass == 0) {
        QDir(o.binFolder + "/WorkTemp/_thumb").removeRecursively();
        DropCaches();
      }
      const auto start = Clock::now();
      camera.InsertDisk();
      const bench::Watched w = d.WatchFromNow(start, 3);
      if (w.nearFinal > 0) (pass == 0 ? cold : warm).push_back(w.nearFinal);
    }
  }
  if (o.keep) d.SaveScreen("arrival");
  Stop(pid);
  d.WaitBlank();
  std::printf("a camera card put in while Tarsel runs, to its first screen of thumbnails (EXIF thumbnails)\n");
  Line("  arrival to first screen, caches dropped and thumbnail cache emptied", Median(cold), "s", "<= 0.2");
  Line("  arrival to first screen, the card seen before", Median(warm), "s", "<= 0.2");
}

// ---- start-up ----

void BenchStartup(const Options& o, Desktop& d) {
  const TarselCard tc = MakeTarselCard(o, o.work + "/card-exif");
  const QStringList tarsel{o.binFolder + "/Tarsel"};
  const QStringList minimal{o.benchFolder + "/minimal_window"};
  const std::map<QString, QString> tenv{{"TARSEL_SYSROOT", tc.sysroot}, {"TARSEL_DEVICE_EVENTS", tc.events}};
  d.Watch(tarsel, tenv, 2, {});
  d.Watch(minimal, {}, 1, {});
  std::vector<double> ours[2], theirs[2];
  for (int run = 0; run < o.runs; ++run)
    for (int cold = 1; cold >= 0; --cold)
      for (int side = 0; side < 2; ++side) {
        const bool isOurs = (side == 0) == (run % 2 == 0);
        if (cold) DropCaches();
        const bench::Watched w = isOurs ? d.Watch(tarsel, tenv, 1.5, {}) : d.Watch(minimal, {}, 1, {});
        if (w.firstChange > 0) (isOurs ? ours : theirs)[cold].push_back(w.firstChange);
      }
  std::printf("start-up to the first painted window\n");
  for (int cold = 1; cold >= 0; --cold) {
    const double a = Median(ours[cold]), b = Median(theirs[cold]);
    std::printf("  %s: Tarsel %.3f s, minimal Qt Widgets window %.3f s\n", cold ? "cold" : "warm", a, b);
    Line(cold ? "  ratio start-up / minimal window, cold" : "  ratio start-up / minimal window, warm",
         b > 0 ? a / b : 0, "", "<= 1.8");
  }
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 4 && QByteArray(argv[1]) == "--copy-once") {
    QApplication app(argc, argv);
    return CopyOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Options o;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    const QString a = args[i];
    const QString next = i + 1 < args.size() ? args[i + 1] : QString();
    if (a == "--runs") o.runs = std::max(1, next.toInt()), ++i;
    else if (a == "--only") o.only = next, ++i;
    else if (a == "--work") o.work = next, ++i;
    else if (a == "--pictures") o.pictures = std::max(30, next.toInt()), ++i;
    else if (a == "--keep") o.keep = true;
    else if (a == "--cores" || a == "--watch-cores") {
      std::vector<int>& list = a == "--cores" ? o.cores : o.watcherCores;
      list.clear();
      for (const QString& c : next.split(',')) list.push_back(c.toInt());
      ++i;
    } else {
      std::fprintf(stderr, "usage: bench_desktop [--runs N] [--only copy|grid|arrival|startup] [--cores A,B] "
                           "[--watch-cores C,D] [--work DIR] [--pictures N] [--keep]\n");
      return 2;
    }
  }
  const int processors = int(std::thread::hardware_concurrency());
  for (int c = 0; c < processors && o.watcherCores.empty(); ++c)
    if (std::find(o.cores.begin(), o.cores.end(), c) == o.cores.end()) o.watcherCores.push_back(c);
  for (int c = o.watcherCores.empty() ? 0 : o.watcherCores.back() + 1; c < processors && o.watcherCores.size() < 2; ++c)
    if (std::find(o.cores.begin(), o.cores.end(), c) == o.cores.end()) o.watcherCores.push_back(c);
  if (o.watcherCores.empty()) o.watcherCores = o.cores;
  const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
  const QString build = QFileInfo(self).absolutePath() + "/..";
  o.binFolder = QDir(build + "/bin").absolutePath();
  o.benchFolder = QDir(build + "/benchbin").absolutePath();
  QDir().mkpath(o.work + "/run");
  QFile::setPermissions(o.work + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  PinSelf(o.watcherCores);
  std::signal(SIGINT, StopAllAndExit);
  std::signal(SIGTERM, StopAllAndExit);
  if (!IsRoot()) std::printf("not root: caches are not dropped, the cold runs are not cold\n");
  for (const char* tool : {"Xvfb", "gthumb", "geeqie", "dbus-daemon"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
      std::printf("%s is missing: bash scripts/install-deps --bench\n", tool);
  if (!MakeCards(o)) {
    std::fprintf(stderr, "cannot write the cards into %s\n", qPrintable(o.work));
    return 1;
  }
  auto part = [&](const char* name) { return o.only.isEmpty() || o.only == QLatin1String(name); };
  std::printf("programs on cores %d,%d; the screen watched from core %d; medians of %d interleaved runs\n",
              o.cores[0], o.cores.size() > 1 ? o.cores[1] : o.cores[0], o.watcherCores[0], o.runs);
  if (part("copy")) BenchCopy(o, self);
  if (!part("grid") && !part("arrival") && !part("startup")) return 0;
  Desktop desktop(o);
  if (!desktop.Start()) {
    std::fprintf(stderr, "no X server (Xvfb) could be started\n");
    return 1;
  }
  if (part("startup")) BenchStartup(o, desktop);
  if (part("grid")) BenchGrid(o, desktop);
  if (part("arrival")) BenchArrival(o, desktop);
  return 0;
}
