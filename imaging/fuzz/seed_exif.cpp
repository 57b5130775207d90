// Seeds: camera JPEG files with EXIF blocks (every orientation, both byte orders, with and without an
// embedded thumbnail, one turned on its own) and the bare payloads of such blocks.
#include <QBuffer>
#include <QImage>
#include <string>

#include "imaging/exif_thumbnail.h"
#include "imaging/tests/fixtures.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/fuzz_seeds.h"

namespace {
std::string Bytes(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }
}  // namespace

int main(int argc, char** argv) {
  using namespace tarsel::test;
  const QByteArray picture = EncodeJpeg(PatternImage(64, 48));
  const QByteArray thumb = EncodeJpeg(PatternImage(32, 24), {75, false, false, false});
  Seeds seeds;
  for (int o = 1; o <= 8; ++o) {
    seeds.push_back({"payload" + std::to_string(o), Bytes(OrientationPayload(o, o % 2))});
    seeds.push_back({"file" + std::to_string(o) + ".jpg", Bytes(InsertApp1(picture, OrientationPayload(o, o > 4)))});
  }
  seeds.push_back({"thumb.jpg", Bytes(tarsel::AddExifThumbnail(picture, thumb, 6, 0))});
  seeds.push_back({"thumbturned.jpg", Bytes(tarsel::AddExifThumbnail(picture, thumb, 1, 8))});
  ExifLayout lying;
  lying.ifd0 = {{0x0112, 3, 1, 6}, {0x0112, 3, 1, 3}};
  lying.ifd0CountOverride = 4000;
  seeds.push_back({"lying.jpg", Bytes(InsertApp1(picture, MakeExifPayload(lying)))});
  return WriteSeeds(argc, argv, seeds);
}
