#pragma once
// What a finished AVI recording claims in its own headers and what FFmpeg gets out of it when it
// plays it to its end, for the checks of long and large recordings (OpenDML files past 1 GiB and
// 4 GiB). Nothing is held in memory but one packet and one frame at a time, so files of any size can
// be checked. Header only; the programs that include it link FFmpeg.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ffmpeg_ptr.h"

namespace tarsel::test {

// The counts a file's headers claim.
struct AviHeaderCounts {
  bool ok = false;                // a RIFF "AVI " file whose header lists could be read
  uint64_t fileSize = 0;
  int riffSegments = 0;           // "AVI " plus every "AVIX" segment
  bool segmentsFillFile = false;  // the RIFF segments end exactly at the end of the file
  uint64_t firstRiffEnd = 0;      // end of the first segment
  int64_t avihTotalFrames = -1;   // the main header's (OpenDML: frames of the first segment only)
  int64_t dmlhTotalFrames = -1;   // OpenDML's extended header (-1: none)
  int64_t videoLength = -1;       // the video stream header's length in frames
  uint32_t videoRate = 0, videoScale = 0;
  bool videoSuperIndex = false;   // the video stream has an OpenDML super index ("indx")
  bool hasAudio = false;
  int64_t audioSamples = -1;      // the sound stream header's length, in samples
  uint32_t audioSampleRate = 0;
};

namespace avicheck {

inline uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline bool ReadAt(int fd, uint64_t pos, void* out, size_t n) {
  return ::pread(fd, out, n, off_t(pos)) == ssize_t(n);
}

// The stream list being read: its strh comes before its strf.
struct StreamHeader {
  char type[4] = {0, 0, 0, 0};
  uint64_t scale = 0, rate = 0, length = 0;
};

// Walks the chunks of a list's body [begin, end) and fills `c` from the headers it knows.
inline void WalkList(int fd, uint64_t begin, uint64_t end, AviHeaderCounts& c, int depth, StreamHeader& stream) {
  uint64_t pos = begin;
  while (pos + 8 <= end && depth < 4) {
    unsigned char h[12];
    if (!ReadAt(fd, pos, h, 8)) return;
    const uint32_t size = Le32(h + 4);
    const uint64_t body = pos + 8;
    if (body + size > end) return;
    if (std::memcmp(h, "LIST", 4) == 0 && size >= 4 && ReadAt(fd, body, h + 8, 4)) {
      // "movi" holds the data: nothing of the header is in it.
      if (std::memcmp(h + 8, "movi", 4) != 0) {
        StreamHeader inner;
        WalkList(fd, body + 4, body + size, c, depth + 1, std::memcmp(h + 8, "strl", 4) == 0 ? inner : stream);
      }
    } else if (std::memcmp(h, "avih", 4) == 0 && size >= 56) {
      unsigned char a[56];
      if (ReadAt(fd, body, a, sizeof a)) c.avihTotalFrames = Le32(a + 16);
    } else if (std::memcmp(h, "dmlh", 4) == 0 && size >= 4) {
      unsigned char d[4];
      if (ReadAt(fd, body, d, sizeof d)) c.dmlhTotalFrames = Le32(d);
    } else if (std::memcmp(h, "strh", 4) == 0 && size >= 36) {
      unsigned char s[36];
      if (ReadAt(fd, body, s, sizeof s)) {
        std::memcpy(stream.type, s, 4);
        stream.scale = Le32(s + 20);
        stream.rate = Le32(s + 24);
        stream.length = Le32(s + 32);
        if (std::memcmp(s, "vids", 4) == 0 && c.videoLength < 0) {
          c.videoScale = uint32_t(stream.scale);
          c.videoRate = uint32_t(stream.rate);
          c.videoLength = int64_t(stream.length);
        }
      }
    } else if (std::memcmp(h, "strf", 4) == 0 && std::memcmp(stream.type, "auds", 4) == 0 && !c.hasAudio &&
               size >= 16) {
      unsigned char f[16];
      if (ReadAt(fd, body, f, sizeof f)) {
        // Samples = length x scale / rate (seconds) x the format's sample rate.
        c.hasAudio = true;
        c.audioSampleRate = Le32(f + 4);
        c.audioSamples = stream.rate ? int64_t(stream.length * stream.scale * c.audioSampleRate / stream.rate) : -1;
      }
    } else if (std::memcmp(h, "indx", 4) == 0 && std::memcmp(stream.type, "vids", 4) == 0) {
      c.videoSuperIndex = true;
    }
    pos = body + size + (size & 1);
  }
}

}  // namespace avicheck

// Reads the counts the headers of the file at `path` claim; reads only.
inline AviHeaderCounts ReadAviHeaderCounts(const std::string& path) {
  AviHeaderCounts c;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return c;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return c;
  }
  c.fileSize = uint64_t(st.st_size);
  unsigned char h[12];
  if (avicheck::ReadAt(fd, 0, h, 12) && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0) {
    const uint64_t end = std::min<uint64_t>(8 + uint64_t(avicheck::Le32(h + 4)), c.fileSize);
    c.firstRiffEnd = end;
    avicheck::StreamHeader none;
    avicheck::WalkList(fd, 12, end, c, 0, none);
    c.ok = c.videoLength >= 0;
    // The segments, 64-bit positions throughout: past 4 GiB a 32-bit sum would wrap.
    uint64_t pos = 0;
    while (pos + 12 <= c.fileSize && avicheck::ReadAt(fd, pos, h, 12) && std::memcmp(h, "RIFF", 4) == 0) {
      ++c.riffSegments;
      const uint32_t size = avicheck::Le32(h + 4);
      pos += 8 + uint64_t(size) + (size & 1);
    }
    c.segmentsFillFile = pos == c.fileSize;
  }
  ::close(fd);
  return c;
}

// What FFmpeg gets out of a file played from its start to its end.
struct PlayedAvi {
  bool opened = false;
  bool reachedEnd = false;   // reading stopped at the end of the file, not at an error
  int64_t videoPackets = 0;
  uint64_t videoBytes = 0;   // in those packets
  int64_t videoFrames = 0;   // frames decoded
  int64_t audioSamples = 0;  // samples decoded (per channel)
  int64_t errors = 0;        // packets or frames refused, and FFmpeg's own error messages
  int64_t lastVideoPts = -1; // of the last video packet, in stream time base units
  int width = 0, height = 0;
};

namespace avicheck {
inline std::atomic<int64_t>& LoggedErrors() {
  static std::atomic<int64_t> n{0};
  return n;
}
inline void CountErrors(void*, int level, const char*, va_list) {
  if (level <= AV_LOG_ERROR) ++LoggedErrors();
}
}  // namespace avicheck

// Demuxes and decodes every packet of the AVI at `path` with FFmpeg (the decoders flushed at the
// end). FFmpeg's log is silenced meanwhile; its error messages are counted as errors.
inline PlayedAvi PlayAviToEnd(const std::string& path) {
  PlayedAvi p;
  avicheck::LoggedErrors() = 0;
  av_log_set_callback(avicheck::CountErrors);
  struct RestoreLog {
    ~RestoreLog() { av_log_set_callback(av_log_default_callback); }
  } restore;
  av::InputPtr in = av::OpenClipFile(path.c_str(), "avi");
  if (!in || avformat_find_stream_info(in.get(), nullptr) < 0) return p;
  p.opened = true;
  int video = -1, audio = -1;
  av::CodecContextPtr ctx[2];
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* par = in->streams[i]->codecpar;
    int slot = -1;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) slot = 0, video = int(i);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && audio < 0) slot = 1, audio = int(i);
    if (slot < 0) continue;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    ctx[slot].reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!ctx[slot] || avcodec_parameters_to_context(ctx[slot].get(), par) < 0 ||
        avcodec_open2(ctx[slot].get(), codec, nullptr) < 0) {
      ++p.errors;
      ctx[slot].reset();
    }
    if (slot == 0) p.width = par->width, p.height = par->height;
  }
  av::PacketPtr pkt(av_packet_alloc());
  av::FramePtr frame(av_frame_alloc());
  auto drain = [&](int slot) {
    int r;
    while ((r = avcodec_receive_frame(ctx[slot].get(), frame.get())) >= 0) {
      if (slot == 0) ++p.videoFrames;
      else p.audioSamples += frame->nb_samples;
      av_frame_unref(frame.get());
    }
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) ++p.errors;
  };
  int r;
  while ((r = av_read_frame(in.get(), pkt.get())) >= 0) {
    const int slot = pkt->stream_index == video ? 0 : pkt->stream_index == audio ? 1 : -1;
    if (slot == 0) {
      ++p.videoPackets;
      p.videoBytes += uint64_t(pkt->size);
      if (pkt->pts != AV_NOPTS_VALUE) p.lastVideoPts = pkt->pts;
    }
    if (slot >= 0 && ctx[slot]) {
      if (avcodec_send_packet(ctx[slot].get(), pkt.get()) < 0) ++p.errors;
      drain(slot);
    }
    av_packet_unref(pkt.get());
  }
  p.reachedEnd = r == AVERROR_EOF;
  for (int slot = 0; slot < 2; ++slot)
    if (ctx[slot] && avcodec_send_packet(ctx[slot].get(), nullptr) >= 0) drain(slot);
  p.errors += avicheck::LoggedErrors();
  return p;
}

// Whether the played file holds what its headers claim, to its end: opened, read to the end without
// an error, as many video frames decoded as the stream header (and OpenDML's header, when present)
// claims, the last frame's time stamp the last frame's, and as much sound as its header claims (the
// muxer's rounding of the sound's length aside, below).
// `why` names the first difference.
inline bool PlaysAsClaimed(const AviHeaderCounts& h, const PlayedAvi& p, std::string* why = nullptr) {
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  if (!h.ok) return fail("the headers cannot be read");
  if (!p.opened) return fail("FFmpeg cannot open the file");
  if (!p.reachedEnd) return fail("reading stopped before the end of the file");
  if (p.errors > 0) return fail(std::to_string(p.errors) + " decoding errors");
  if (p.videoFrames != h.videoLength)
    return fail(std::to_string(p.videoFrames) + " frames decoded, the stream header claims " + std::to_string(h.videoLength));
  if (h.dmlhTotalFrames >= 0 && p.videoFrames != h.dmlhTotalFrames)
    return fail(std::to_string(p.videoFrames) + " frames decoded, the OpenDML header claims " +
                std::to_string(h.dmlhTotalFrames));
  if (p.videoFrames > 0 && p.lastVideoPts != p.videoFrames - 1)
    return fail("the last frame is stamped " + std::to_string(p.lastVideoPts));
  // The muxer computes the sound's length from the sum of its buffers' durations in whole
  // nanoseconds, which can fall a fraction of a sample short of the true time (a sample at 48 kHz is
  // 20833.3 ns); rounded down, the header then claims one sample fewer than the file holds. One
  // sample more is that rounding; a lost or doubled chunk of sound is hundreds.
  if (h.hasAudio && (p.audioSamples < h.audioSamples || p.audioSamples > h.audioSamples + 1))
    return fail(std::to_string(p.audioSamples) + " samples decoded, the sound header claims " +
                std::to_string(h.audioSamples));
  return true;
}

}  // namespace tarsel::test
