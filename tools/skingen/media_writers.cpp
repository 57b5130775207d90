/*
 * Writes pictures, sounds and clips to disk in two ways. BMP and WAV files are put together byte
 * by byte in memory and saved in one go. Video clips and MP3 files go through FFmpeg: open the
 * container and the encoder, write the header, send frames and drain packets, flush, then write
 * the trailer. Each writer returns false on failure, and the FFmpeg ones also put a reason into
 * the optional error string. The small owner types at the top release the FFmpeg objects on every
 * return path.
 */
#include "tools/skingen/media_writers.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace tarsel::skingen {
namespace {

// Appends the low 16 bits, lowest byte first, whatever the host's byte order. Negative samples
// come out in two's complement: -1 becomes FF FF.
void Put16(QByteArray& b, int v) {
  b.append(char(v & 0xFF));
  b.append(char((v >> 8) & 0xFF));
}
// Appends the low 32 bits, lowest byte first: 310 becomes 36 01 00 00. The wide parameter lets
// callers add up sizes in 64 bits.
void Put32(QByteArray& b, qint64 v) {
  for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}

// QSaveFile writes to a temporary file and renames it in commit. On an early return it is thrown
// away, and a file already at the path stays as it was.
bool SaveBytes(const QByteArray& bytes, const QString& path) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes) != bytes.size()) return false;
  return file.commit();
}

// Deleters for unique_ptr. The FFmpeg free functions take the address of a pointer in order to
// null it; here that only clears the deleter's own copy.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
// The output context with its file: the file is closed before the context is freed.
class OutputFile {
 public:
  ~OutputFile() {
    if (!ctx_) return;
    // pb is still null when a writer gives up before avio_open.
    if (ctx_->pb) avio_closep(&ctx_->pb);
    avformat_free_context(ctx_);
  }
  // Gives the allocation call the pointer itself to fill in. Use it once per object, since a
  // second context would replace the first without freeing it.
  AVFormatContext*& ref() { return ctx_; }
  AVFormatContext* get() const { return ctx_; }

 private:
  AVFormatContext* ctx_ = nullptr;
};

QString AvError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return QString::fromUtf8(buf);
}

}  // namespace

// Writes an uncompressed 24-bit bitmap with a header of 54 bytes (14 for the file, 40 for the
// picture). Converting to RGB888 drops alpha, and a null image fails here.
bool WriteBmp24(const QImage& source, const QString& path) {
  const QImage image = source.convertToFormat(QImage::Format_RGB888);
  if (image.isNull()) return false;
  const int w = image.width(), h = image.height();
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16, a
  // width of 4 needs exactly 12.
  const int stride = (w * 3 + 3) & ~3;
  QByteArray b;
  b.reserve(54 + stride * h);
  b.append("BM");
  Put32(b, 54 + qint64(stride) * h);
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, w);
  // A positive height means that rows are stored from the bottom up, which is why the loop below
  // starts at the last line.
  Put32(b, h);
  Put16(b, 1);
  Put16(b, 24);
  Put32(b, 0);
  Put32(b, qint64(stride) * h);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 0);
  Put32(b, 0);
  // One buffer serves all rows. The loop writes the first 3 * w bytes only, so the padding stays
  // zero.
  QByteArray row(stride, '\0');
  for (int y = h - 1; y >= 0; --y) {
    const uchar* src = image.constScanLine(y);
    for (int x = 0; x < w; ++x) {
      // The image holds red, green, blue; BMP wants blue, green, red.
      row[3 * x] = char(src[3 * x + 2]);
      row[3 * x + 1] = char(src[3 * x + 1]);
      row[3 * x + 2] = char(src[3 * x]);
    }
    b.append(row);
  }
  return SaveBytes(b, path);
}

// Writes mono 16-bit PCM, two bytes a sample. An empty vector gives a file with just the 44-byte
// header.
bool WriteWav(const std::vector<float>& samples, int sampleRate, const QString& path) {
  QByteArray b;
  const qint64 dataBytes = qint64(samples.size()) * 2;
  b.append("RIFF");
  // The RIFF size leaves out its own first 8 bytes: 100 samples are 200 data bytes, so 236 goes
  // here and the file is 244 bytes long.
  Put32(b, 36 + dataBytes);
  b.append("WAVEfmt ");
  Put32(b, 16);
  Put16(b, 1);
  Put16(b, 1);
  Put32(b, sampleRate);
  // Bytes per second, followed by bytes per sample frame and bits per sample. These must agree
  // with the single channel declared above.
  Put32(b, sampleRate * 2);
  Put16(b, 2);
  Put16(b, 16);
  b.append("data");
  Put32(b, dataBytes);
  // Clamping keeps loud samples from wrapping round to the opposite sign: 1.5 is stored as 32767,
  // 0.5 as 16384 and -1 as -32767.
  for (float s : samples) Put16(b, int(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
  return SaveBytes(b, path);
}

// Encodes the frames in list order. The first frame sets the size that the others must have.
// FFmpeg writes straight to the path, without the temporary file that SaveBytes uses.
bool WriteVideoClip(const QList<QImage>& frames, int fps, const QString& path, QString* error) {
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (frames.isEmpty()) return fail("no frames");
  const int w = frames.first().width(), h = frames.first().height();
  // The 4:2:0 pixel formats keep one colour sample for each 2 x 2 block.
  if (w % 2 || h % 2) return fail("frame size must be even");

  const QString ext = path.section('.', -1).toLower();
  // The file's extension picks container and codec together; whatever is not asf or mp4 becomes an
  // AVI with Motion JPEG.
  const char* muxer = ext == "asf" ? "asf" : ext == "mp4" ? "mp4" : "avi";
  const AVCodecID codecId = ext == "asf" ? AV_CODEC_ID_WMV2 : ext == "mp4" ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_MJPEG;
  const AVPixelFormat pixFmt = codecId == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  const QByteArray file = QFile::encodeName(path);
  OutputFile out;
  int rc = avformat_alloc_output_context2(&out.ref(), nullptr, muxer, file.constData());
  if (rc < 0 || !out.get()) return fail(QString("%1 muxer: ").arg(muxer) + AvError(rc));
  const AVCodec* codec = avcodec_find_encoder(codecId);
  if (!codec) return fail(QString("no encoder for .%1").arg(ext));
  std::unique_ptr<AVCodecContext, CodecContextFree> enc(avcodec_alloc_context3(codec));
  enc->width = w;
  enc->height = h;
  enc->pix_fmt = pixFmt;
  enc->gop_size = fps;
  // One tick per frame, so a frame's index is its timestamp: frame 8 at 16 fps is shown at half a
  // second.
  enc->time_base = AVRational{1, fps};
  enc->framerate = AVRational{fps, 1};
  // Asks for constant quality rather than a bit rate. The quality is given in FFmpeg's lambda
  // units, hence the factor.
  enc->flags |= AV_CODEC_FLAG_QSCALE;
  enc->global_quality = FF_QP2LAMBDA * 3;
  // Some containers keep the codec's setup data in their own header. The encoder has to know this
  // before it is opened.
  if (out.get()->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((rc = avcodec_open2(enc.get(), codec, nullptr)) < 0) return fail("MJPEG encoder: " + AvError(rc));
  AVStream* stream = avformat_new_stream(out.get(), nullptr);
  if (!stream) return fail("no stream");
  stream->time_base = enc->time_base;
  // Copied after the encoder is opened, because opening fills in the setup data that the
  // container's header needs.
  avcodec_parameters_from_context(stream->codecpar, enc.get());
  if ((rc = avio_open(&out.get()->pb, file.constData(), AVIO_FLAG_WRITE)) < 0) return fail("open: " + AvError(rc));
  if ((rc = avformat_write_header(out.get(), nullptr)) < 0) return fail("header: " + AvError(rc));

  // Same size in and out: only the colour format is converted.
  std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, pixFmt,
                                                         SWS_BICUBIC, nullptr, nullptr, nullptr));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!sws || !frame || !packet) return fail("out of memory");
  frame->format = pixFmt;
  frame->width = w;
  frame->height = h;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return fail("frame buffer");

  // Moves every packet that is ready from the encoder to the file. EAGAIN means that it wants
  // another frame, EOF that it has been flushed; both end the round normally.
  auto drain = [&]() -> int {
    while (true) {
      int r = avcodec_receive_packet(enc.get(), packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      // Writing the header may change the stream's time base, so timestamps are converted. With
      // ticks of 1/16000 s, frame 8 at 16 fps becomes 8000.
      av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = av_interleaved_write_frame(out.get(), packet.get());
      if (r < 0) return r;
    }
  };
  for (int i = 0; i < frames.size(); ++i) {
    const QImage rgb = frames[i].convertToFormat(QImage::Format_RGB888);
    if (rgb.size() != QSize(w, h)) return fail("frames differ in size");
    // The encoder may still hold the previous picture's buffer; this gives the frame a fresh one
    // in that case.
    if (av_frame_make_writable(frame.get()) < 0) return fail("frame not writable");
    const uint8_t* src[1] = {rgb.constBits()};
    // QImage pads its lines, so the stride is taken from the image and not computed from the
    // width.
    const int srcStride[1] = {int(rgb.bytesPerLine())};
    sws_scale(sws.get(), src, srcStride, 0, h, frame->data, frame->linesize);
    frame->pts = i;
    if ((rc = avcodec_send_frame(enc.get(), frame.get())) < 0) return fail("encode: " + AvError(rc));
    if ((rc = drain()) < 0) return fail("write: " + AvError(rc));
  }
  // A null frame tells the encoder that the input has ended. The drain after it collects the
  // packets still held back, which must be in the file before the trailer.
  avcodec_send_frame(enc.get(), nullptr);
  if ((rc = drain()) < 0) return fail("write: " + AvError(rc));
  if ((rc = av_write_trailer(out.get())) < 0) return fail("trailer: " + AvError(rc));
  return true;
}

// Encodes mono sound by the same steps as WriteVideoClip, but at a fixed bit rate and with the
// samples cut into blocks of the encoder's size.
bool WriteMp3(const std::vector<float>& samples, int sampleRate, const QString& path, QString* error) {
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
  if (!codec) return fail("no MP3 encoder");
  const QByteArray file = QFile::encodeName(path);
  OutputFile out;
  int rc = avformat_alloc_output_context2(&out.ref(), nullptr, "mp3", file.constData());
  if (rc < 0 || !out.get()) return fail("mp3 muxer: " + AvError(rc));
  std::unique_ptr<AVCodecContext, CodecContextFree> enc(avcodec_alloc_context3(codec));
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  enc->sample_rate = sampleRate;
  enc->bit_rate = 96000;
  av_channel_layout_default(&enc->ch_layout, 1);
  // One tick per sample, so a block's timestamp is the position of its first sample.
  enc->time_base = AVRational{1, sampleRate};
  if ((rc = avcodec_open2(enc.get(), codec, nullptr)) < 0) return fail("MP3 encoder: " + AvError(rc));
  AVStream* stream = avformat_new_stream(out.get(), nullptr);
  if (!stream) return fail("no stream");
  stream->time_base = enc->time_base;
  avcodec_parameters_from_context(stream->codecpar, enc.get());
  if ((rc = avio_open(&out.get()->pb, file.constData(), AVIO_FLAG_WRITE)) < 0) return fail("open: " + AvError(rc));
  if ((rc = avformat_write_header(out.get(), nullptr)) < 0) return fail("header: " + AvError(rc));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!frame || !packet) return fail("out of memory");
  // The encoder sets its block size when it is opened; 1152 is used if it reports none.
  const int chunk = enc->frame_size > 0 ? enc->frame_size : 1152;
  auto drain = [&]() -> int {
    while (true) {
      int r = avcodec_receive_packet(enc.get(), packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if ((r = av_interleaved_write_frame(out.get(), packet.get())) < 0) return r;
    }
  };
  for (size_t pos = 0; pos < samples.size(); pos += chunk) {
    // Each block gets a new buffer, since the encoder may still refer to the old one. Unref also
    // clears the frame's fields, so they are set again before the buffer is allocated.
    av_frame_unref(frame.get());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = sampleRate;
    frame->nb_samples = chunk;
    av_channel_layout_default(&frame->ch_layout, 1);
    if (av_frame_get_buffer(frame.get(), 0) < 0) return fail("frame buffer");
    float* dst = reinterpret_cast<float*>(frame->data[0]);
    // The last block is filled up with silence. With 3000 samples and blocks of 1152, the third
    // starts at 2304 and holds 696 samples and 456 zeros.
    for (int i = 0; i < chunk; ++i) dst[i] = pos + i < samples.size() ? samples[pos + i] : 0.0f;
    frame->pts = qint64(pos);
    if ((rc = avcodec_send_frame(enc.get(), frame.get())) < 0) return fail("encode: " + AvError(rc));
    if ((rc = drain()) < 0) return fail("write: " + AvError(rc));
  }
  avcodec_send_frame(enc.get(), nullptr);
  if ((rc = drain()) < 0) return fail("write: " + AvError(rc));
  if ((rc = av_write_trailer(out.get())) < 0) return fail("trailer: " + AvError(rc));
  return true;
}

}  // namespace tarsel::skingen
