// Decoding a 12-megapixel JPEG fully and at thumbnail scale: our decoder against the djpeg program of
// libjpeg-turbo doing the same (writing its picture to a file; its time includes starting the
// process). Times are processor time (user + system), so other work on a shared machine does not
// count; ours is read for this process, djpeg's for its finished child. Prints medians and the ratio
// ours / djpeg.
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "imaging/coxdib.h"
#include "imaging/jpeg_decode.h"
#include "imaging/large_buffers.h"
#include "imaging/tests/fixtures.h"

extern char** environ;

namespace {

// Gradients with grain, so the file has the entropy of a photograph rather than of a flat drawing.
QImage Photo(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = int(seed >> 27) - 16;
      auto c = [n](int v) { return std::clamp(v + n, 0, 255); };
      line[x] = qRgb(c(x * 255 / w), c(y * 255 / h), c(((x / 40 + y / 30) % 2) * 120 + 60));
    }
  }
  return img;
}

double CpuMs(int who) {
  rusage u{};
  getrusage(who, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

template <class F>
double MedianMs(int runs, int who, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const double t0 = CpuMs(who);
    if (!f()) return -1;
    ms.push_back(CpuMs(who) - t0);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  tarsel::KeepLargeBlocksInHeap();  // as the program does at start-up
  const QString djpeg = QStandardPaths::findExecutable("djpeg");
  if (djpeg.isEmpty()) {
    std::printf("djpeg not found (libjpeg-turbo-progs): nothing to compare with\n");
    return 1;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("photo.jpg");
  if (!tarsel::test::WriteJpeg(path, Photo(4000, 3000), {90, false, false, false})) return 1;
  const std::string file = path.toStdString(), tool = djpeg.toStdString();
  const std::string out = dir.filePath("out.ppm").toStdString();
  const int runs = 9;
  struct Row {
    const char* name;
    double ours, theirs;
    const char* target;
  };
  std::vector<Row> rows;
  tarsel::COXDIB dib;
  rows.push_back({"full decode 4000x3000, new image object",
                  MedianMs(runs, RUSAGE_SELF, [&] {
                    tarsel::COXDIB fresh;
                    return tarsel::DecodeJpegFile(path, fresh);
                  }),
                  MedianMs(runs, RUSAGE_CHILDREN, [&] { return Run({tool, "-outfile", out, file}); }), "<= 1.0"});
  rows.push_back({"full decode 4000x3000, object reused",
                  MedianMs(runs, RUSAGE_SELF, [&] { return tarsel::DecodeJpegFile(path, dib); }),
                  MedianMs(runs, RUSAGE_CHILDREN, [&] { return Run({tool, "-outfile", out, file}); }), "-"});
  // A slide step as the viewer makes it: decode into the spare object, swap, make the device bitmap.
  tarsel::COXDIB shown, spare;
  rows.push_back({"slide step 4000x3000 (decode + device bitmap)",
                  MedianMs(runs, RUSAGE_SELF, [&] {
                    if (!tarsel::DecodeJpegFile(path, spare)) return false;
                    std::swap(shown, spare);
                    return !shown.CreateDeviceBitmap().isNull();
                  }),
                  MedianMs(runs, RUSAGE_CHILDREN, [&] { return Run({tool, "-outfile", out, file}); }), "<= 1.2"});
  rows.push_back({"thumbnail decode (1/8 scale, box 160x120)",
                  MedianMs(runs, RUSAGE_SELF, [&] {
                    return tarsel::DecodeJpegFileScaled(path, QSize(160, 120), dib) && dib.GetSize() == QSize(500, 375);
                  }),
                  MedianMs(runs, RUSAGE_CHILDREN, [&] { return Run({tool, "-scale", "1/8", "-outfile", out, file}); }),
                  "-"});
  // The same picture as a camera held on its side writes it: rows as stored, orientation tag 6. Shown
  // upright, against the lossless turn of jpegtran followed by djpeg.
  const QString turned = dir.filePath("turned.jpg"), turnedOut = dir.filePath("upright.jpg");
  {
    QFile in(path), out(turned);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return 1;
    const QByteArray bytes = in.readAll();
    // APP1: "Exif\0\0", a little-endian TIFF header, one directory with the orientation (SHORT 6).
    static const unsigned char app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                         1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    out.write(bytes.left(2));
    out.write(reinterpret_cast<const char*>(app1), sizeof app1);
    out.write(bytes.mid(2));
  }
  const QString jpegtran = QStandardPaths::findExecutable("jpegtran");
  if (!jpegtran.isEmpty()) {
    const std::string turnedFile = turned.toStdString(), uprightFile = turnedOut.toStdString();
    rows.push_back({"full decode 4000x3000 tagged 6, shown upright",
                    MedianMs(runs, RUSAGE_SELF, [&] { return tarsel::DecodeJpegFile(turned, dib) && dib.GetSize() == QSize(3000, 4000); }),
                    MedianMs(runs, RUSAGE_CHILDREN, [&] {
                      return Run({jpegtran.toStdString(), "-rotate", "90", "-outfile", uprightFile, turnedFile}) &&
                             Run({tool, "-outfile", out, uprightFile});
                    }),
                    "<= 1.0"});
    rows.push_back({"thumbnail decode tagged 6 (1/8 scale, box 120x160)",
                    MedianMs(runs, RUSAGE_SELF, [&] {
                      return tarsel::DecodeJpegFileScaled(turned, QSize(120, 160), dib) && dib.GetSize() == QSize(375, 500);
                    }),
                    MedianMs(runs, RUSAGE_CHILDREN, [&] {
                      return Run({jpegtran.toStdString(), "-rotate", "90", "-outfile", uprightFile, turnedFile}) &&
                             Run({tool, "-scale", "1/8", "-outfile", out, uprightFile});
                    }),
                    "-"});
  }
  std::printf("%-46s %9s %9s %7s  %s\n", "case (processor ms)", "ours", "djpeg", "ratio", "target");
  for (const Row& r : rows)
    std::printf("%-46s %9.2f %9.2f %7.2f  %s\n", r.name, r.ours, r.theirs, r.ours / r.theirs, r.target);
  return 0;
}
