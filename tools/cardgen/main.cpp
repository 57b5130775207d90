// cardgen: lays out a simulated camera card and the fake sysroot that shows it as a mounted USB
// disk, and works the simulated camera's plugs.
//   cardgen OUTPUT_FOLDER [PROFILE]
//     OUTPUT_FOLDER/card     the card's files (DCIM/100MEDIA ...)
//     OUTPUT_FOLDER/sysroot  what Tarsel reads through TARSEL_SYSROOT (the disk inserted)
//   cardgen --today CARD_FOLDER
//     another camera's and a phone's card: CARD_FOLDER/DCIM/100TODAY with HEIC, PNG, DNG, CR3, MP4
//     and MOV files as those devices write them
//   cardgen --camera ACTION OUTPUT_FOLDER [PROFILE]
//     ACTION: disk, webcam (switch personality), insert-disk, pull-disk, plug-webcam, pull-webcam,
//     pull-microphone, plug-microphone, unplug (everything out). Each plug and pull appends its udev
//     action to OUTPUT_FOLDER/device-events (TARSEL_DEVICE_EVENTS); the webcam is plugged while
//     OUTPUT_FOLDER/camera-plugged exists (TARSEL_CAMSIM_CONTROL).
// The disk's INQUIRY vendor and product are the profile's [WINNT] VID and PID, so the profile's
// camera recognises it.
#include <QDir>
#include <QFile>
#include <QTransform>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "skin/profile.h"
#include "tools/cardgen/card_content.h"
#include "tools/cardgen/simcard.h"
#include "tests/support/clip_writer.h"
#include "tests/support/device_files.h"

namespace {

// The vendor and product the profile's camera is recognised by.
void DiskStrings(const QStringList& args, int profileIndex, QString* vendor, QString* product) {
  *vendor = QStringLiteral("DUALCAM");
  *product = QStringLiteral("DV DISK");
  if (args.size() > profileIndex) {
    *vendor = tarsel::GetPrivateProfileString(args[profileIndex], "WINNT", "VID", *vendor);
    *product = tarsel::GetPrivateProfileString(args[profileIndex], "WINNT", "PID", *product);
  }
}

int CameraCommand(const QStringList& args) {
  if (args.size() < 4 || args.size() > 5) {
    std::fprintf(stderr, "usage: cardgen --camera ACTION OUTPUT_FOLDER [PROFILE]\n");
    return 2;
  }
  const QString out = QDir(args[3]).absolutePath();
  QString vendor, product;
  DiskStrings(args, 4, &vendor, &product);
  tarsel::simcard::FakeVolume disk;
  disk.vendor = vendor.toStdString();
  disk.product = product.toStdString();
  disk.mountPoint = (out + "/card").toStdString();
  tarsel::simcard::SimulatedCamera camera(tarsel::simcard::CameraPathsBelow(out.toStdString()), disk);
  using Act = std::function<bool(std::string*)>;
  const std::map<QString, Act> actions = {
      {"disk", [&](std::string* e) { return camera.SwitchToDisk(e); }},
      {"webcam", [&](std::string* e) { return camera.SwitchToWebcam(e); }},
      {"insert-disk", [&](std::string* e) { return camera.InsertDisk(e); }},
      {"pull-disk", [&](std::string* e) { return camera.PullDisk(e); }},
      {"plug-webcam", [&](std::string* e) { return camera.PlugWebcam(e); }},
      {"pull-webcam", [&](std::string* e) { return camera.PullWebcam(e); }},
      {"pull-microphone", [&](std::string* e) { return camera.SetMicrophone(false, e); }},
      {"plug-microphone", [&](std::string* e) { return camera.SetMicrophone(true, e); }},
      {"unplug", [&](std::string* e) { return camera.PullWebcam(e) && camera.PullDisk(e); }},
  };
  const auto action = actions.find(args[2]);
  if (action == actions.end()) {
    std::fprintf(stderr, "cardgen: unknown camera action \"%s\"\n", qPrintable(args[2]));
    return 2;
  }
  std::string error;
  if (!action->second(&error)) {
    std::fprintf(stderr, "cardgen: %s\n", error.c_str());
    return 1;
  }
  std::printf("cardgen: camera disk %s, webcam %s\n", camera.DiskInserted() ? "inserted" : "out",
              camera.WebcamPlugged() ? "plugged" : "out");
  return 0;
}

// The files of today's cameras and phones, made by their own kinds of encoder.
int TodayCommand(const QStringList& args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: cardgen --today CARD_FOLDER\n");
    return 2;
  }
  using namespace tarsel::test;
  const QString media = QDir(args[2]).absolutePath() + "/DCIM/100TODAY";
  QDir(args[2]).removeRecursively();
  QDir().mkpath(media);
  const QImage scene = tarsel::cardgen::DrawScene(1600, 1200, 1);
  const QImage other = tarsel::cardgen::DrawScene(1600, 1200, 2);
  auto put = [&](const QString& name, const QByteArray& bytes) {
    QFile f(media + "/" + name);
    return !bytes.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  };
  bool ok = put("IMG_0001.HEIC", MakeHeic(scene.transformed(QTransform().rotate(-90)), {6, true, 320})) &&
            put("Screenshot_0002.png", MakePng(other)) &&
            put("PXL_0003.dng", MakeRaw({RawLayout::kDng, scene, scene.scaled(256, 192), 1}).bytes) &&
            put("IMG_0004.CR3", MakeRaw({RawLayout::kCr3, other, other.scaled(160, 120), 1}).bytes);
  for (const char* clip : {"MVI_0005.MP4", "IMG_0006.MOV"}) {
    ClipSpec spec;
    spec.codec = ClipCodec::H264;
    spec.width = 640;
    spec.height = 480;
    spec.fps = 30;
    spec.frames = 90;
    spec.leaderSeconds = 0.5;
    spec.audio = true;
    std::string error;
    if (!WriteClip((media + "/" + clip).toStdString(), spec, &error)) {
      std::fprintf(stderr, "cardgen: %s: %s\n", clip, error.c_str());
      ok = false;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "cardgen: cannot write the card in %s\n", qPrintable(media));
    return 1;
  }
  std::printf("cardgen: today's files in %s\n", qPrintable(media));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);  // the encoders' notes are no use to someone running a build
  const QStringList args = QGuiApplication::arguments();
  if (args.size() >= 2 && args[1] == QLatin1String("--camera")) return CameraCommand(args);
  if (args.size() >= 2 && args[1] == QLatin1String("--today")) return TodayCommand(args);
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: cardgen OUTPUT_FOLDER [PROFILE]\n");
    return 2;
  }
  const QString out = QDir(args[1]).absolutePath();
  QString vendor, product;
  DiskStrings(args, 2, &vendor, &product);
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
