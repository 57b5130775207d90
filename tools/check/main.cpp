// tarsel-check: tells skin makers and translators what is wrong with their files.
//   tarsel-check skin [PROFILE]        PROFILE defaults to Tarsel.INI beside this program
//   tarsel-check translation FILE [PROFILE]
// Prints one line per problem and exits 1 when there is one, 2 on a usage error or a file that
// cannot be read, 0 when everything is in order.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "imaging/loaders.h"
#include "platform/paths.h"
#include "tools/check/translation_check.h"
#include "tools/skingen/skin_check.h"

namespace {

constexpr qint64 kMaxTableBytes = 4 * 1024 * 1024;

int Usage() {
  std::fprintf(stderr,
               "usage: tarsel-check skin [Tarsel.INI]\n"
               "       tarsel-check translation translate.txt [Tarsel.INI]\n");
  return 2;
}

int Report(const QString& file, const QStringList& problems) {
  for (const QString& p : problems) std::printf("%s: %s\n", qPrintable(file), qPrintable(p));
  if (problems.isEmpty()) {
    std::printf("%s: no problems found\n", qPrintable(file));
    return 0;
  }
  std::printf("%s: %lld problem%s\n", qPrintable(file), static_cast<long long>(problems.size()),
              problems.size() == 1 ? "" : "s");
  return 1;
}

QImage LoadWithProgramLoader(const QString& path) {
  QImage image;
  if (!tarsel::LoadPictureBitmap(image, path)) return QImage();
  return image;
}

QString DefaultProfile() { return tarsel::ProgramFolder() + QStringLiteral("Tarsel.INI"); }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  av_log_set_level(AV_LOG_QUIET);  // broken clips are reported here, not by the decoder
  const QStringList args = QGuiApplication::arguments();
  if (args.size() < 2) return Usage();

  if (args[1] == QLatin1String("skin") && args.size() <= 3) {
    const QString profile = QFileInfo(args.size() == 3 ? args[2] : DefaultProfile()).absoluteFilePath();
    if (!QFileInfo(profile).isFile()) {
      std::fprintf(stderr, "tarsel-check: %s is not a profile file\n", qPrintable(profile));
      return 2;
    }
    QString folder = QFileInfo(profile).absolutePath();
    if (!folder.endsWith('/')) folder += '/';
    return Report(profile, tarsel::skingen::CheckSkin(profile, folder, LoadWithProgramLoader));
  }

  if (args[1] == QLatin1String("translation") && (args.size() == 3 || args.size() == 4)) {
    const QString file = args[2];
    QFile f(file);
    if (QFileInfo(file).isDir() || !f.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "tarsel-check: cannot read %s\n", qPrintable(file));
      return 2;
    }
    const QByteArray table = f.read(kMaxTableBytes);
    QFile list(QStringLiteral(":/tarsel-check/program_texts.txt"));
    if (!list.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "tarsel-check: the list of program texts is missing from this build\n");
      return 2;
    }
    const QString profile = args.size() == 4 ? args[3] : DefaultProfile();
    return Report(file, tarsel::check::CheckTranslation(table, tarsel::check::ProgramTexts(list.readAll(), profile),
                                                        tarsel::check::SkinCaptions(profile)));
  }
  return Usage();
}
