// cardgen: lays out a simulated camera card and the fake sysroot that shows it as a mounted USB
// disk. Usage: cardgen OUTPUT_FOLDER [PROFILE]
//   OUTPUT_FOLDER/card     the card's files (DCIM/100MEDIA ...)
//   OUTPUT_FOLDER/sysroot  what Tarsel reads through TARSEL_SYSROOT
// The disk's INQUIRY vendor and product are the profile's [WINNT] VID and PID, so the profile's
// camera recognises it.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "skin/profile.h"
#include "tools/cardgen/card_content.h"
#include "tools/cardgen/simcard.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);  // the encoders' notes are no use to someone running a build
  const QStringList args = QGuiApplication::arguments();
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: cardgen OUTPUT_FOLDER [PROFILE]\n");
    return 2;
  }
  const QString out = QDir(args[1]).absolutePath();
  QString vendor = QStringLiteral("DUALCAM"), product = QStringLiteral("DV DISK");
  if (args.size() == 3) {
    vendor = tarsel::GetPrivateProfileString(args[2], "WINNT", "VID", vendor);
    product = tarsel::GetPrivateProfileString(args[2], "WINNT", "PID", product);
  }
  const QString card = out + "/card";
  QDir(card).removeRecursively();
  QStringList notes;
  QString error;
  if (!tarsel::cardgen::WriteSampleCard(card, &notes, &error)) {
    std::fprintf(stderr, "cardgen: %s\n", qPrintable(error));
    return 1;
  }
  std::string sysError;
  if (!tarsel::simcard::WriteFakeSysroot((out + "/sysroot").toStdString(), card.toStdString(), vendor.toStdString(),
                                         product.toStdString(), &sysError)) {
    std::fprintf(stderr, "cardgen: %s\n", sysError.c_str());
    return 1;
  }
  for (const QString& note : notes) std::printf("cardgen: %s\n", qPrintable(note));
  std::printf("cardgen: card in %s, sysroot in %s/sysroot (disk \"%s\" \"%s\")\n", qPrintable(card), qPrintable(out),
              qPrintable(vendor), qPrintable(product));
  return 0;
}
