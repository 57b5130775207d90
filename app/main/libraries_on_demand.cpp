// FFmpeg and Framepick, loaded the first time the program calls into them rather than when it starts.
//
// FFmpeg's libraries bring about a hundred more (every codec library they were built with); loading
// and relocating them took the dynamic loader longer than the rest of the start-up did, although
// the program needs them only for a clip's thumbnail, a snapshot or the progress animation. Every
// FFmpeg and Framepick function the program calls is defined here under its own name: the first
// call loads the library (libframepick.so from the program folder, beside the executable) and
// every call then goes straight to the library's function. The executable is linked with
// --as-needed, so none of these libraries is among what it loads at start.
//
// A library that cannot be loaded makes its functions fail as they fail for want of memory: null
// objects, negative error codes, nothing done.

#include <dlfcn.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "framepick/framepick.h"
#include "platform/paths.h"

namespace {

#define TARSEL_TEXT(x) #x
#define TARSEL_SONAME(lib, major) "lib" lib ".so." TARSEL_TEXT(major)

enum Library { kAvutil, kAvcodec, kAvformat, kSwscale, kFramepick, kLibraries };

void* Handle(Library which) {
  static std::once_flag once[kLibraries];
  static void* handles[kLibraries] = {};
  std::call_once(once[which], [which] {
    void* handle = nullptr;
    switch (which) {
      case kAvutil: handle = dlopen(TARSEL_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL); break;
      case kAvcodec: handle = dlopen(TARSEL_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL); break;
      case kAvformat: handle = dlopen(TARSEL_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL); break;
      case kSwscale: handle = dlopen(TARSEL_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL); break;
      case kFramepick: {
        // Beside the executable, as the program's other files are; by name as a fallback.
        const QByteArray beside = (tarsel::ProgramFolder() + QStringLiteral("libframepick.so")).toLocal8Bit();
        handle = dlopen(beside.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) handle = dlopen("libframepick.so", RTLD_NOW | RTLD_LOCAL);
        break;
      }
      case kLibraries: break;
    }
    if (!handle) std::fprintf(stderr, "Tarsel: %s\n", dlerror());
    handles[which] = handle;
  });
  return handles[which];
}

void* Resolve(Library which, const char* name) {
  void* handle = Handle(which);
  return handle ? dlsym(handle, name) : nullptr;
}

}  // namespace

// Defines `name` with the library's own signature: the header's declaration makes any difference a
// compile error. `fail` is what it returns when the library is not there.
#define TARSEL_ON_DEMAND(lib, ret, name, params, args, fail)               \
  extern "C" ret name params {                                            \
    using Fn = ret(*) params;                                             \
    static const Fn fn = reinterpret_cast<Fn>(Resolve(lib, #name));       \
    if (!fn) return fail;                                                 \
    return fn args;                                                       \
  }

TARSEL_ON_DEMAND(kAvutil, void, av_dict_free, (AVDictionary** m), (m), void())
TARSEL_ON_DEMAND(kAvutil, int, av_dict_set, (AVDictionary** pm, const char* key, const char* value, int flags),
                 (pm, key, value, flags), AVERROR(ENOSYS))
TARSEL_ON_DEMAND(kAvutil, AVFrame*, av_frame_alloc, (void), (), nullptr)
TARSEL_ON_DEMAND(kAvutil, void, av_frame_free, (AVFrame** frame), (frame), void())
TARSEL_ON_DEMAND(kAvutil, void, av_frame_unref, (AVFrame* frame), (frame), void())

TARSEL_ON_DEMAND(kAvcodec, AVPacket*, av_packet_alloc, (void), (), nullptr)
TARSEL_ON_DEMAND(kAvcodec, void, av_packet_free, (AVPacket** pkt), (pkt), void())
TARSEL_ON_DEMAND(kAvcodec, void, av_packet_unref, (AVPacket* pkt), (pkt), void())
TARSEL_ON_DEMAND(kAvcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)
TARSEL_ON_DEMAND(kAvcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id), nullptr)
TARSEL_ON_DEMAND(kAvcodec, void, avcodec_flush_buffers, (AVCodecContext* avctx), (avctx), void())
TARSEL_ON_DEMAND(kAvcodec, void, avcodec_free_context, (AVCodecContext** avctx), (avctx), void())
TARSEL_ON_DEMAND(kAvcodec, int, avcodec_open2, (AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options),
                 (avctx, codec, options), AVERROR(ENOSYS))
TARSEL_ON_DEMAND(kAvcodec, int, avcodec_parameters_to_context, (AVCodecContext* codec, const AVCodecParameters* par),
                 (codec, par), AVERROR(ENOSYS))
TARSEL_ON_DEMAND(kAvcodec, int, avcodec_receive_frame, (AVCodecContext* avctx, AVFrame* frame), (avctx, frame),
                 AVERROR(ENOSYS))
TARSEL_ON_DEMAND(kAvcodec, int, avcodec_send_packet, (AVCodecContext* avctx, const AVPacket* avpkt), (avctx, avpkt),
                 AVERROR(ENOSYS))

TARSEL_ON_DEMAND(kAvformat, int, av_find_best_stream,
                 (AVFormatContext* ic, enum AVMediaType type, int wanted, int related, const AVCodec** decoder, int flags),
                 (ic, type, wanted, related, decoder, flags), AVERROR(ENOSYS))
TARSEL_ON_DEMAND(kAvformat, const AVInputFormat*, av_find_input_format, (const char* short_name), (short_name), nullptr)
TARSEL_ON_DEMAND(kAvformat, int, av_read_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt), AVERROR(ENOSYS))
TARSEL_ON_DEMAND(kAvformat, int, av_seek_frame, (AVFormatContext* s, int stream_index, int64_t timestamp, int flags),
                 (s, stream_index, timestamp, flags), AVERROR(ENOSYS))
TARSEL_ON_DEMAND(kAvformat, void, avformat_close_input, (AVFormatContext** s), (s), void())
TARSEL_ON_DEMAND(kAvformat, int, avformat_find_stream_info, (AVFormatContext* ic, AVDictionary** options),
                 (ic, options), AVERROR(ENOSYS))
TARSEL_ON_DEMAND(kAvformat, int, avformat_open_input,
                 (AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
                 (ps, url, fmt, options), AVERROR(ENOSYS))

TARSEL_ON_DEMAND(kSwscale, void, sws_freeContext, (struct SwsContext* context), (context), void())
TARSEL_ON_DEMAND(kSwscale, struct SwsContext*, sws_getCachedContext,
                 (struct SwsContext* context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                  enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                  const double* param),
                 (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param), nullptr)
TARSEL_ON_DEMAND(kSwscale, struct SwsContext*, sws_getContext,
                 (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat,
                  int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
                 (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param), nullptr)
TARSEL_ON_DEMAND(kSwscale, int, sws_scale,
                 (struct SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
                  int srcSliceH, uint8_t* const dst[], const int dstStride[]),
                 (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride), AVERROR(ENOSYS))

TARSEL_ON_DEMAND(kFramepick, FramepickDib, Framepick_GetVideoFrame,
                 (const char* path, int frameNumber, VideoStreamInfo* video, AudioStreamInfo* audio),
                 (path, frameNumber, video, audio), nullptr)
TARSEL_ON_DEMAND(kFramepick, FramepickDib, Framepick_GetVideoKeyFrame,
                 (const char* path, VideoStreamInfo* video, AudioStreamInfo* audio, int* frameNumberOut, int threshold,
                  int maxSteps),
                 (path, video, audio, frameNumberOut, threshold, maxSteps), nullptr)
TARSEL_ON_DEMAND(kFramepick, const unsigned char*, Framepick_DibBits, (FramepickDib dib, size_t* bytes), (dib, bytes),
                 nullptr)
TARSEL_ON_DEMAND(kFramepick, void, Framepick_FreeDib, (FramepickDib dib), (dib), void())
