/* Framepick: one picture of a video file as a packed device-independent bitmap, with the facts of the
 * file's first video and audio streams.
 *
 * Pictures are returned as an opaque handle to a packed DIB: a 40-byte BITMAPINFOHEADER followed
 * directly by the pixel rows, bottom-up, each row padded to a multiple of 4 bytes, 24 bits per pixel
 * in blue, green, red order, no colour table. The caller owns the handle and frees it with
 * Framepick_FreeDib.
 *
 * Threading: no entry point is re-entrant. Calls must not overlap; make them from one thread at a time.
 * Failures of any kind give a null result; nothing is printed and no error code leaves the library.
 * FFmpeg prints its messages on the error output unless told otherwise: every call that reads a file
 * installs the library's own FFmpeg log callback (av_log_set_callback), which prints nothing and keeps
 * only the last error messages, for Framepick_TakeErrors. */
#ifndef FRAMEPICK_FRAMEPICK_H
#define FRAMEPICK_FRAMEPICK_H

#include <stddef.h>
#include <stdint.h>

#if defined(FRAMEPICK_BUILDING)
#define FRAMEPICK_API __attribute__((visibility("default")))
#else
#define FRAMEPICK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Facts of the first decodable video stream (40 bytes). */
typedef struct VideoStreamInfo {
  uint8_t valid;         /* 1 when the record was filled */
  uint8_t reserved[3];   /* zero */
  int32_t width;         /* pixels */
  int32_t height;        /* pixels, positive */
  int32_t bytesPerSecond; /* the stream's bit rate divided by 8; 0 when unknown */
  int32_t frameCount;    /* length x 10,000,000 / average frame time (100 ns units) + 0.5, truncated; 0 when not computed */
  int32_t bitsPerPixel;  /* bits per pixel of the stream's coded format (24 when the file does not say) */
  double lengthSeconds;  /* -1.0 when the length cannot be read */
  double frameRate;      /* frames per second; -1.0 when it cannot be read */
} VideoStreamInfo;

/* Facts of the first audio stream (20 bytes), in the terms of a WAVE format record. */
typedef struct AudioStreamInfo {
  uint8_t valid;              /* 1 when the record was filled */
  uint8_t reserved1;          /* zero */
  uint16_t formatTag;         /* WAVE format tag: 1 PCM, 2 MS ADPCM, 3 IEEE float, 0x55 MP3, 0x161 WMA, ... */
  uint16_t channels;
  uint16_t reserved2;         /* zero */
  uint32_t samplesPerSecond;
  uint32_t avgBytesPerSecond;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
} AudioStreamInfo;

#ifdef __cplusplus
#define FRAMEPICK_STATIC_ASSERT static_assert
#else
#define FRAMEPICK_STATIC_ASSERT _Static_assert
#endif
FRAMEPICK_STATIC_ASSERT(sizeof(VideoStreamInfo) == 40, "VideoStreamInfo is 40 bytes");
FRAMEPICK_STATIC_ASSERT(offsetof(VideoStreamInfo, width) == 4, "width at 4");
FRAMEPICK_STATIC_ASSERT(offsetof(VideoStreamInfo, height) == 8, "height at 8");
FRAMEPICK_STATIC_ASSERT(offsetof(VideoStreamInfo, bytesPerSecond) == 12, "bytesPerSecond at 12");
FRAMEPICK_STATIC_ASSERT(offsetof(VideoStreamInfo, frameCount) == 16, "frameCount at 16");
FRAMEPICK_STATIC_ASSERT(offsetof(VideoStreamInfo, bitsPerPixel) == 20, "bitsPerPixel at 20");
FRAMEPICK_STATIC_ASSERT(offsetof(VideoStreamInfo, lengthSeconds) == 24, "lengthSeconds at 24");
FRAMEPICK_STATIC_ASSERT(offsetof(VideoStreamInfo, frameRate) == 32, "frameRate at 32");
FRAMEPICK_STATIC_ASSERT(sizeof(AudioStreamInfo) == 20, "AudioStreamInfo is 20 bytes");
FRAMEPICK_STATIC_ASSERT(offsetof(AudioStreamInfo, formatTag) == 2, "formatTag at 2");
FRAMEPICK_STATIC_ASSERT(offsetof(AudioStreamInfo, channels) == 4, "channels at 4");
FRAMEPICK_STATIC_ASSERT(offsetof(AudioStreamInfo, samplesPerSecond) == 8, "samplesPerSecond at 8");
FRAMEPICK_STATIC_ASSERT(offsetof(AudioStreamInfo, avgBytesPerSecond) == 12, "avgBytesPerSecond at 12");
FRAMEPICK_STATIC_ASSERT(offsetof(AudioStreamInfo, blockAlign) == 16, "blockAlign at 16");
FRAMEPICK_STATIC_ASSERT(offsetof(AudioStreamInfo, bitsPerSample) == 18, "bitsPerSample at 18");
#undef FRAMEPICK_STATIC_ASSERT

/* Handle to a picture owned by the caller; null means no picture. */
typedef struct FramepickDibObject* FramepickDib;

/* The picture shown at frameNumber / frame rate seconds (the decoder seeks to the key frame before
 * that time and decodes forward to it). When given, video is cleared and filled once the stream is
 * found; audio is filled from the first audio stream or cleared to zeros when there is none. Null on
 * failure, including a first audio stream that has no WAVE format tag. Negative frame numbers fail;
 * a time beyond the end gives the last picture. */
FRAMEPICK_API FramepickDib Framepick_GetVideoFrame(const char* path, int frameNumber, VideoStreamInfo* video,
                                                    AudioStreamInfo* audio);

/* The first picture near the start of the clip that has detail (is not a flat fade).
 * Files whose name ends in ".asf" (any case): pictures every half second from 0 are tested with the
 * threshold 30 until one has detail or the length is passed; video and audio are cleared first and
 * filled without a frame count (the length is only known, and so only more than the first picture is
 * tried, when video is given). When that gives nothing, the clip is decoded from its start and the first
 * detailed picture is taken, or the last one within the clip's length (at most 3000 pictures).
 * threshold, maxSteps and frameNumberOut are not used for such files.
 * Other files: frame 0 gives the stream facts (copied to video and audio when given); then frames are
 * tried one second apart (the frame rate truncated to whole frames) until one has detail by threshold,
 * more than maxSteps steps were taken, or the frame count is reached (when the file gives no usable
 * length, as a recording whose sizes were never written: the last picture); a detailed picture after frame 0
 * is refined by looking half a second and three quarters of a second back. frameNumberOut, when given,
 * receives the number of the frame returned. Null on failure. */
FRAMEPICK_API FramepickDib Framepick_GetVideoKeyFrame(const char* path, VideoStreamInfo* video,
                                                       AudioStreamInfo* audio, int* frameNumberOut,
                                                       int threshold, int maxSteps);

/* Read access to the packed DIB; bytes (when given) receives its size. Null for a null handle.
 * The memory stays valid until the handle is freed. */
FRAMEPICK_API const unsigned char* Framepick_DibBits(FramepickDib dib, size_t* bytes);

/* The error messages FFmpeg reported since the last call of this function (the last 16 at most, oldest
 * first, one a line), which are then forgotten. text (when not null) receives them as a NUL-terminated
 * string cut to size bytes; the result is the length of the whole text. */
FRAMEPICK_API size_t Framepick_TakeErrors(char* text, size_t size);

/* Frees a picture; a null handle is ignored. */
FRAMEPICK_API void Framepick_FreeDib(FramepickDib dib);

/* The detail test the key-frame search uses, on a packed DIB (header, optional colour table, rows):
 * 100 pixels are sampled with rand() (10 rows, half in each half of the stored rows; 10 pixels per row,
 * half in each half of the row) and the picture has detail when the sample variance of any channel,
 * (100 x sum of squares - sum^2) / 9900 in integers, exceeds threshold^2. 24-bit pictures are judged by
 * their blue, green and red bytes, 8-bit pictures by their pixel byte, 4- and 1-bit pictures by their
 * colour-table index, 16-bit pictures by the three 5-bit fields (x1r5g5b5) each widened to 8 bits.
 * Other depths, and pictures less than 2 pixels wide or high, have no detail. Returns 1 or 0. */
FRAMEPICK_API int Framepick_HasDetail(const unsigned char* packedDib, size_t bytes, int threshold);

#ifdef __cplusplus
}
#endif

#endif /* FRAMEPICK_FRAMEPICK_H */
