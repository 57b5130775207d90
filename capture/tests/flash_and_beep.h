#pragma once
// What the engine's sync tests and the sync benchmark share: running the Qt event loop until a
// condition holds, and reading back a recording of the simulated camera's flash-and-beep pattern
// (a white frame and a beep at each whole second of running time).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/ffmpeg_ptr.h"

namespace tarsel::test {

// Runs the event loop until `done` holds or `ms` have passed; the result of `done`.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}
inline void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// The flashes and beeps of a recording, as a player places them: frame n at n / fps, sample m at
// m / rate.
struct FlashesAndBeeps {
  bool ok = false;  // both streams read, with at least one flash and one beep
  double fps = 0;
  int rate = 0;
  std::vector<int64_t> flashFrames;  // index of each frame that starts a flash
  std::vector<int64_t> beepSamples;  // index of each beep's first sample
  int64_t frames = 0, samples = 0;   // in the file
  double FlashSeconds(size_t i) const { return double(flashFrames[i]) / fps; }
  double BeepSeconds(size_t i) const { return double(beepSamples[i]) / rate; }
};

// Reads an I420 AVI with 16-bit sound: a frame whose mean luma is above 200 is white; a beep starts
// at the first loud sample (above 1000) after at least 50 ms of quiet.
inline FlashesAndBeeps AnalyseFlashesAndBeeps(const QString& path) {
  FlashesAndBeeps out;
  AVFormatContext* raw = nullptr;
  const QByteArray p = QFile::encodeName(path);
  if (avformat_open_input(&raw, p.constData(), nullptr, nullptr) < 0) return out;
  av::InputPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return out;
  const int v = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (v < 0 || a < 0) return out;
  out.fps = av_q2d(in->streams[v]->avg_frame_rate);
  const AVCodecParameters* vp = in->streams[v]->codecpar;
  const AVCodecParameters* ap = in->streams[a]->codecpar;
  out.rate = ap->sample_rate;
  const int channels = ap->ch_layout.nb_channels;
  const int luma = vp->width * vp->height;
  if (channels <= 0 || luma <= 0) return out;
  av::PacketPtr pkt(av_packet_alloc());
  int64_t quiet = out.rate;  // samples since the last loud one
  bool wasWhite = false;
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == v && pkt->size >= luma) {
      // I420: the first width x height bytes are the luma plane.
      int64_t sum = 0;
      for (int i = 0; i < luma; ++i) sum += pkt->data[i];
      const bool white = sum / luma > 200;
      if (white && !wasWhite) out.flashFrames.push_back(out.frames);
      wasWhite = white;
      ++out.frames;
    } else if (pkt->stream_index == a) {
      const auto* s16 = reinterpret_cast<const int16_t*>(pkt->data);
      const int n = pkt->size / 2 / channels;
      for (int i = 0; i < n; ++i, ++out.samples) {
        if (std::abs(int(s16[i * channels])) > 1000) {
          // Onset: the beep rises from zero within a sample or two of its start.
          if (quiet > out.rate / 20) out.beepSamples.push_back(out.samples - 2);
          quiet = 0;
        } else {
          ++quiet;
        }
      }
    }
    av_packet_unref(pkt.get());
  }
  out.ok = out.fps > 0 && out.rate > 0 && !out.flashFrames.empty() && !out.beepSamples.empty();
  return out;
}

// A flash with the beep nearest to it (a clip may start inside a beep, or end after a beep whose
// flash did not reach the file).
struct FlashBeepPair {
  int64_t flashFrame, beepSample;
  double offsetMs;  // positive when the sound comes late
};
inline std::vector<FlashBeepPair> PairFlashesWithBeeps(const FlashesAndBeeps& fb) {
  std::vector<FlashBeepPair> pairs;
  if (!fb.ok) return pairs;
  for (size_t i = 0; i < fb.flashFrames.size(); ++i) {
    const double t = fb.FlashSeconds(i);
    int64_t best = -1;
    for (int64_t b : fb.beepSamples)
      if (best < 0 || std::abs(double(b) / fb.rate - t) < std::abs(double(best) / fb.rate - t)) best = b;
    pairs.push_back({fb.flashFrames[i], best, (double(best) / fb.rate - t) * 1000.0});
  }
  return pairs;
}

}  // namespace tarsel::test
