/*
 * Turns a clip description into a real media file through FFmpeg, with a computed picture and a
 * steady tone, so the contents are known in advance. WriteClip picks the container from the path's
 * extension, opens an encoder and a stream for each kind of media asked for, then writes the
 * header, the frames and the trailer in that order. For each video frame it fills and encodes the
 * picture, then lets the sound catch up. Failures travel back as false, with the reason in the
 * caller's error string.
 */
#include "tests/support/clip_writer.h"

#include "platform/ffmpeg_ptr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tarsel::test {
namespace {

using av::CodecContextPtr;
using av::FramePtr;
using av::PacketPtr;

// An output context together with the file it opened.
struct OutputDeleter {
  // pb is still null when an encoder fails to open, as the file is opened after the encoders. It
  // has to be closed first, because the pointer to it lives in the context being freed.
  void operator()(AVFormatContext* f) const {
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

// A null ctx means the clip has no such stream, and WriteClip tests for that. nextPts counts the
// samples produced so far; video takes its timestamps from the frame index instead.
struct Encoder {
  CodecContextPtr ctx;
  AVStream* stream = nullptr;
  FramePtr frame;
  std::int64_t nextPts = 0;
};

// Returns false so that callers can report and leave in one statement. FFmpeg's own text is
// appended for a negative code; the default 0 leaves the plain message.
bool Fail(std::string* error, const std::string& what, int code = 0) {
  if (error) {
    *error = what;
    if (code < 0) {
      char buf[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(code, buf, sizeof buf);
      *error += ": ";
      *error += buf;
    }
  }
  return false;
}

// The dot stays in the result: "Clip.AVI" gives ".avi". Without a dot the result is empty, which
// WriteClip turns down as an unknown container.
std::string LowerExtension(const std::string& path) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Sends one frame (or the flush request) and writes every packet the encoder hands back.
bool Encode(AVFormatContext* out, Encoder& enc, const AVFrame* frame, std::string* error) {
  int r = avcodec_send_frame(enc.ctx.get(), frame);
  if (r < 0) return Fail(error, "encoder refused a frame", r);
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return Fail(error, "out of memory");
  // One frame in does not mean one packet out: an encoder may hold frames back and release several
  // packets later, so this drains whatever is ready.
  while ((r = avcodec_receive_packet(enc.ctx.get(), pkt.get())) >= 0) {
    // The muxer may replace the stream's time base when the header is written. With 25 fps and a
    // stream base of 1/1000, pts 3 becomes 120.
    av_packet_rescale_ts(pkt.get(), enc.ctx->time_base, enc.stream->time_base);
    pkt->stream_index = enc.stream->index;
    // The muxer takes over the packet's data and leaves the packet blank, so the same one can
    // receive again.
    r = av_interleaved_write_frame(out, pkt.get());
    if (r < 0) return Fail(error, "muxer refused a packet", r);
  }
  // EAGAIN asks for more input and EOF ends a flush; both are the normal way out of the loop.
  if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) return Fail(error, "encoder failed", r);
  return true;
}

// Codecs not named here fall back to MJPEG, the one case with full-range colour. The bit rate is
// two bits per pixel with a floor: 320x240 at 25 fps gives 3,840,000, while 160x120 at 10 fps
// would give 384,000 and is raised to 400,000.
bool OpenVideo(AVFormatContext* out, const ClipSpec& spec, Encoder& enc, std::string* error) {
  AVCodecID id = AV_CODEC_ID_MJPEG;
  AVPixelFormat pixFmt = AV_PIX_FMT_YUVJ420P;
  if (spec.codec == ClipCodec::Mpeg4) {
    id = AV_CODEC_ID_MPEG4;
    pixFmt = AV_PIX_FMT_YUV420P;
  } else if (spec.codec == ClipCodec::Wmv2) {
    id = AV_CODEC_ID_WMV2;
    pixFmt = AV_PIX_FMT_YUV420P;
  } else if (spec.codec == ClipCodec::H264) {
    id = AV_CODEC_ID_H264;
    pixFmt = AV_PIX_FMT_YUV420P;
  }
  const AVCodec* codec = avcodec_find_encoder(id);
  if (!codec) return Fail(error, "video encoder not available");
  enc.ctx.reset(avcodec_alloc_context3(codec));
  if (!enc.ctx) return Fail(error, "out of memory");
  AVCodecContext* c = enc.ctx.get();
  c->width = spec.width;
  c->height = spec.height;
  c->pix_fmt = pixFmt;
  c->time_base = AVRational{1, spec.fps};
  c->framerate = AVRational{spec.fps, 1};
  // Without an explicit interval there is one key frame per second of video.
  c->gop_size = spec.gopSize > 0 ? spec.gopSize : spec.fps;
  c->max_b_frames = 0;
  // Generous rate: the pattern must survive compression with its detail intact.
  c->bit_rate = std::max<std::int64_t>(400000, std::int64_t{spec.width} * spec.height * spec.fps * 2);
  // Must be set before the encoder opens: such containers want the codec headers once in the file
  // header, not repeated in the stream.
  if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  // One thread and no look-ahead: the same stream on every machine, quickly.
  if (id == AV_CODEC_ID_H264) {
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "threads", "1", 0);
  }
  int r = avcodec_open2(c, codec, &options);
  // Opening leaves unrecognised options in the dictionary, so it is freed before the result is
  // looked at.
  av_dict_free(&options);
  if (r < 0) return Fail(error, "cannot open video encoder", r);
  enc.stream = avformat_new_stream(out, nullptr);
  if (!enc.stream) return Fail(error, "out of memory");
  // Copied only after opening, since the encoder fills in its header data then.
  r = avcodec_parameters_from_context(enc.stream->codecpar, c);
  if (r < 0) return Fail(error, "cannot copy video parameters", r);
  enc.stream->time_base = c->time_base;
  enc.stream->avg_frame_rate = c->framerate;
  enc.frame.reset(av_frame_alloc());
  if (!enc.frame) return Fail(error, "out of memory");
  enc.frame->format = pixFmt;
  enc.frame->width = spec.width;
  enc.frame->height = spec.height;
  // Needs format and size set beforehand. Rows may be padded, hence linesize rather than the width
  // when filling.
  r = av_frame_get_buffer(enc.frame.get(), 0);
  if (r < 0) return Fail(error, "cannot allocate a video frame", r);
  return true;
}

// The container decides the codec: PCM for .avi, WMA for .asf, AAC for the rest. ext must already
// be lower case.
bool OpenAudio(AVFormatContext* out, const std::string& ext, const ClipSpec& spec, Encoder& enc,
               std::string* error) {
  AVCodecID id = AV_CODEC_ID_PCM_S16LE;
  if (ext == ".asf") id = AV_CODEC_ID_WMAV2;
  if (ext != ".avi" && ext != ".asf") id = AV_CODEC_ID_AAC;
  const AVCodec* codec = avcodec_find_encoder(id);
  if (!codec) return Fail(error, "audio encoder not available");
  enc.ctx.reset(avcodec_alloc_context3(codec));
  if (!enc.ctx) return Fail(error, "out of memory");
  AVCodecContext* c = enc.ctx.get();
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  c->sample_rate = spec.audioRate;
  av_channel_layout_default(&c->ch_layout, spec.audioChannels);
  // One tick is one sample, so audio timestamps are plain sample counts.
  c->time_base = AVRational{1, spec.audioRate};
  if (id != AV_CODEC_ID_PCM_S16LE) c->bit_rate = 64000;
  if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r = avcodec_open2(c, codec, nullptr);
  if (r < 0) return Fail(error, "cannot open audio encoder", r);
  enc.stream = avformat_new_stream(out, nullptr);
  if (!enc.stream) return Fail(error, "out of memory");
  r = avcodec_parameters_from_context(enc.stream->codecpar, c);
  if (r < 0) return Fail(error, "cannot copy audio parameters", r);
  enc.stream->time_base = c->time_base;
  enc.frame.reset(av_frame_alloc());
  if (!enc.frame) return Fail(error, "out of memory");
  enc.frame->format = c->sample_fmt;
  enc.frame->sample_rate = c->sample_rate;
  // frame_size is known once the encoder is open. PCM takes any amount and reports 0, so 1024 is
  // used.
  enc.frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
  r = av_channel_layout_copy(&enc.frame->ch_layout, &c->ch_layout);
  if (r < 0) return Fail(error, "cannot set the channel layout", r);
  r = av_frame_get_buffer(enc.frame.get(), 0);
  if (r < 0) return Fail(error, "cannot allocate an audio frame", r);
  return true;
}

// Fills the encoder's YUV 4:2:0 frame from RGB, BT.601, full range for MJPEG, limited otherwise.
void FillVideoFrame(const ClipSpec& spec, int index, AVFrame* f) {
  const bool full = f->format == AV_PIX_FMT_YUVJ420P;
  const bool flat = spec.allFlat || index < FirstPatternFrame(spec);
  const int w = spec.width;
  const int h = spec.height;
  std::vector<std::array<std::uint8_t, 3>> rgb(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgb[static_cast<size_t>(y) * w + x] = flat ? spec.leaderRgb : PatternPixel(x, y, index, w, h);
  // White gives 255 in full range and 235 in limited range; black gives 0 and 16.
  auto luma = [full](const std::array<std::uint8_t, 3>& p) {
    const double y = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    return static_cast<std::uint8_t>(std::lround(full ? y : 16.0 + y * 219.0 / 255.0));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->data[0][y * f->linesize[0] + x] = luma(rgb[static_cast<size_t>(y) * w + x]);
  // Each chroma sample averages a 2x2 block. Sizes round up, so at width 5 the last block covers x
  // = 4 alone, and n counts only the pixels inside the picture.
  for (int cy = 0; cy < (h + 1) / 2; ++cy) {
    for (int cx = 0; cx < (w + 1) / 2; ++cx) {
      double r = 0, g = 0, b = 0;
      int n = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int x = cx * 2 + dx, y = cy * 2 + dy;
          if (x >= w || y >= h) continue;
          const auto& p = rgb[static_cast<size_t>(y) * w + x];
          r += p[0];
          g += p[1];
          b += p[2];
          ++n;
        }
      r /= n;
      g /= n;
      b /= n;
      double u = -0.168736 * r - 0.331264 * g + 0.5 * b;
      double v = 0.5 * r - 0.418688 * g - 0.081312 * b;
      if (!full) {
        u = u * 224.0 / 255.0;
        v = v * 224.0 / 255.0;
      }
      // The clamp matters in full range: pure blue gives u = 127.5, and 255.5 rounds to 256, which
      // would wrap to 0.
      f->data[1][cy * f->linesize[1] + cx] = static_cast<std::uint8_t>(std::clamp(std::lround(128 + u), 0L, 255L));
      f->data[2][cy * f->linesize[2] + cx] = static_cast<std::uint8_t>(std::clamp(std::lround(128 + v), 0L, 255L));
    }
  }
}

// A quiet 440 Hz tone.
void FillAudioFrame(Encoder& enc) {
  AVFrame* f = enc.frame.get();
  const int channels = enc.ctx->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(enc.ctx->sample_fmt);
  const bool isFloat = enc.ctx->sample_fmt == AV_SAMPLE_FMT_FLTP || enc.ctx->sample_fmt == AV_SAMPLE_FMT_FLT;
  for (int i = 0; i < f->nb_samples; ++i) {
    // Time runs on from the samples already written, so the sine has no jump between frames.
    const double t = static_cast<double>(enc.nextPts + i) / enc.ctx->sample_rate;
    const double s = 0.25 * std::sin(2.0 * M_PI * 440.0 * t);
    for (int ch = 0; ch < channels; ++ch) {
      if (isFloat) {
        // Planar formats keep one plane per channel; packed ones interleave in plane 0, where
        // sample 3 of channel 1 in stereo sits at index 7.
        float* base = reinterpret_cast<float*>(f->data[planar ? ch : 0]);
        base[planar ? i : i * channels + ch] = static_cast<float>(s);
      } else {
        auto* base = reinterpret_cast<std::int16_t*>(f->data[planar ? ch : 0]);
        base[planar ? i : i * channels + ch] = static_cast<std::int16_t>(s * 32767);
      }
    }
  }
  f->pts = enc.nextPts;
  enc.nextPts += f->nb_samples;
}

}  // namespace

// Red ramps across and green down, both shifting with the frame, over a blue checkerboard of
// 8-pixel squares that moves left one pixel per frame. At x 80, y 0, frame 2, width 320, red is 64
// + 16 = 80, green 8 and blue 35. The picture repeats after 64 frames.
std::array<std::uint8_t, 3> PatternPixel(int x, int y, int frame, int width, int height) {
  const int r = (x * 256 / std::max(width, 1) + frame * 8) & 255;
  const int g = (y * 256 / std::max(height, 1) + frame * 4) & 255;
  const int b = (((x + frame) / 8 + y / 8) & 1) ? 220 : 35;
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

// Halves round up: 0.5 s at 25 fps is 12.5, so frames 0 to 12 are flat and the pattern starts at
// 13.
int FirstPatternFrame(const ClipSpec& spec) {
  return static_cast<int>(std::lround(spec.leaderSeconds * spec.fps));
}

bool WriteClip(const std::string& path, const ClipSpec& spec, std::string* error) {
  const std::string ext = LowerExtension(path);
  static const struct {
    const char* ext;
    const char* format;
  } kContainers[] = {{".avi", "avi"}, {".asf", "asf"}, {".mp4", "mp4"},     {".m4v", "mp4"},   {".mov", "mov"},
                     {".3gp", "3gp"}, {".mkv", "matroska"}, {".mts", "mpegts"}, {".m2ts", "mpegts"}};
  const char* formatName = nullptr;
  for (const auto& row : kContainers)
    if (ext == row.ext) formatName = row.format;
  if (!formatName) return Fail(error, "unknown container " + ext);
  // fps is a divisor later on. Zero frames are accepted and simply skip the main loop.
  if (spec.fps <= 0 || spec.frames < 0 || spec.width <= 0 || spec.height <= 0)
    return Fail(error, "bad clip size or rate");
  if (spec.noVideo && !spec.audio) return Fail(error, "a clip needs at least one stream");

  AVFormatContext* raw = nullptr;
  int r = avformat_alloc_output_context2(&raw, nullptr, formatName, path.c_str());
  if (r < 0 || !raw) return Fail(error, "cannot create the container", r);
  // From here each return closes and frees the output. A failure later on can leave a partial file
  // on disk.
  OutputPtr out(raw);

  Encoder video, audio;
  if (!spec.noVideo && !OpenVideo(out.get(), spec, video, error)) return false;
  if (spec.audio && !OpenAudio(out.get(), ext, spec, audio, error)) return false;

  // Opened after the encoders, so an encoder that cannot open leaves no file behind. The header in
  // turn needs the streams to exist.
  r = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return Fail(error, "cannot create " + path, r);
  r = avformat_write_header(out.get(), nullptr);
  if (r < 0) return Fail(error, "cannot write the header", r);

  for (int i = 0; i < spec.frames; ++i) {
    if (video.ctx) {
      // The encoder may still hold the previous picture's buffer; this gives the frame its own
      // copy if so.
      r = av_frame_make_writable(video.frame.get());
      if (r < 0) return Fail(error, "cannot reuse the video frame", r);
      FillVideoFrame(spec, i, video.frame.get());
      video.frame->pts = i;
      if (!Encode(out.get(), video, video.frame.get(), error)) return false;
    }
    if (audio.ctx) {
      // Counted from the start, so rounding never adds up. At 44100 Hz and 25 fps the first frame
      // needs 1764 samples, met by two blocks of 1024; the sound may overrun the picture by part
      // of a block.
      const std::int64_t due = std::int64_t{i + 1} * spec.audioRate / spec.fps;
      while (audio.nextPts < due) {
        r = av_frame_make_writable(audio.frame.get());
        if (r < 0) return Fail(error, "cannot reuse the audio frame", r);
        FillAudioFrame(audio);
        if (!Encode(out.get(), audio, audio.frame.get(), error)) return false;
      }
    }
  }
  // A null frame flushes what the encoders held back, which has to reach the muxer before the
  // trailer closes the clip.
  if (video.ctx && !Encode(out.get(), video, nullptr, error)) return false;
  if (audio.ctx && !Encode(out.get(), audio, nullptr, error)) return false;
  r = av_write_trailer(out.get());
  if (r < 0) return Fail(error, "cannot finish the file", r);
  return true;
}

}  // namespace tarsel::test
