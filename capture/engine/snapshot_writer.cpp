/*
 * Turns a picture in memory, or the first decodable video frame of a clip, into a 24-bit BMP on
 * disk. Both pixel entry points go through WriteRows, which checks the dimensions against the
 * buffer, builds header and rows in memory and hands the finished bytes to WriteFileSafely. The
 * clip route decodes with FFmpeg until one frame comes out, converts it to BGR and then joins the
 * same path. Unusable picture data ends in NoPicture before a file is created, while errors of the
 * file operations are sorted by errno into DiskFull or WriteFailed.
 */
#include "capture/engine/snapshot_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "capture/logic/capture_logic.h"
#include "platform/ffmpeg_ptr.h"
#include "skin/translate.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace tarsel {
namespace {

// A file descriptor closed on destruction.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  int get() const { return fd_; }
  // Closes now; the errno of a failing close, 0 on success.
  int Close() {
    // The member becomes -1 before the result is known, so the destructor cannot close the same
    // number a second time, when it might already belong to another open file.
    const int r = ::close(std::exchange(fd_, -1));
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

SnapshotResult FromErrno(int error) {
  return (error == ENOSPC || error == EDQUOT) ? SnapshotResult::DiskFull : SnapshotResult::WriteFailed;
}

// Returns 0 or the errno of the failing write. A write may take fewer bytes than asked for, so the
// loop moves on by what was taken; one interrupted by a signal is simply tried again.
int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= size_t(n);
  }
  return 0;
}

// Builds the whole file in memory, writes it under a temporary name and renames it into place.
SnapshotResult WriteFileSafely(const QString& path, const QByteArray& bytes) {
  // The temporary file sits beside the target, so the rename stays within one file system and
  // replaces the target in a single step. mkstemp fills in the six X in place, so `temp` holds the
  // real name from then on.
  QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return FromErrno(errno);
  // mkstemp creates a file only its owner can open. The mask can only be read by setting it, hence
  // the pair of calls; with a mask of 022 the file ends up with mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd.get(), 0666 & ~mask);
  int error = WriteAll(fd.get(), bytes.constData(), size_t(bytes.size()));
  if (!error && ::fsync(fd.get()) != 0) error = errno;
  // The descriptor is closed even after a failure, but the error of the close counts only when
  // nothing failed earlier, so the first cause decides the result.
  const int closeError = fd.Close();
  if (!error) error = closeError;
  if (!error && ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) error = errno;
  if (error) {
    ::unlink(temp.constData());
    return FromErrno(error);
  }
  return SnapshotResult::Written;
}

}  // namespace

namespace {

// Rows of `pixelBytes` bytes per pixel whose first three are B, G, R, into the file's 24-bit rows.
SnapshotResult WriteRows(const QString& path, const uint8_t* data, size_t size, int width, int height, int stride,
                         int pixelBytes) {
  if (!data || width <= 0 || height <= 0 || stride < width * pixelBytes) return SnapshotResult::NoPicture;
  // The last row needs its pixels but not the rest of its stride: two rows of 3 BGR pixels with a
  // stride of 16 need 16 + 9 = 25 bytes, not 32.
  if (size < size_t(stride) * size_t(height - 1) + size_t(width) * size_t(pixelBytes)) return SnapshotResult::NoPicture;
  const int row = BmpRowBytes(width);
  QByteArray bytes = BmpHeader(width, height);
  const qsizetype header = bytes.size();
  // The zero fill also sets the padding at the end of each row, which the copying below never
  // writes.
  bytes.resize(header + qsizetype(row) * height, '\0');
  // The file's rows go bottom-up.
  for (int y = 0; y < height; ++y) {
    uint8_t* out = reinterpret_cast<uint8_t*>(bytes.data()) + header + qsizetype(row) * (height - 1 - y);
    const uint8_t* in = data + size_t(stride) * size_t(y);
    if (pixelBytes == 3) {
      memcpy(out, in, size_t(width) * 3);
      continue;
    }
    for (int x = 0; x < width; ++x, in += pixelBytes, out += 3) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
  }
  return WriteFileSafely(path, bytes);
}

}  // namespace

SnapshotResult WriteBgrSnapshot(const QString& path, const uint8_t* data, size_t size, int width, int height,
                                int stride) {
  return WriteRows(path, data, size, width, height, stride, 3);
}

SnapshotResult WriteBgrxSnapshot(const QString& path, const uint8_t* data, size_t size, int width, int height,
                                 int stride) {
  return WriteRows(path, data, size, width, height, stride, 4);
}

SnapshotResult WriteFirstFrameSnapshot(const QString& clipPath, const QString& path) {
  const QByteArray clip = QFile::encodeName(clipPath);
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, clip.constData(), nullptr, nullptr) < 0) return SnapshotResult::NoPicture;
  av::InputPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return SnapshotResult::NoPicture;
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return SnapshotResult::NoPicture;
  av::CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), input->streams[stream]->codecpar) < 0 ||
      avcodec_open2(ctx.get(), codec, nullptr) < 0)
    return SnapshotResult::NoPicture;
  av::PacketPtr packet(av_packet_alloc());
  av::FramePtr frame(av_frame_alloc());
  bool got = false;
  bool draining = false;
  // Asks for a frame first and feeds a packet only when the decoder wants more. At the end of the
  // clip a null packet makes it hand out frames it still holds back; once draining, any answer but
  // a frame ends the loop.
  for (;;) {
    const int r = avcodec_receive_frame(ctx.get(), frame.get());
    if (r == 0) {
      got = true;
      break;
    }
    if (r != AVERROR(EAGAIN) || draining) break;
    if (av_read_frame(input.get(), packet.get()) < 0) {
      draining = true;
      avcodec_send_packet(ctx.get(), nullptr);
      continue;
    }
    if (packet->stream_index == stream) avcodec_send_packet(ctx.get(), packet.get());
    av_packet_unref(packet.get());
  }
  if (!got || frame->width <= 0 || frame->height <= 0) return SnapshotResult::NoPicture;
  const int w = frame->width, h = frame->height;
  // Source and target have the same size, so the scaler only converts the pixel format.
  av::ScalerPtr scaler(sws_getContext(w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGR24, SWS_POINT,
                                      nullptr, nullptr, nullptr));
  if (!scaler) return SnapshotResult::NoPicture;
  const int stride = BmpRowBytes(w);
  std::vector<uint8_t> bgr(size_t(stride) * size_t(h));
  uint8_t* dst[4] = {bgr.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, dst, dstStride) != h)
    return SnapshotResult::NoPicture;
  return WriteBgrSnapshot(path, bgr.data(), bgr.size(), w, h, stride);
}

QString SnapshotStatusText(SnapshotResult r, const QString& fileName) {
  if (r == SnapshotResult::Written) return QStringLiteral("Snap shot has saved '%1' to Album Folder").arg(fileName);
  return TranslateText(r == SnapshotResult::DiskFull      ? QStringLiteral("Fail to snapshot (Insufficient disk space available)")
                       : r == SnapshotResult::WriteFailed ? QStringLiteral("Fail to snapshot (Cannot write the file)")
                                                          : QStringLiteral("Fail to snapshot (No picture from the camera)"));
}

}  // namespace tarsel
