// The program's FFmpeg and Framepick functions: nothing of those libraries is loaded before the first
// call, and every call then reaches the library with its arguments as given.
#include <gtest/gtest.h>

#include <link.h>

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "framepick/framepick.h"
#include "platform/paths.h"

namespace {

bool Loaded(const char* name) {
  struct Search {
    const char* name;
    bool found;
  } search{name, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && std::string(info->dlpi_name).find(s->name) != std::string::npos) s->found = true;
        return 0;
      },
      &search);
  return search.found;
}

QByteArray JpegOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 95);
  return bytes;
}

TEST(LibrariesOnDemand, LoadedAtTheFirstCallAndCalledWithTheirArguments) {
  for (const char* lib : {"libavcodec.so", "libavformat.so", "libswscale.so", "libframepick.so", "libx264"})
    EXPECT_FALSE(Loaded(lib)) << lib << " was loaded at start";

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  ASSERT_NE(codec, nullptr);
  EXPECT_STREQ(codec->name, "mjpeg");
  EXPECT_TRUE(Loaded("libavcodec.so"));
  EXPECT_EQ(avcodec_find_decoder(AV_CODEC_ID_NONE), nullptr);

  // A real picture through the decoder and the scaler.
  QImage picture(48, 32, QImage::Format_RGB32);
  picture.fill(qRgb(200, 30, 40));
  QByteArray jpeg = JpegOf(picture);
  jpeg.append(QByteArray(AV_INPUT_BUFFER_PADDING_SIZE, '\0'));
  AVCodecContext* context = avcodec_alloc_context3(codec);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ASSERT_TRUE(packet && frame);
  packet->data = reinterpret_cast<uint8_t*>(jpeg.data());
  packet->size = int(jpeg.size() - AV_INPUT_BUFFER_PADDING_SIZE);
  ASSERT_EQ(avcodec_send_packet(context, packet), 0);
  ASSERT_EQ(avcodec_receive_frame(context, frame), 0);
  EXPECT_EQ(frame->width, 48);
  EXPECT_EQ(frame->height, 32);
  SwsContext* scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), 24, 16,
                                      AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  ASSERT_NE(scaler, nullptr);
  uint8_t bgr[24 * 16 * 3] = {};
  uint8_t* planes[1] = {bgr};
  const int strides[1] = {24 * 3};
  EXPECT_EQ(sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides), 16);
  const uint8_t* centre = bgr + (8 * 24 + 12) * 3;
  EXPECT_NEAR(centre[2], 200, 12);
  EXPECT_NEAR(centre[1], 30, 12);
  EXPECT_NEAR(centre[0], 40, 12);
  sws_freeContext(scaler);
  av_frame_unref(frame);
  av_frame_free(&frame);
  EXPECT_EQ(frame, nullptr);
  packet->data = nullptr;
  packet->size = 0;
  av_packet_free(&packet);
  EXPECT_EQ(packet, nullptr);
  avcodec_free_context(&context);
  EXPECT_EQ(context, nullptr);

  // Framepick from beside the program (the build's bin folder), with a missing clip: no picture,
  // nothing breaks.
  EXPECT_FALSE(Loaded("libframepick.so"));
  tarsel::SetProgramFolderForTesting(QStringLiteral(TARSEL_BIN_DIR));
  VideoStreamInfo video{};
  AudioStreamInfo audio{};
  EXPECT_EQ(Framepick_GetVideoKeyFrame("/no/such/clip.avi", &video, &audio, nullptr, 30, 10), nullptr);
  EXPECT_TRUE(Loaded("libframepick.so"));
  EXPECT_EQ(Framepick_DibBits(nullptr, nullptr), nullptr);
  Framepick_FreeDib(nullptr);
  tarsel::SetProgramFolderForTesting(QString());
}

// The program itself names none of these libraries among those it needs at start: a call added
// somewhere without its definition here would bring FFmpeg's hundred libraries back to every start.
TEST(LibrariesOnDemand, TheProgramNeedsNoneOfThemAtStart) {
  QProcess ldd;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
  ldd.setProcessEnvironment(env);
  ldd.start(QStringLiteral(TARSEL_BIN_DIR "Tarsel"), {});
  ASSERT_TRUE(ldd.waitForFinished(30000));
  const QString loaded = QString::fromLocal8Bit(ldd.readAllStandardOutput());
  ASSERT_TRUE(loaded.contains(QLatin1String("libQt6Widgets"))) << loaded.toStdString();
  for (const char* lib : {"libavcodec", "libavformat", "libavutil", "libswscale", "libframepick"})
    EXPECT_FALSE(loaded.contains(QLatin1String(lib))) << lib;
}

}  // namespace
