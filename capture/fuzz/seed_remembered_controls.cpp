// Seeds: settings files of remembered controls as the program writes them, and damaged ones.
#include "capture/devices/remembered_controls.h"
#include "tests/support/fuzz_seeds.h"

int main(int argc, char** argv) {
  tarsel::RememberedCameras cameras;
  cameras[QStringLiteral("serial:0123ABC")] = {{0x00980900, 128}, {0x00980901, -5}, {0x009a0901, 3}};
  // Brackets, an equals sign and a line break have a meaning in the settings format itself, so
  // this identity covers a name that must not be mistaken for a section or an entry.
  cameras[QStringLiteral("by-id:usb-Camera_[x]=y\nz-video-index0")] = {{0x00980918, 1}};
  // The largest value a signed 64-bit integer holds.
  cameras[QStringLiteral("name:USB PC Camera")] = {{0x00980913, 9223372036854775807LL}};
  const QByteArray written = tarsel::FormatRememberedControls(cameras);
  return tarsel::test::WriteSeeds(argc, argv, {
      {"written.ini", std::string(written.constData(), size_t(written.size()))},
      {"damaged.ini", "[serial:1]\n0x980900=12\nnot a line\n=3\n0x980901=\n0xZZ=1\n[]\n0x1=2\n[name:%41%0A]\n7=-9\n"},
  });
}
