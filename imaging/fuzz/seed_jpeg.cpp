// Writes a starting corpus of small JPEG files (baseline, progressive, grayscale, CMYK, odd sizes).
#include <QFile>
#include <QString>
#include <cstdio>

#include "imaging/tests/fixtures.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  struct Seed {
    const char* name;
    int w, h;
    tarsel::test::JpegSpec spec;
  };
  // Sizes such as 33 x 7, 17 x 9 and 1 x 1 are not multiples of the 8 x 8 JPEG block, so they
  // exercise partly filled edge blocks.
  const Seed seeds[] = {
      {"base.jpg", 32, 24, {75, false, false, false}},  {"prog.jpg", 32, 24, {75, true, false, false}},
      {"gray.jpg", 17, 9, {75, false, true, false}},    {"cmyk.jpg", 16, 16, {75, false, false, true}},
      {"odd.jpg", 33, 7, {50, false, false, false}},    {"tiny.jpg", 1, 1, {90, false, false, false}},
      {"progray.jpg", 20, 12, {60, true, true, false}},
  };
  for (const Seed& s : seeds) {
    QFile f(out + "/" + s.name);
    // A file that cannot be opened is left out silently, so the folder has to exist beforehand.
    if (f.open(QIODevice::WriteOnly)) f.write(tarsel::test::EncodeJpeg(tarsel::test::PatternImage(s.w, s.h), s.spec));
  }
  return 0;
}
