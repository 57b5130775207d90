// Writes the starting corpus of the HEIF, PNG or raw reader (as this program is named seed_heif,
// seed_png or seed_raw): small files as devices write them.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <cstdio>

#include "tests/support/device_files.h"
#include "tests/support/exif_fixture.h"

namespace {

// mkpath also makes missing parent folders and succeeds when the folder is there, so each call can
// repeat it. WriteOnly truncates, so a second run replaces a seed of the same name.
void Put(const QString& folder, const QString& name, const QByteArray& bytes) {
  QDir().mkpath(folder);
  QFile f(folder + "/" + name);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  using namespace tarsel::test;
  // The last part of the program's path, then all that follows its first underscore:
  // "build/seed_png" gives "seed_png" and then "png".
  const QString kind = QString::fromLocal8Bit(argv[0]).section('/', -1).section('_', 1);
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QImage small = QuarterImage(48, 32);
  if (kind == "heif") {
    Put(out, "thumb.heic", MakeHeic(small, {6, true, 16}));
    Put(out, "plain.heic", MakeHeic(small, {1, false, 0}));
    Put(out, "mirror.heic", MakeHeic(small, {2, true, 0}));
  } else if (kind == "png") {
    Put(out, "plain.png", MakePng(small));
    Put(out, "exif.png", MakePng(small, 6));
    QImage alpha = small.convertToFormat(QImage::Format_ARGB32);
    // One fully transparent pixel keeps the alpha channel from being opaque throughout.
    alpha.setPixelColor(0, 0, QColor(0, 0, 0, 0));
    Put(out, "alpha.png", MakePng(alpha));
    Put(out, "gray.png", MakePng(small.convertToFormat(QImage::Format_Grayscale8)));
    Put(out, "palette.png", MakePng(small.convertToFormat(QImage::Format_Indexed8)));
  } else if (kind == "raw") {
    // Numbers the files in the order of the list, from seed0 for kDng to seed6 for kCr3, so the
    // names stay distinct even where two layouts share an extension.
    int n = 0;
    for (RawLayout layout : {RawLayout::kDng, RawLayout::kCr2, RawLayout::kNef, RawLayout::kArw, RawLayout::kRw2,
                             RawLayout::kRaf, RawLayout::kCr3})
      Put(out, QString("seed%1%2").arg(n++).arg(RawExtension(layout)), MakeRaw({layout, small, small.scaled(12, 8), 6}).bytes);
  }
  return 0;
}
