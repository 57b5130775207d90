/*
 * Reads a clip through FFmpeg and turns the picture shown at a given time into a 24-bit DIB. Open
 * pins the file by descriptor, gathers the audio facts, picks a video stream and derives its rate,
 * length and frame count; grabs need that decoder. GrabAt and NextPicture share one decoding
 * position: DecodeNext pulls frames into next_, and GrabAt moves them to current_ until the
 * following one lies past the requested time. Seek and RestartFromBeginning reset that position
 * and its flags together. One deadline bounds reading, through FFmpeg's interrupt callback, and
 * decoding, through checks in the loop.
 */
#include "framepick/media_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace framepick {
namespace {

// Undecodable packets in a row after which a stream counts as broken.
constexpr int kMaxConsecutiveErrors = 64;
// Without an index, a target this far ahead is reached faster by seeking than by decoding on.
constexpr double kDecodeAheadSeconds = 5.0;

// The yuvj formats are FFmpeg's old spelling of full-range YUV; swscale wants the range said apart.
AVPixelFormat WithoutJpegRange(AVPixelFormat f, bool& fullRange) {
  // fullRange is only ever set here, never cleared, so a range the frame itself declared survives
  // for formats that have no yuvj spelling.
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

int ClampToInt(double v) {
  // Both tests are negated so that NaN fails the first one and gives INT_MIN; casting NaN or an
  // out-of-range double to int is undefined. A value of 3e9 gives INT_MAX.
  if (!(v > INT_MIN)) return INT_MIN;
  if (!(v < INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

}  // namespace

MediaFile::MediaFile(Clock::time_point deadline) : deadline_(deadline) {}

MediaFile::~MediaFile() {
  // The reader goes before the descriptor its name points to.
  decoder_.reset();
  input_.reset();
  if (fd_ >= 0) ::close(fd_);
}

std::string ContainerForPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: in "/a.b/clip" the dot is at 2 and the
  // slash at 4, so the name has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  // The cast to unsigned char matters for bytes above 127, which tolower may not be given as
  // negative values.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const struct {
    const char* ext;
    const char* reader;
  } kTable[] = {{"avi", "avi"},   {"asf", "asf"},      {"wmv", "asf"},      {"wma", "asf"},    {"mp4", "mov"},
                {"mov", "mov"},   {"m4v", "mov"},      {"3gp", "mov"},      {"3g2", "mov"},    {"mkv", "matroska"},
                {"webm", "matroska"}, {"mpg", "mpeg"}, {"mpeg", "mpeg"},    {"vob", "mpeg"},   {"ts", "mpegts"},
                {"m2ts", "mpegts"}, {"mts", "mpegts"}, {"flv", "flv"},      {"ogg", "ogg"},    {"ogv", "ogg"}};
  for (const auto& row : kTable)
    if (ext == row.ext) return row.reader;
  return {};
}

// FFmpeg polls this while it blocks on input; a nonzero answer aborts the operation, which is how
// the deadline reaches into its reads.
int MediaFile::Interrupt(void* self) { return static_cast<MediaFile*>(self)->Expired() ? 1 : 0; }

bool MediaFile::Open(const std::string& path) {
  // An object opens one file at most: fd_ stays set even when a later step fails, so a second call
  // is refused and the destructor closes the descriptor.
  if (path.empty() || fd_ >= 0) return false;
  // A FIFO, device or socket named like a clip would block or never end: regular files only, and
  // FFmpeg reads this very file through its descriptor rather than opening the name again.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return false;
  struct stat st {};
  // The check is made on the open descriptor, not the name, so it concerns the same file that is
  // read afterwards.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The file protocol only: a name must never make FFmpeg reach the network or other protocols.
  url_ = "file:/proc/self/fd/" + std::to_string(fd_);
  container_ = ContainerForPath(path);
  packet_.reset(av_packet_alloc());
  current_.reset(av_frame_alloc());
  next_.reset(av_frame_alloc());
  if (!packet_ || !current_ || !next_) return false;
  if (!OpenInput()) return false;
  // Read before the search for video, so that the audio facts are there even when no video stream
  // qualifies and Open returns false.
  ReadAudioFacts();
  for (unsigned i = 0; i < input_->nb_streams; ++i) {
    const AVStream* st = input_->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // An attached picture is cover art presented as a video stream, not the clip itself.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    if (OpenDecoder(static_cast<int>(i))) break;
  }
  if (!decoder_) return false;
  ReadVideoFacts();
  fresh_ = true;
  return true;
}

// Builds a new demuxer in place of the old one. AVStream pointers belong to the demuxer, so
// stream_ is invalid after the reset until OpenDecoder sets it again.
bool MediaFile::OpenInput() {
  input_.reset();
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return false;
  // Set before the file is opened, so that opening and probing are already bound by the deadline.
  raw->interrupt_callback.callback = &MediaFile::Interrupt;
  raw->interrupt_callback.opaque = this;
  const AVInputFormat* format = nullptr;
  if (!container_.empty()) {
    format = av_find_input_format(container_.c_str());
    if (!format) {
      avformat_free_context(raw);
      return false;
    }
  }
  Dictionary options;
  av_dict_set(&options.dict, "protocol_whitelist", "file", 0);
  // Never a playlist or any reader that opens further files: the named reader, or the plain
  // container readers when the name names none.
  av_dict_set(&options.dict, "format_whitelist", container_.empty() ? kContainerReaders : container_.c_str(), 0);
  if (avformat_open_input(&raw, url_.c_str(), format, &options.dict) < 0) return false;  // frees raw
  input_.reset(raw);
  if (avformat_find_stream_info(input_.get(), nullptr) < 0) return false;
  // Stream probing can report success although the deadline cut its reading short; such a partial
  // result is not used.
  return !Expired();
}

// On failure decoder_ stays null, which is what Open tests after its loop; stream_ and
// streamIndex_ change only on success.
bool MediaFile::OpenDecoder(int streamIndex) {
  decoder_.reset();
  scaler_.reset();
  if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= input_->nb_streams) return false;
  AVStream* st = input_->streams[streamIndex];
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) return false;
  const int w = par->width;
  const int h = std::abs(par->height);
  // The product is taken in 64 bits and limited separately from the sides: 8192 by 8192 is exactly
  // 2^26 and passes, while 16384 by 16384 has permitted sides but 2^28 pixels.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || std::int64_t{w} * h > kMaxPixels) return false;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return false;
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return false;
  if (avcodec_parameters_to_context(ctx.get(), par) < 0) return false;
  ctx->pkt_timebase = st->time_base;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
  decoder_ = std::move(ctx);
  stream_ = st;
  streamIndex_ = streamIndex;
  return true;
}

void MediaFile::ReadVideoFacts() {
  const AVCodecParameters* par = stream_->codecpar;
  video_.width = par->width;
  video_.height = std::abs(par->height);
  std::int64_t bitRate = par->bit_rate;
  if (bitRate <= 0 && input_->bit_rate > 0) {
    // The container's total less what the other streams say they take, when they all say so.
    std::int64_t rest = input_->bit_rate;
    for (unsigned i = 0; i < input_->nb_streams && rest > 0; ++i) {
      if (static_cast<int>(i) == streamIndex_) continue;
      const std::int64_t other = input_->streams[i]->codecpar->bit_rate;
      // One other stream without a rate sets rest to 0, which ends the loop and leaves the video
      // rate at 0. With 1,000,000 bits in total and 128,000 of audio, 872,000 remain, or 109,000
      // bytes per second.
      rest = other > 0 ? rest - other : 0;
    }
    bitRate = rest;
  }
  video_.bytesPerSecond = std::max<std::int64_t>(0, bitRate / 8);
  video_.bitsPerPixel = par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24;

  AVRational rate = stream_->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream_->r_frame_rate;
  video_.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : -1.0;

  video_.lengthSeconds = -1.0;
  if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0)
    video_.lengthSeconds = static_cast<double>(stream_->duration) * av_q2d(stream_->time_base);
  else if (input_->duration != AV_NOPTS_VALUE && input_->duration > 0)
    video_.lengthSeconds = static_cast<double>(input_->duration) / AV_TIME_BASE;

  // The average frame time in 100-nanosecond units, a whole number as the platform's records keep it.
  const std::int64_t frameTime = video_.frameRate > 0 ? static_cast<std::int64_t>(1e7 / video_.frameRate) : 0;
  video_.frameCount = 0;
  // The count uses the truncated frame time. At 30000/1001 frames per second that is 333666 units,
  // so 10 seconds give 299.70, and adding 0.5 before the cut to int makes it 300. An unknown rate
  // or length leaves the count at 0.
  if (frameTime > 0 && video_.lengthSeconds >= 0)
    video_.frameCount = ClampToInt(video_.lengthSeconds * 1e7 / static_cast<double>(frameTime) + 0.5);

  startTime_ = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
  const double unit = av_q2d(stream_->time_base);
  // At 30 frames per second with a time unit of 1/1000 second, a frame lasts 33.3 units and half a
  // frame is cut to 16.
  halfFrame_ = video_.frameRate > 0 && unit > 0 ? static_cast<std::int64_t>(0.5 / (video_.frameRate * unit)) : 0;
}

void MediaFile::ReadAudioFacts() {
  audio_ = AudioFacts{};
  for (unsigned i = 0; i < input_->nb_streams; ++i) {
    const AVCodecParameters* par = input_->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    audio_.present = true;
    // The file's own tag when it is a WAVE tag (AVI, ASF, WAV); otherwise FFmpeg's RIFF table.
    unsigned tag = par->codec_tag;
    // Containers such as MP4 store a four-character code here, which exceeds 16 bits and so cannot
    // be a WAVE tag.
    if (tag == 0 || tag > 0xFFFF) {
      const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
      tag = av_codec_get_tag(tables, par->codec_id);
    }
    // The stream is then reported as present but without a wave format, and the remaining fields
    // stay zero. Later audio streams are not tried.
    if (tag == 0 || tag > 0xFFFF) return;
    audio_.waveFormat = true;
    audio_.formatTag = static_cast<std::uint16_t>(tag);
    const int channels = std::clamp(par->ch_layout.nb_channels, 0, 0xFFFF);
    audio_.channels = static_cast<std::uint16_t>(channels);
    audio_.samplesPerSecond = static_cast<std::uint32_t>(std::max(par->sample_rate, 0));
    int bits = par->bits_per_coded_sample;
    if (bits <= 0) bits = av_get_bits_per_sample(par->codec_id);
    audio_.bitsPerSample = static_cast<std::uint16_t>(std::clamp(bits, 0, 0xFFFF));
    std::int64_t bytesPerSecond = par->bit_rate / 8;
    // Derived from the sample layout when the stream states no rate: 44,100 samples, 2 channels
    // and 16 bits give 176,400 bytes per second. The block alignment below follows the same way,
    // as 4 bytes.
    if (bytesPerSecond <= 0 && bits > 0) bytesPerSecond = std::int64_t{par->sample_rate} * channels * bits / 8;
    audio_.avgBytesPerSecond = static_cast<std::uint32_t>(std::clamp<std::int64_t>(bytesPerSecond, 0, UINT32_MAX));
    int align = par->block_align;
    if (align <= 0 && bits > 0) align = channels * bits / 8;
    audio_.blockAlign = static_cast<std::uint16_t>(std::clamp(align, 0, 0xFFFF));
    return;
  }
}

bool MediaFile::Seek(std::int64_t target) {
  // Minimum INT64_MIN and maximum target ask for a landing point at or before the target, from
  // which decoding can run up to it. If the seek fails, the file is reopened instead and fresh_
  // comes back true, which GrabAt reads to know where decoding starts.
  if (avformat_seek_file(input_.get(), streamIndex_, INT64_MIN, target, target, 0) < 0) return RestartFromBeginning();
  // Flushing drops pictures buffered from the old position and also ends drain mode, so that the
  // decoder takes packets again.
  avcodec_flush_buffers(decoder_.get());
  haveCurrent_ = haveNext_ = draining_ = ended_ = false;
  waitForKey_ = true;
  fresh_ = false;
  errors_ = 0;
  return true;
}

bool MediaFile::RestartFromBeginning() {
  haveCurrent_ = haveNext_ = draining_ = ended_ = false;
  waitForKey_ = true;
  fresh_ = false;
  errors_ = 0;
  const int index = streamIndex_;
  // The decoder goes and stream_ is cleared before OpenInput frees the demuxer that stream_ points
  // into.
  decoder_.reset();
  stream_ = nullptr;
  if (!OpenInput() || !OpenDecoder(index)) return false;
  fresh_ = true;
  return true;
}

bool MediaFile::Rewind() {
  if (!decoder_) return false;
  // Nothing has been decoded since the file was opened, so the costly reopening can be skipped.
  if (fresh_) return true;
  return RestartFromBeginning();
}

// Asks the decoder for a picture first and reads another packet only when it answers EAGAIN, since
// one packet may yield several pictures or none. Frames with unusable dimensions are skipped.
// errors_ counts failures of both receiving and sending and is cleared only by a usable frame; the
// 65th in a row gives Error.
MediaFile::Step MediaFile::DecodeNext(AVFrame* frame) {
  for (;;) {
    if (Expired()) return Step::Error;
    int r = avcodec_receive_frame(decoder_.get(), frame);
    if (r == 0) {
      if (Usable(frame)) {
        errors_ = 0;
        return Step::Frame;
      }
      av_frame_unref(frame);
      continue;
    }
    if (r == AVERROR_EOF) return Step::End;
    if (r != AVERROR(EAGAIN)) {
      if (++errors_ > kMaxConsecutiveErrors) return Step::Error;
      continue;
    }
    if (draining_) return Step::End;
    r = av_read_frame(input_.get(), packet_.get());
    if (r < 0) {
      // End of file or a damaged tail: take what the decoder still holds.
      draining_ = true;
      // A null packet starts draining: later receives hand out the held pictures and then report
      // the end.
      if (avcodec_send_packet(decoder_.get(), nullptr) < 0) return Step::End;
      continue;
    }
    const bool mine = packet_->stream_index == streamIndex_;
    const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    // After a seek, packets before the first key frame are dropped because they may refer to
    // pictures that were never decoded. Packets of other streams are read and discarded.
    if (mine && (!waitForKey_ || !trustKeyFlags_ || key)) {
      waitForKey_ = false;
      r = avcodec_send_packet(decoder_.get(), packet_.get());
      if (r < 0 && r != AVERROR(EAGAIN) && ++errors_ > kMaxConsecutiveErrors) {
        av_packet_unref(packet_.get());
        return Step::Error;
      }
    }
    av_packet_unref(packet_.get());
  }
}

// Checked per frame because a stream may change its size midway, past the limits OpenDecoder
// applied to the header's values.
bool MediaFile::Usable(const AVFrame* frame) const {
  return frame->width > 0 && frame->height > 0 && frame->format >= 0 && frame->width <= kMaxSide &&
         frame->height <= kMaxSide && std::int64_t{frame->width} * frame->height <= kMaxPixels;
}

std::int64_t MediaFile::FrameTime(const AVFrame* frame) const {
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE) return frame->best_effort_timestamp;
  if (frame->pts != AV_NOPTS_VALUE) return frame->pts;
  // A frame without any timestamp takes the time of the picture before it, so it never appears to
  // jump ahead of the requested time.
  return haveCurrent_ ? currentTime_ : startTime_;
}

bool MediaFile::WorthSeeking(std::int64_t from, std::int64_t target) {
  if (avformat_index_get_entries_count(stream_) > 0) {
    // Gives the last indexed key frame at or before the target. Seeking pays only if it lies
    // beyond the present position; otherwise it would decode the same pictures again.
    const AVIndexEntry* e = avformat_index_get_entry_from_timestamp(stream_, target, AVSEEK_FLAG_BACKWARD);
    return e && e->timestamp > from;
  }
  return static_cast<double>(target - from) * av_q2d(stream_->time_base) > kDecodeAheadSeconds;
}

bool MediaFile::GrabAt(double seconds, Dib& picture) {
  // Written as a negated comparison so that NaN is refused along with negative times.
  if (!decoder_ || !(seconds >= 0) || Expired()) return false;
  const double unit = av_q2d(stream_->time_base);
  if (!(unit > 0)) return false;
  // Times past anything a file can hold are taken as "beyond the end".
  const double ticks = std::min(seconds / unit, 1e15);
  const std::int64_t target = startTime_ + std::llround(ticks);
  const std::int64_t limit = target + halfFrame_;

  // The picture asked for again, or one still shown at the new time.
  if (haveCurrent_ && currentTime_ <= limit && ((haveNext_ && nextTime_ > limit) || (ended_ && !haveNext_)))
    return ToDib(current_.get(), picture);

  // Decoding simply goes on when the held next picture is already due, or when nothing has been
  // decoded yet, provided no seek would get closer. All other cases seek.
  const bool onward = !ended_ && !draining_ &&
                      ((haveNext_ && nextTime_ <= limit && !WorthSeeking(nextTime_, target)) ||
                       (fresh_ && !WorthSeeking(startTime_, target)));
  bool fromStart = fresh_;
  if (onward) {
    if (haveNext_) {
      std::swap(current_, next_);
      currentTime_ = nextTime_;
      haveCurrent_ = true;
      haveNext_ = false;
    }
  } else {
    if (!Seek(target)) return false;
    fromStart = fresh_;
  }
  fresh_ = false;

  for (;;) {
    av_frame_unref(next_.get());
    const Step step = DecodeNext(next_.get());
    if (step == Step::Error) {
      // The window is dropped and ended_ set, so a later grab cannot reuse these pictures or
      // decode onward; it has to seek.
      haveCurrent_ = haveNext_ = false;
      ended_ = true;
      return false;
    }
    if (step == Step::End) {
      if (!haveCurrent_) {
        // Nothing decoded: either no packet was ever marked as a key frame (some files do not mark
        // them) or the seek went past every picture. Decode from the beginning, trusting no marks.
        const bool noKeySeen = waitForKey_ && trustKeyFlags_;
        if (noKeySeen) trustKeyFlags_ = false;
        // This cannot repeat endlessly: trustKeyFlags_ is cleared once and never set again, and
        // after a restart fromStart is true.
        if (noKeySeen || !fromStart) {
          if (!RestartFromBeginning()) return false;
          fromStart = true;
          fresh_ = false;
          continue;
        }
      }
      ended_ = true;
      haveNext_ = false;
      break;
    }
    const std::int64_t t = FrameTime(next_.get());
    // Each due picture replaces the one before. With a target of 1000 and half a frame of 16 the
    // limit is 1016: frames at 967 and 1000 become current in turn, and 1033 is kept as next.
    if (t <= limit) {
      std::swap(current_, next_);
      currentTime_ = t;
      haveCurrent_ = true;
      continue;
    }
    if (!haveCurrent_ && !fromStart) {
      // The seek landed past the time asked for: decode from the beginning instead.
      if (!RestartFromBeginning()) return false;
      fromStart = true;
      fresh_ = false;
      continue;
    }
    if (!haveCurrent_) {
      // The stream's first picture comes after the time asked for: it is the one shown then.
      std::swap(current_, next_);
      currentTime_ = t;
      haveCurrent_ = true;
      break;
    }
    nextTime_ = t;
    haveNext_ = true;
    break;
  }
  if (!haveCurrent_) return false;
  return ToDib(current_.get(), picture);
}

// Decodes into next_ and leaves current_ alone, so a pass over the whole clip starts with Rewind.
// An error ends the sequence just as the end of the file does, and further calls return false
// until the position is reset.
bool MediaFile::NextPicture(Dib& picture, double& seconds) {
  if (!decoder_ || ended_) return false;
  fresh_ = false;
  av_frame_unref(next_.get());
  const Step step = DecodeNext(next_.get());
  if (step != Step::Frame) {
    ended_ = true;
    return false;
  }
  seconds = static_cast<double>(FrameTime(next_.get()) - startTime_) * av_q2d(stream_->time_base);
  return ToDib(next_.get(), picture);
}

bool MediaFile::ToDib(const AVFrame* frame, Dib& picture) {
  const int width = video_.width;
  const int height = video_.height;
  bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat source = WithoutJpegRange(static_cast<AVPixelFormat>(frame->format), fullRange);
  // The release passes ownership to sws_getCachedContext, which returns the same context or frees
  // it and makes another. The output size is the stream's, so frames of a different size are
  // scaled to it.
  scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height, source, width, height,
                                     AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler_) return false;
  int colorspace = SWS_CS_DEFAULT;
  if (frame->colorspace == AVCOL_SPC_BT709) colorspace = SWS_CS_ITU709;
  const int* coefficients = sws_getCoefficients(colorspace);
  // The output is full range; brightness is 0, and contrast and saturation are 1.0 in 16.16 fixed
  // point.
  sws_setColorspaceDetails(scaler_.get(), coefficients, fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                           0, 1 << 16, 1 << 16);

  // swscale may write past the end of a row in its vector paths: convert into padded rows, then copy.
  const int work = FFALIGN(width * 3, 64);
  scratch_.resize(static_cast<std::size_t>(work) * height + 64);
  std::uint8_t* dst[4] = {scratch_.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {work, 0, 0, 0};
  if (sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride) != height) return false;

  picture = MakeDib24(width, height);
  const std::size_t stride = DibStride(width, 24);
  std::uint8_t* bits = picture.data() + kDibHeaderSize;
  // Rows are stored bottom-up: the top row, y = 0, goes to stored row height - 1.
  for (int y = 0; y < height; ++y)
    std::memcpy(bits + stride * static_cast<std::size_t>(height - 1 - y), scratch_.data() + static_cast<std::size_t>(work) * y,
                static_cast<std::size_t>(width) * 3);
  return true;
}

}  // namespace framepick
