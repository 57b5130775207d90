// Thumbnails of a folder of 12-megapixel JPEG pictures, as the grid makes them when its cells are
// drawn: first with an empty thumbnail cache (against vipsthumbnail, one thread, same files, same box)
// and then a second showing of the folder served from the cache. Prints ratios.
//
//   bench_thumbnails [count]   (default 60)

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "imaging/install.h"
#include "imaging/thumb_cache.h"
#include "imaging/thumbnail_grid.h"
#include "platform/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A detailed 4000 x 3000 picture (gradients, stripes and noise compress like a photograph), varied
// per file so no two files are equal.
QImage Picture(int index) {
  static QImage base;
  if (base.isNull()) {
    base = QImage(4000, 3000, QImage::Format_RGB888);
    quint32 seed = 12345;
    for (int y = 0; y < base.height(); ++y) {
      uchar* row = base.scanLine(y);
      for (int x = 0; x < base.width(); ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 28);
        row[3 * x] = static_cast<uchar>((x * 255 / 4000 + noise) & 0xFF);
        row[3 * x + 1] = static_cast<uchar>(((y * 255 / 3000) ^ ((x / 40) % 2 ? 40 : 0)) + noise);
        row[3 * x + 2] = static_cast<uchar>(((x + y) / 30 % 200) + noise);
      }
    }
  }
  QImage img = base.copy();
  QPainter p(&img);
  p.fillRect(200 + index * 50, 300, 400, 400, QColor::fromHsv(index * 37 % 360, 200, 220));
  p.setPen(Qt::white);
  p.setFont(QFont(QStringLiteral("DejaVu Sans"), 120));
  p.drawText(600, 2400, QStringLiteral("DSC%1").arg(index, 5, 10, QLatin1Char('0')));
  return img;
}

// Draws every cell of a fresh grid on the folder: thumbnails are made (or fetched) as the grid does.
double ShowFolder(const QString& folder, const QString& profileSection, int& made) {
  tarsel::CThumbnailGrid grid;
  grid.SetupFromProfile(profileSection);
  const auto start = Clock::now();
  grid.SetFolder(folder);
  grid.ListFolder();
  QImage surface(grid.CellSize(), QImage::Format_RGB32);
  QPainter painter(&surface);
  for (int i = 0; i < grid.Count(); ++i) grid.DrawCell(painter, QRect(QPoint(0, 0), grid.CellSize()), i, false);
  const double s = Seconds(start);
  made = 0;
  for (int i = 0; i < grid.Count(); ++i) made += grid.ItemImage(i) ? 1 : 0;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
  tarsel::InstallPictureLoaders();

  QTemporaryDir program, pictures, vipsOut;
  tarsel::SetProgramFolderForTesting(program.path() + '/');
  tarsel::SetExecutableBaseNameForTesting(QStringLiteral("Tarsel"));
  QDir().mkpath(tarsel::WorkFolder());  // as after the album was first shown
  // The default skin's thumbnail box.
  const int boxW = 136, boxH = 102;
  QFile ini(program.path() + QStringLiteral("/Tarsel.INI"));
  if (!ini.open(QIODevice::WriteOnly)) return 1;
  ini.write(QStringLiteral("[WORKAREA]\nLocation=0,0\nThumbnail=14,10,%1,%2\nLabel=6,118,152,24\n")
                .arg(boxW)
                .arg(boxH)
                .toLatin1());
  ini.close();

  std::fprintf(stderr, "writing %d pictures of 4000x3000...\n", count);
  QStringList files;
  for (int i = 0; i < count; ++i) {
    const QString path = pictures.path() + QStringLiteral("/DSC%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
    if (!Picture(i).save(path, "JPG", 92)) return 1;
    files << path;
  }

  tarsel::RemoveThumbnailCache();
  int madeCold = 0, madeWarm = 0;
  const double cold = ShowFolder(pictures.path(), QStringLiteral("WORKAREA"), madeCold);
  const double warm = ShowFolder(pictures.path(), QStringLiteral("WORKAREA"), madeWarm);

  const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
  double theirs = -1;
  if (!vips.isEmpty()) {
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VIPS_CONCURRENCY"), QStringLiteral("1"));
    proc.setProcessEnvironment(env);
    QStringList args = files;
    args << QStringLiteral("--size") << QStringLiteral("%1x%2").arg(boxW).arg(boxH) << QStringLiteral("-o")
         << vipsOut.path() + QStringLiteral("/%s.jpg");
    const auto start = Clock::now();
    proc.start(vips, args);
    proc.waitForFinished(-1);
    theirs = Seconds(start);
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) theirs = -1;
  }

  std::printf("thumbnails of %d 12-megapixel JPEGs into %dx%d (made %d cold, %d warm)\n", count, boxW, boxH, madeCold,
              madeWarm);
  std::printf("%-44s %9.3f s\n", "grid, empty cache", cold);
  std::printf("%-44s %9.3f s\n", "grid, second showing (cache)", warm);
  if (theirs > 0) {
    std::printf("%-44s %9.3f s\n", "vipsthumbnail, VIPS_CONCURRENCY=1", theirs);
    std::printf("ratio cold / vipsthumbnail: %.3f (target <= 1.0)\n", cold / theirs);
  } else {
    std::printf("vipsthumbnail not available (scripts/install-deps --bench)\n");
  }
  std::printf("ratio cold / warm: %.1f (target >= 20)\n", warm > 0 ? cold / warm : 0.0);
  return 0;
}
