#pragma once
// Owning pointers for the FFmpeg objects the program decodes with. Header only: the libraries that
// include it link FFmpeg themselves.

#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace tarsel::av {

struct InputCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// An input opened with avformat_open_input.
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

// FFmpeg takes and gives back option dictionaries through a pointer to the pointer.
struct Dictionary {
  AVDictionary* dict = nullptr;
  Dictionary() = default;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary() { av_dict_free(&dict); }
};

// Opens the regular file at `path` as a clip of the one container format `demuxer` ("avi", "asf").
// Files on a card are outside input: a text file named like a clip must not turn into a playlist
// (concat, HLS and the like) that makes FFmpeg open other files, so nothing is probed, only the file
// protocol is allowed, and a FIFO, device or socket is never opened (its open could block for good).
// Null when the file is not a regular file or is not of that format.
inline InputPtr OpenClipFile(const char* path, const char* demuxer) {
  const AVInputFormat* format = av_find_input_format(demuxer);
  if (!path || !format) return nullptr;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // FFmpeg opens the very file checked above, through its descriptor, not the name again.
  const std::string url = "file:/proc/self/fd/" + std::to_string(fd);
  Dictionary options;
  av_dict_set(&options.dict, "protocol_whitelist", "file", 0);
  av_dict_set(&options.dict, "format_whitelist", demuxer, 0);
  AVFormatContext* raw = nullptr;
  const int opened = avformat_open_input(&raw, url.c_str(), format, &options.dict);
  ::close(fd);
  if (opened < 0) return nullptr;  // FFmpeg has freed the context
  return InputPtr(raw);
}

}  // namespace tarsel::av
