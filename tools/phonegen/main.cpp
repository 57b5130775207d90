// phonegen: the files a phone's camera leaves, made in code.
//
//   phonegen FOLDER [--pictures N] [--size WIDTHxHEIGHT] [--clip-seconds S]
//
// Writes FOLDER/DCIM/Camera/IMG_20260105_12MMSS.jpg (N pictures, default 6, of the given size,
// default 2016x1512, each with a 160-pixel EXIF thumbnail and a time stamp a minute apart) and
// VID_20260105_130000.mp4 (MPEG-4 video with AAC sound, 640x480, default 4 s). Prints each file's
// name and size.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <sys/stat.h>
#include <utime.h>

#include "imaging/exif_thumbnail.h"
#include "tests/support/clip_writer.h"
#include "tools/cardgen/card_content.h"

namespace {


// Sets both the access and the modification time of the file to `when`, in seconds since 1970 UTC.
bool Stamp(const QString& path, qint64 when) {
  struct utimbuf t{time_t(when), time_t(when)};
  return ::utime(QFile::encodeName(path).constData(), &t) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QGuiApplication, which picks its platform plugin on construction; this
  // way no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) {
    std::fputs("usage: phonegen FOLDER [--pictures N] [--size WxH] [--clip-seconds S]\n", stderr);
    return 2;
  }
  const QString root = args.takeFirst();
  int pictures = 6, width = 2016, height = 1512, clipSeconds = 4;
  // Options are consumed in pairs, so a lone trailing argument ends the loop and is rejected by
  // the check below.
  while (args.size() >= 2) {
    const QString key = args.takeFirst(), value = args.takeFirst();
    if (key == "--pictures") pictures = value.toInt();
    else if (key == "--size") {
      // "2016x1512" splits at the x into 2016 and 1512; a missing or non-numeric part becomes 0,
      // which the minimum of 16 rejects.
      width = value.section('x', 0, 0).toInt();
      height = value.section('x', 1, 1).toInt();
    } else if (key == "--clip-seconds") clipSeconds = value.toInt();
    else return 2;
  }
  if (!args.isEmpty() || pictures < 0 || width < 16 || height < 16) return 2;
  const QString camera = root + "/DCIM/Camera";
  if (!QDir().mkpath(camera)) return 1;
  // Noon UTC on a fixed day, so names and time stamps don't depend on the clock or time zone of
  // the machine.
  const qint64 base = QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
  for (int i = 0; i < pictures; ++i) {
    // Name and file time both come from `when`: picture 5 is 300 s after noon, hence
    // IMG_20260105_120500.jpg.
    const qint64 when = base + 60 * i;
    const QString name = QStringLiteral("IMG_20260105_%1.jpg")
                             .arg(QDateTime::fromSecsSinceEpoch(when, Qt::UTC).toString("HHmmss"));
    const QImage scene = tarsel::cardgen::DrawScene(width, height, i);
    const QByteArray picture = tarsel::cardgen::EncodeJpeg(scene, 88);
    // The longer side becomes 160 and the shape is kept: 2016x1512 gives 160x120.
    const QByteArray thumb = tarsel::cardgen::EncodeJpeg(scene.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation), 85);
    const QByteArray file = tarsel::AddExifThumbnail(picture, thumb);
    QFile out(camera + "/" + name);
    // An empty result or a short write ends the run with 1; pictures already written stay in the
    // folder.
    if (file.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) return 1;
    // Closing flushes the buffered bytes; a write after Stamp would move the modification time
    // back to now.
    out.close();
    Stamp(out.fileName(), when);
    std::printf("%s %lld\n", qPrintable(name), static_cast<long long>(file.size()));
  }
  tarsel::test::ClipSpec clip;
  clip.codec = tarsel::test::ClipCodec::Mpeg4;
  clip.width = 640;
  clip.height = 480;
  clip.fps = 30;
  // Frames at 30 a second, so the default 4 s makes 120.
  clip.frames = 30 * clipSeconds;
  clip.audio = true;
  clip.audioRate = 48000;
  const QString clipPath = camera + "/VID_20260105_130000.mp4";
  std::string error;
  if (!tarsel::test::WriteClip(clipPath.toStdString(), clip, &error)) {
    std::fprintf(stderr, "phonegen: the clip: %s\n", error.c_str());
    return 1;
  }
  // An hour after noon, to agree with the 130000 in the clip's name.
  Stamp(clipPath, base + 3600);
  std::printf("VID_20260105_130000.mp4 %lld\n", static_cast<long long>(QFile(clipPath).size()));
  return 0;
}
