// The first picture of a clip, decoded with FFmpeg.
#include <QFile>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "imaging/coxdib.h"
#include "imaging/loaders.h"
#include "platform/ffmpeg_ptr.h"

namespace tarsel {
namespace {

// A broken clip may hold megabytes of packets that never make a picture.
constexpr int kMaxPackets = 2000;

// The first video stream (cover pictures excluded) whose codec this FFmpeg can decode.
int FirstDecodableVideoStream(const AVFormatContext* fmt) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    if (!avcodec_find_decoder(s->codecpar->codec_id)) continue;
    return int(i);
  }
  return -1;
}

bool FrameToDib(const AVFrame* frame, COXDIB& dib) {
  const int w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0 || !dib.Create(w, h, 24)) return false;
  av::ScalerPtr sws(sws_getContext(w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGR24,
                                                              SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND,
                                                              nullptr, nullptr, nullptr));
  if (!sws) {
    dib.Empty();
    return false;
  }
  // Rows bottom-up: start at the last row and step backwards.
  uint8_t* dst[4] = {dib.Bits() + (h - 1) * dib.Stride(), nullptr, nullptr, nullptr};
  int dstStride[4] = {-int(dib.Stride()), 0, 0, 0};
  if (sws_scale(sws.get(), frame->data, frame->linesize, 0, h, dst, dstStride) != h) {
    dib.Empty();
    return false;
  }
  return true;
}

}  // namespace

bool LoadVideoFirstFrame(const QString& path, COXDIB& dib, double* seconds) {
  dib.Empty();
  if (seconds) *seconds = -1.0;
  // Only clips named ".avi" come here, and only the AVI reader reads them.
  av::InputPtr fmt = av::OpenClipFile(QFile::encodeName(path).constData(), "avi");
  if (!fmt) return false;
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return false;
  if (seconds && fmt->duration > 0) *seconds = double(fmt->duration) / AV_TIME_BASE;
  const int index = FirstDecodableVideoStream(fmt.get());
  if (index < 0) return false;
  const AVStream* stream = fmt->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  av::CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return false;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
  av::FramePtr frame(av_frame_alloc());
  av::PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) return false;

  bool draining = false;
  for (int packets = 0; packets < kMaxPackets;) {
    const int got = avcodec_receive_frame(ctx.get(), frame.get());
    if (got == 0) return FrameToDib(frame.get(), dib);
    if (got != AVERROR(EAGAIN) || draining) return false;
    const int read = av_read_frame(fmt.get(), packet.get());
    if (read < 0) {
      draining = true;
      avcodec_send_packet(ctx.get(), nullptr);
      continue;
    }
    if (packet->stream_index == index) {
      ++packets;
      // A damaged packet is skipped; the next one may still decode.
      avcodec_send_packet(ctx.get(), packet.get());
    }
    av_packet_unref(packet.get());
  }
  return false;
}

}  // namespace tarsel
