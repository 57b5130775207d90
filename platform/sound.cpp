#include "platform/sound.h"

#include <QFile>
#include <QUrl>

#include "platform/gst/bus_watch.h"
#include "platform/gst/gst_ptr.h"
#include "platform/paths.h"

namespace tarsel {
namespace {

std::function<void(const QString&)>& TestHandler() {
  static std::function<void(const QString&)> handler;
  return handler;
}

}  // namespace

struct SoundPlayer::Impl {
  GstRef<GstElement> playbin;
  GstRef<GstBus> bus;
  BusWatch watch;
  bool playing = false;

  ~Impl() {
    watch.reset();
    if (playbin) gst_element_set_state(playbin.get(), GST_STATE_NULL);
  }

  // Stops the pipeline once its sound has ended or failed, so the audio device is let go.
  void Drain() {
    if (!bus) return;
    while (GstMessagePtr msg{gst_bus_pop_filtered(bus.get(), GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))}) {
      playing = false;
      gst_element_set_state(playbin.get(), GST_STATE_NULL);
    }
  }
};

SoundPlayer::SoundPlayer(const QString& audioSink) : d_(new Impl) {
  if (!EnsureGStreamer()) return;
  d_->playbin = GstRef<GstElement>::Sink(gst_element_factory_make("playbin", nullptr));
  if (!d_->playbin) return;
  if (!audioSink.isEmpty()) {
    if (GstElement* sink = gst_element_factory_make(audioSink.toUtf8().constData(), nullptr)) {
      // Play in real time even on sinks that would otherwise swallow the data at once.
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync")) g_object_set(sink, "sync", TRUE, nullptr);
      g_object_set(d_->playbin.get(), "audio-sink", sink, nullptr);  // playbin takes the floating ref
    }
  }
  d_->bus = GstRef<GstBus>::Adopt(gst_element_get_bus(d_->playbin.get()));
  Impl* impl = d_;
  d_->watch = BusWatch(d_->bus.get(), [impl] { impl->Drain(); });
}

SoundPlayer::~SoundPlayer() { delete d_; }

bool SoundPlayer::IsPlaying() {
  d_->Drain();
  return d_->playing;
}

bool SoundPlayer::Play(const QString& path) {
  if (!d_->playbin || IsPlaying()) return false;
  gst_element_set_state(d_->playbin.get(), GST_STATE_NULL);
  const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
  g_object_set(d_->playbin.get(), "uri", uri.constData(), nullptr);
  // Only an immediate failure shows here; one found later, while the pipeline starts up, reaches
  // Drain as an error message.
  if (gst_element_set_state(d_->playbin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(d_->playbin.get(), GST_STATE_NULL);
    return false;
  }
  d_->playing = true;
  return true;
}

bool IsWaveFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(12);
  // Bytes 0 to 3 are "RIFF" and 8 to 11 "WAVE"; the size field between them is not checked.
  return head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
}

void PlaySkinSound(const QString& relativeName) {
  if (relativeName.isEmpty()) return;
  const QString path = ProgramFolder() + ToLocalSeparators(relativeName);
  if (!IsWaveFile(path)) return;
  if (TestHandler()) {
    TestHandler()(path);
    return;
  }
  // Built on the first real sound, so a test handler set beforehand keeps the pipeline from being
  // created here.
  static SoundPlayer player;
  player.Play(path);
}

void SetSoundHandlerForTesting(std::function<void(const QString&)> handler) { TestHandler() = std::move(handler); }

}  // namespace tarsel
