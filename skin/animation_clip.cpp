#include "skin/animation_clip.h"

#include <QFile>
#include <algorithm>

#include "platform/ffmpeg_ptr.h"

namespace tarsel {
namespace {

// An animation is a small clip; larger pictures are not shown.
constexpr int kMaxSide = 1024;
// Packets one picture may take before the clip counts as broken (keeps a damaged file from holding
// the GUI thread).
constexpr int kMaxPacketsPerPicture = 256;

}  // namespace

struct CAnimationClip::Decoder {
  QByteArray path;
  av::InputPtr input;
  av::CodecContextPtr codec;
  av::FramePtr frame;
  av::PacketPtr packet;
  av::ScalerPtr scaler;
  int stream = -1;
  bool draining = false;
  int picturesThisRound = 0;

  bool OpenInput() {
    input = av::OpenClipFile(path.constData(), "avi");
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0) return false;
    stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return false;
    const AVStream* st = input->streams[stream];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return false;
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), st->codecpar) < 0) return false;
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;
    draining = false;
    return true;
  }

  // Back to the first picture: a seek, or the file opened afresh when the seek is refused.
  bool Rewind() {
    draining = false;
    picturesThisRound = 0;
    if (av_seek_frame(input.get(), stream, 0, AVSEEK_FLAG_BACKWARD) >= 0) {
      avcodec_flush_buffers(codec.get());
      return true;
    }
    return OpenInput();
  }

  bool ToImage(QImage& picture) {
    const int w = frame->width, h = frame->height;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
    scaler.reset(sws_getCachedContext(scaler.release(), w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_RGB32,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return false;
    QImage img(w, h, QImage::Format_RGB32);
    if (img.isNull()) return false;
    uint8_t* dst[4] = {img.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(img.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, dst, dstStride) != h) return false;
    picture = img;
    return true;
  }

  // The next showable picture of this round; false at the end of the file or when it is broken.
  bool Next(QImage& picture) {
    for (int packets = 0; packets <= kMaxPacketsPerPicture;) {
      const int got = avcodec_receive_frame(codec.get(), frame.get());
      if (got == 0) {
        const bool shown = ToImage(picture);
        av_frame_unref(frame.get());
        if (shown) {
          ++picturesThisRound;
          return true;
        }
        continue;
      }
      if (got != AVERROR(EAGAIN) || draining) return false;
      if (av_read_frame(input.get(), packet.get()) < 0) {
        draining = true;
        avcodec_send_packet(codec.get(), nullptr);
        continue;
      }
      if (packet->stream_index == stream) {
        ++packets;
        avcodec_send_packet(codec.get(), packet.get());  // a damaged packet is skipped
      }
      av_packet_unref(packet.get());
    }
    return false;
  }
};

CAnimationClip::CAnimationClip() = default;
CAnimationClip::~CAnimationClip() = default;

bool CAnimationClip::isOpen() const { return m_d != nullptr; }

bool CAnimationClip::Open(const QString& path) {
  m_d.reset();
  auto d = std::make_unique<Decoder>();
  d->path = QFile::encodeName(path);
  d->frame.reset(av_frame_alloc());
  d->packet.reset(av_packet_alloc());
  if (!d->frame || !d->packet || !d->OpenInput()) return false;
  // A clip is only taken when it has a picture to show.
  QImage first;
  if (!d->Next(first) || !d->Rewind()) return false;
  const AVStream* st = d->input->streams[d->stream];
  const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  const long long ms = rate.num > 0 && rate.den > 0 ? 1000LL * rate.den / rate.num : 100;
  m_intervalMs = int(std::clamp<long long>(ms, 10, 2000));
  m_d = std::move(d);
  return true;
}

bool CAnimationClip::NextFrame(QImage& picture) {
  if (!m_d) return false;
  if (m_d->Next(picture)) return true;
  // End of the clip: start again, unless a whole round gave nothing (the clip has gone bad).
  if (m_d->picturesThisRound > 0 && m_d->Rewind() && m_d->Next(picture)) return true;
  m_d.reset();
  return false;
}

}  // namespace tarsel
