/*
 * Draws scenes with QPainter, synthesises sound samples and writes both out as the folder tree of
 * a camera's memory card. WriteSampleCard drives the work: it creates the folders, then writes the
 * pictures, clips, sounds and a text file in turn, and gives up at the first failure except for
 * the MP3. Stills and clips both come from DrawScene, where the seed selects one of the scene
 * painters and also starts the random generator that painter draws from. A painter's result
 * therefore depends on how many numbers it takes and in what order, so an extra draw changes
 * everything painted after it.
 */
#include "tools/cardgen/card_content.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <random>

#include "imaging/exif_thumbnail.h"
#include "tools/skingen/media_writers.h"

namespace tarsel::cardgen {
namespace {

using skingen::WriteBmp24;
using skingen::WriteMp3;
using skingen::WriteVideoClip;
using skingen::WriteWav;

// Linear blend: t = 0 gives a and t = 1 gives b, so t has to stay within 0..1. The alpha of both
// inputs is ignored and the result is opaque.
QColor Mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t);
}

// A ridge line across the picture from summed sine waves.
QPainterPath Ridge(double w, double h, double base, double amplitude, std::mt19937& rng) {
  // Takes three numbers from rng, one phase for each wave, so every call gives a different line.
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  const double p1 = phase(rng), p2 = phase(rng), p3 = phase(rng);
  QPainterPath path;
  path.moveTo(0, h);
  // The 65 points span the full width. The wave weights add up to 1, so the line never leaves base
  // ± amplitude.
  for (int i = 0; i <= 64; ++i) {
    const double x = w * i / 64.0;
    const double u = x / w;
    const double y = base - amplitude * (0.55 * std::sin(u * 5.1 + p1) + 0.3 * std::sin(u * 11.3 + p2) +
                                         0.15 * std::sin(u * 23.7 + p3));
    path.lineTo(x, y);
  }
  // Closing through both bottom corners makes the brush fill everything below the line, not just a
  // strip along it.
  path.lineTo(w, h);
  path.closeSubpath();
  return path;
}

void DrawMountains(QPainter& p, double w, double h, std::mt19937& rng, bool dusk) {
  QLinearGradient sky(0, 0, 0, h * 0.7);
  sky.setColorAt(0, dusk ? QColor(0x2B, 0x2A, 0x5A) : QColor(0x4A, 0x90, 0xD9));
  sky.setColorAt(1, dusk ? QColor(0xF2, 0x8C, 0x5A) : QColor(0xCF, 0xE8, 0xF7));
  p.fillRect(QRectF(0, 0, w, h), sky);
  QRadialGradient sun(QPointF(w * 0.72, h * 0.28), h * 0.12);
  sun.setColorAt(0, dusk ? QColor(0xFF, 0xD2, 0x7A) : QColor(0xFF, 0xFB, 0xE6));
  // White with zero alpha at the rim, so the disc fades into the sky without a visible edge.
  sun.setColorAt(1, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(sun);
  p.drawEllipse(QPointF(w * 0.72, h * 0.28), h * 0.12, h * 0.12);
  const QColor far = dusk ? QColor(0x6B, 0x4E, 0x7A) : QColor(0x8F, 0xA9, 0xC7);
  const QColor near = dusk ? QColor(0x22, 0x1C, 0x33) : QColor(0x2E, 0x5E, 0x3A);
  // Painted from far to near, since each layer covers the one before. The base line sinks from
  // 0.45h to 0.81h while the amplitude shrinks from 0.16h to 0.085h.
  for (int layer = 0; layer < 4; ++layer) {
    const double t = layer / 3.0;
    p.setBrush(Mix(far, near, t));
    p.drawPath(Ridge(w, h, h * (0.45 + 0.12 * layer), h * (0.16 - 0.025 * layer), rng));
  }
}

void DrawBeach(QPainter& p, double w, double h, std::mt19937& rng) {
  QLinearGradient sky(0, 0, 0, h * 0.55);
  sky.setColorAt(0, QColor(0x2F, 0x9B, 0xE0));
  sky.setColorAt(1, QColor(0xBF, 0xE6, 0xF5));
  p.fillRect(QRectF(0, 0, w, h * 0.55), sky);
  QLinearGradient sea(0, h * 0.55, 0, h * 0.78);
  sea.setColorAt(0, QColor(0x0E, 0x6E, 0x9E));
  sea.setColorAt(1, QColor(0x3C, 0xB7, 0xC4));
  p.fillRect(QRectF(0, h * 0.55, w, h * 0.23), sea);
  QLinearGradient sand(0, h * 0.75, 0, h);
  sand.setColorAt(0, QColor(0xF1, 0xDE, 0xB0));
  sand.setColorAt(1, QColor(0xD8, 0xBE, 0x86));
  p.setPen(Qt::NoPen);
  p.setBrush(sand);
  p.drawPath(Ridge(w, h, h * 0.8, h * 0.03, rng));
  std::uniform_real_distribution<double> u(0, 1);
  p.setPen(QPen(QColor(255, 255, 255, 150), std::max(1.0, h / 240)));
  for (int i = 0; i < 14; ++i) {
    const double y = h * (0.58 + 0.18 * u(rng)), x = w * u(rng);
    p.drawLine(QPointF(x, y), QPointF(x + w * 0.05 * u(rng) + 4, y));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 220));
  for (int i = 0; i < 3; ++i) {
    const double cx = w * u(rng), cy = h * (0.1 + 0.25 * u(rng)), s = h * 0.05;
    // The circles are 0.9s apart but reach s to each side, so the four merge into one cloud; odd
    // ones sit slightly lower.
    for (int k = 0; k < 4; ++k) p.drawEllipse(QPointF(cx + k * s * 0.9, cy + (k % 2) * s * 0.2), s, s * 0.7);
  }
}

void DrawCity(QPainter& p, double w, double h, std::mt19937& rng) {
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor(0x0B, 0x10, 0x2E));
  sky.setColorAt(1, QColor(0x3A, 0x2C, 0x6B));
  p.fillRect(QRectF(0, 0, w, h), sky);
  std::uniform_real_distribution<double> u(0, 1);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 180));
  for (int i = 0; i < 60; ++i) p.drawEllipse(QPointF(w * u(rng), h * 0.5 * u(rng)), 0.8 + h / 600, 0.8 + h / 600);
  double x = 0;
  // Buildings are 5 to 13 % of the width and are placed left to right until the edge is passed;
  // the last may run over it and is clipped. Each step is at least 5.5 % of w, so at most 19 are
  // drawn.
  while (x < w) {
    const double bw = w * (0.05 + 0.08 * u(rng)), bh = h * (0.25 + 0.45 * u(rng));
    p.setBrush(Mix(QColor(0x1B, 0x1F, 0x3B), QColor(0x2D, 0x33, 0x5C), u(rng)));
    p.drawRect(QRectF(x, h - bh, bw, bh));
    // Window size follows the picture width, about 7 pixels at 640, with a floor of 3 so that
    // small pictures still show windows.
    const double cell = std::max(3.0, w / 90);
    for (double wy = h - bh + cell; wy < h - cell; wy += cell * 1.8)
      for (double wx = x + cell * 0.6; wx < x + bw - cell; wx += cell * 1.6)
        if (u(rng) < 0.45) {
          p.setBrush(Mix(QColor(0xFF, 0xD8, 0x6B), QColor(0xFF, 0xF4, 0xD0), u(rng)));
          p.drawRect(QRectF(wx, wy, cell * 0.8, cell));
        }
    x += bw + w * 0.005;
  }
}

void DrawFlowers(QPainter& p, double w, double h, std::mt19937& rng) {
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor(0x2E, 0x6B, 0x2F));
  g.setColorAt(1, QColor(0x8C, 0xC0, 0x4F));
  p.fillRect(QRectF(0, 0, w, h), g);
  std::uniform_real_distribution<double> u(0, 1);
  const QColor petals[] = {QColor(0xF4, 0x5B, 0x69), QColor(0xFF, 0xC1, 0x07), QColor(0xF7, 0xF7, 0xFF),
                           QColor(0xB3, 0x6B, 0xE0)};
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 18; ++i) {
    const QPointF c(w * u(rng), h * u(rng));
    const double r = std::min(w, h) * (0.04 + 0.08 * u(rng));
    const QColor color = petals[i % 4];
    // Six petals at 60 degree steps, each turned by up to 0.2 radians. Their inner edges stop
    // 0.15r short of the middle, and the centre disc of 0.35r drawn afterwards hides that hole.
    for (int k = 0; k < 6; ++k) {
      const double a = k * M_PI / 3 + u(rng) * 0.2;
      p.setBrush(Mix(color, Qt::white, 0.15 * (k % 2)));
      p.drawEllipse(c + QPointF(std::cos(a) * r * 0.7, std::sin(a) * r * 0.7), r * 0.55, r * 0.55);
    }
    p.setBrush(QColor(0xFF, 0xB3, 0x00));
    p.drawEllipse(c, r * 0.35, r * 0.35);
  }
}


// As a camera writes it: the picture with a 160-pixel thumbnail of the same proportions in its EXIF
// block.
bool SaveJpeg(const QImage& image, const QString& path) {
  const QByteArray picture = EncodeJpeg(image, 88);
  // KeepAspectRatio fits the picture inside the square: 640x480 becomes 160x120 and 480x640
  // becomes 120x160.
  const QByteArray thumb =
      EncodeJpeg(image.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation), 85);
  if (picture.isEmpty() || thumb.isEmpty()) return false;
  const QByteArray file = tarsel::AddExifThumbnail(picture, thumb);
  QFile out(path);
  // The empty check comes before open, so a failed EXIF step leaves an existing file untouched.
  // The flush brings buffered write errors out here, where they can still be returned.
  return !file.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(file) == file.size() && out.flush();
}

std::vector<float> Melody(int rate, double seconds, bool voice) {
  const int n = int(rate * seconds);
  std::vector<float> s(n);
  const double notes[] = {392.0, 440.0, 493.9, 523.3, 587.3, 523.3, 493.9, 440.0};
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    // Four notes a second, repeating after two seconds. At t = 2.3, t * 4 is 9.2, so note is 1
    // (440 Hz) and local is 0.2, which puts the decay at exp(-0.6), about 0.55.
    const int note = int(t * 4) % 8;
    const double local = std::fmod(t * 4, 1.0);
    const double f = voice ? 180 + 60 * std::sin(2 * M_PI * 1.3 * t) : notes[note];
    const double env = voice ? 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t) : std::exp(-local * 3);
    // The two sines sum to at most 1.3 and env to at most 1, so samples stay within ±0.39 and
    // cannot clip.
    s[i] = float(0.3 * env * (std::sin(2 * M_PI * f * t) + 0.3 * std::sin(4 * M_PI * f * t)));
  }
  return s;
}

// A clip: `leader` seconds of black, then the camera pans across a wide scene.
QList<QImage> PanFrames(int w, int h, int fps, double leader, double seconds, int seed) {
  // Twice the frame width, so the window can slide by one full frame width and still lie inside
  // the scene.
  const QImage wide = DrawScene(w * 2, h, seed);
  QList<QImage> frames;
  const int black = int(std::lround(leader * fps)), moving = int(std::lround(seconds * fps));
  for (int i = 0; i < black; ++i) {
    QImage f(w, h, QImage::Format_RGB32);
    f.fill(Qt::black);
    frames << f;
  }
  for (int i = 0; i < moving; ++i) {
    // The first frame starts at x = 0 and the last at x = w. With w = 320 and 30 frames, frame 1
    // starts at 11. The max avoids dividing by zero when there is only one moving frame.
    QImage f = wide.copy(int(double(w) * i / std::max(1, moving - 1)), 0, w, h);
    QPainter p(&f);
    p.setPen(Qt::white);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    // The number counts moving frames only: after a one-second leader at 10 fps, REC 0 is the
    // eleventh frame.
    p.drawText(QRect(6, h - 20, w - 12, 16), Qt::AlignRight, QStringLiteral("REC %1").arg(i));
    frames << f;
  }
  return frames;
}

}  // namespace

// An empty array is the only sign of failure, so callers have to test for it.
QByteArray EncodeJpeg(const QImage& image, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  return writer.write(image) ? bytes : QByteArray();
}

QImage DrawScene(int width, int height, int seed) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Seeds that share a scene still differ in detail: 1, 6 and 11 all give the beach, each with its
  // own random sequence.
  std::mt19937 rng(seed * 7919 + 17);
  switch (seed % 5) {
    case 0: DrawMountains(p, width, height, rng, false); break;
    case 1: DrawBeach(p, width, height, rng); break;
    case 2: DrawCity(p, width, height, rng); break;
    case 3: DrawFlowers(p, width, height, rng); break;
    default: DrawMountains(p, width, height, rng, true); break;
  }
  return image;
}

// Files already written stay on disk when a later one fails. Both notes and error may be null.
bool WriteSampleCard(const QString& folder, QStringList* notes, QString* error) {
  const QString media = folder + "/DCIM/100MEDIA";
  const QString sub = media + "/TRIP";
  if (!QDir().mkpath(sub)) {
    if (error) *error = "cannot create " + sub;
    return false;
  }
  // Hands ok back unchanged, so it can wrap each write, and touches error only on failure.
  auto check = [error](bool ok, const QString& path, const QString& why = QString()) {
    if (!ok && error) *error = "cannot write " + path + (why.isEmpty() ? QString() : ": " + why);
    return ok;
  };
  struct Picture {
    const char* name;
    int w, h, seed;
  };
  // Names under TRIP/ rely on the subfolder created above. The seeds cover all five scenes, and
  // repeats of a scene use different seeds.
  const Picture pictures[] = {
      {"DSC00001.JPG", 640, 480, 0},  {"DSC00002.JPG", 640, 480, 1},   {"DSC00003.JPG", 1280, 960, 2},
      {"DSC00004.JPG", 480, 640, 3},  {"DSC00005.JPG", 1600, 1200, 4}, {"DSC00006.JPG", 320, 240, 6},
      {"DSC00007.JPG", 640, 480, 8},  {"PICT0008.BMP", 640, 480, 7},   {"PICT0009.BMP", 320, 240, 5},
      {"TRIP/DSC00101.JPG", 640, 480, 10}, {"TRIP/DSC00102.JPG", 640, 480, 11}, {"TRIP/DSC00103.JPG", 640, 480, 13},
  };
  for (const Picture& pic : pictures) {
    const QString path = media + "/" + pic.name;
    const QImage image = DrawScene(pic.w, pic.h, pic.seed);
    // The test is case-sensitive, so a name ending in .bmp would be saved as a JPEG.
    const bool ok = path.endsWith(".BMP") ? WriteBmp24(image, path) : SaveJpeg(image, path);
    if (!check(ok, path)) return false;
  }
  struct Clip {
    const char* name;
    double leader;
    int seed;
  };
  // At 10 fps the leaders give 10, 0 and 20 black frames before 30 moving ones, so two of the
  // clips have a black first frame.
  const Clip clips[] = {{"MOV00010.AVI", 1.0, 0}, {"MOV00011.AVI", 0.0, 1}, {"MOV00012.ASF", 2.0, 4}};
  for (const Clip& clip : clips) {
    const QString path = media + "/" + clip.name;
    QString why;
    if (!check(WriteVideoClip(PanFrames(320, 240, 10, clip.leader, 3.0, clip.seed), 10, path, &why), path, why))
      return false;
  }
  const int rate = 22050;
  if (!check(WriteWav(Melody(rate, 3.0, true), rate, media + "/REC00013.WAV"), media + "/REC00013.WAV")) return false;
  QString why;
  // The MP3 is optional: on failure any partial file is removed, the reason goes to notes, and the
  // card still counts as written.
  if (!WriteMp3(Melody(rate * 2, 4.0, false), rate * 2, media + "/SONG0014.MP3", &why)) {
    QFile::remove(media + "/SONG0014.MP3");
    if (notes) *notes << "no MP3 on the card: " + why;
  }
  QFile text(media + "/INFO.TXT");
  if (!check(text.open(QIODevice::WriteOnly), text.fileName())) return false;
  text.write("Simulated camera card.\r\nPictures, clips and sounds were drawn and synthesised by cardgen.\r\n");
  return true;
}

}  // namespace tarsel::cardgen
