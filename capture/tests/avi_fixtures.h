#pragma once
// Real AVI recordings for the repair tests: the muxer the engine records with, fed by test sources,
// either finalised (end of stream) or cut off the way a killed recorder leaves them (the pipeline
// torn down without an end, so the header keeps the sizes of an empty file). Every chunk that
// reached the file is noted as it goes through the file sink, so tests check the repair against what
// was really written, not against the repair's own reading of the file.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/gst/gst_ptr.h"
#include "platform/ffmpeg_ptr.h"

namespace tarsel::test {

struct WrittenChunk {
  int stream = 0;
  QByteArray data;
};

struct RecordedAvi {
  bool ok = false;
  QString error;                     // why not, when GStreamer said
  std::vector<WrittenChunk> chunks;  // complete chunks in file order
  int Count(int stream) const {
    int n = 0;
    for (const auto& c : chunks) n += c.stream == stream;
    return n;
  }
};

struct RecordingPlan {
  int width = 32, height = 24, fps = 30;
  int videoBuffers = 20;
  bool audio = true;
  bool finish = false;  // false: the end of stream never reaches the muxer (an unfinished file)
};

namespace detail {
struct Tap {
  std::mutex lock;
  std::vector<WrittenChunk> chunks;
  int pendingStream = -1;  // a chunk header arrived alone; its data is the next buffer
  uint32_t pendingSize = 0;
  bool skipNext = false;   // the header of another chunk (the index) arrived alone: skip its data
  bool rewriting = false;  // after a seek back the muxer rewrites its header: no chunks there
};

inline int StreamOf(const char* id) {
  if (id[0] < '0' || id[0] > '9' || id[1] < '0' || id[1] > '9') return -1;
  if (!((id[2] == 'd' && (id[3] == 'b' || id[3] == 'c')) || (id[2] == 'w' && id[3] == 'b'))) return -1;
  return (id[0] - '0') * 10 + (id[1] - '0');
}

inline GstPadProbeReturn OnFileBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* tap = static_cast<Tap*>(data);
  std::lock_guard<std::mutex> hold(tap->lock);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
      const GstSegment* seg = nullptr;
      gst_event_parse_segment(ev, &seg);
      // The muxer seeks back to offset 0 only to rewrite its header at the end.
      tap->rewriting = seg && seg->start == 0 && !tap->chunks.empty();
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  if (!buf || !gst_buffer_map(buf, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  const auto* p = reinterpret_cast<const char*>(map.data);
  if (tap->rewriting) {
  } else if (tap->skipNext) {
    tap->skipNext = false;
  } else if (tap->pendingStream >= 0) {
    tap->chunks.push_back({tap->pendingStream, QByteArray(p, int(std::min<gsize>(map.size, tap->pendingSize)))});
    tap->pendingStream = -1;
  } else if (map.size >= 8 && StreamOf(p) >= 0) {
    const uint32_t size = uint32_t(map.data[4]) | uint32_t(map.data[5]) << 8 | uint32_t(map.data[6]) << 16 |
                          uint32_t(map.data[7]) << 24;
    if (map.size == 8) {
      tap->pendingStream = StreamOf(p);
      tap->pendingSize = size;
    } else {
      tap->chunks.push_back({StreamOf(p), QByteArray(p + 8, int(std::min<gsize>(map.size - 8, size)))});
    }
  } else if (map.size == 8 && (std::memcmp(p, "idx1", 4) == 0 || (p[0] == 'i' && p[1] == 'x'))) {
    tap->skipNext = true;
  }
  gst_buffer_unmap(buf, &map);
  return GST_PAD_PROBE_OK;
}

inline GstPadProbeReturn DropEos(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
  return ev && GST_EVENT_TYPE(ev) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}
}  // namespace detail

// Records `plan` to `path` with avimux; the chunks noted at the file sink are returned.
inline RecordedAvi RecordAvi(const QString& path, const RecordingPlan& plan) {
  RecordedAvi out;
  if (!EnsureGStreamer()) return out;
  const QString launch =
      QStringLiteral(
          "videotestsrc pattern=smpte num-buffers=%1 ! video/x-raw,format=I420,width=%2,height=%3,framerate=%4/1 "
          "! queue name=vq ! avimux name=mux ! filesink name=file buffer-mode=unbuffered location=\"%5\" ")
          .arg(plan.videoBuffers)
          .arg(plan.width)
          .arg(plan.height)
          .arg(plan.fps)
          .arg(path) +
      (plan.audio ? QStringLiteral("audiotestsrc wave=ticks samplesperbuffer=400 num-buffers=%1 ! "
                                   "audio/x-raw,format=S16LE,rate=8000,channels=1 ! queue name=aq ! mux.")
                        .arg(plan.videoBuffers * 8000 / 400 / plan.fps + 1)
                  : QString());
  GErrorPtr error;
  GstElement* el = gst_parse_launch(launch.toUtf8().constData(), error.out());
  if (!el) return out;
  GstRef<GstElement> pipe = GstRef<GstElement>::Adopt(GST_ELEMENT(gst_object_ref_sink(el)));
  detail::Tap tap;
  GstRef<GstElement> file = GstRef<GstElement>::Adopt(gst_bin_get_by_name(GST_BIN(pipe.get()), "file"));
  GstRef<GstPad> sinkPad = GstRef<GstPad>::Adopt(gst_element_get_static_pad(file.get(), "sink"));
  gst_pad_add_probe(sinkPad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    detail::OnFileBuffer, &tap, nullptr);
  if (!plan.finish) {
    for (const char* q : {"vq", "aq"}) {
      GstRef<GstElement> queue = GstRef<GstElement>::Adopt(gst_bin_get_by_name(GST_BIN(pipe.get()), q));
      if (!queue) continue;
      GstRef<GstPad> src = GstRef<GstPad>::Adopt(gst_element_get_static_pad(queue.get(), "src"));
      gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, detail::DropEos, nullptr, nullptr);
    }
  }
  gst_element_set_state(pipe.get(), GST_STATE_PLAYING);
  GstRef<GstBus> bus = GstRef<GstBus>::Adopt(gst_element_get_bus(pipe.get()));
  if (plan.finish) {
    GstMessagePtr msg(gst_bus_timed_pop_filtered(bus.get(), 20 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    out.ok = msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS;
    if (msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
      GErrorPtr e;
      gst_message_parse_error(msg.get(), e.out(), nullptr);
      if (e.get()) out.error = QString::fromUtf8(e.get()->message);
    }
  } else {
    // The sources run dry; what the muxer could write is written once the chunks stop coming.
    QElapsedTimer t;
    t.start();
    size_t last = size_t(-1);
    qint64 stableSince = 0;
    while (t.elapsed() < 20000) {
      size_t n;
      {
        std::lock_guard<std::mutex> hold(tap.lock);
        n = tap.chunks.size();
      }
      if (n != last) {
        last = n;
        stableSince = t.elapsed();
      } else if (n > 0 && t.elapsed() - stableSince > 400) {
        out.ok = true;
        break;
      }
      QThread::msleep(20);
    }
  }
  gst_element_set_state(pipe.get(), GST_STATE_NULL);
  std::lock_guard<std::mutex> hold(tap.lock);
  out.chunks = tap.chunks;
  return out;
}

// A file as FFmpeg reads and decodes it.
struct Decoded {
  bool opened = false;
  int errors = 0;                    // packets refused or a read that ended in an error
  std::vector<QByteArray> packets[2];  // by stream (first two streams)
  std::vector<int64_t> positions[2];   // byte position of each packet's chunk
  int decodedVideo = 0;
  int64_t headerFrames = -1;  // what the header says of the video stream
  int indexEntries = -1;      // index entries FFmpeg read for the video stream
  double fps = 0;
};

inline Decoded DecodeAvi(const QString& path) {
  Decoded d;
  AVFormatContext* raw = nullptr;
  const QByteArray p = QFile::encodeName(path);
  av_log_set_level(AV_LOG_QUIET);
  if (avformat_open_input(&raw, p.constData(), nullptr, nullptr) < 0) return d;
  av::InputPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return d;
  d.opened = true;
  std::vector<av::CodecContextPtr> ctx;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* par = in->streams[i]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    av::CodecContextPtr c(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!c || avcodec_parameters_to_context(c.get(), par) < 0 || avcodec_open2(c.get(), codec, nullptr) < 0) ++d.errors;
    ctx.push_back(std::move(c));
  }
  if (in->nb_streams > 0) {
    d.headerFrames = in->streams[0]->nb_frames;
    d.indexEntries = avformat_index_get_entries_count(in->streams[0]);
    d.fps = av_q2d(in->streams[0]->avg_frame_rate);
  }
  av::PacketPtr pkt(av_packet_alloc());
  av::FramePtr frame(av_frame_alloc());
  int r;
  while ((r = av_read_frame(in.get(), pkt.get())) >= 0) {
    const int s = pkt->stream_index;
    if (s < 2) {
      d.packets[s].push_back(QByteArray(reinterpret_cast<const char*>(pkt->data), pkt->size));
      d.positions[s].push_back(pkt->pos);
    }
    if (ctx[size_t(s)]) {
      if (avcodec_send_packet(ctx[size_t(s)].get(), pkt.get()) < 0) ++d.errors;
      while (avcodec_receive_frame(ctx[size_t(s)].get(), frame.get()) >= 0)
        if (in->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++d.decodedVideo;
    }
    av_packet_unref(pkt.get());
  }
  if (r != AVERROR_EOF) ++d.errors;
  return d;
}

}  // namespace tarsel::test
