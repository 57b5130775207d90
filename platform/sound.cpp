/*
 * Plays one sound at a time through a GStreamer playbin without waiting for it to end. Play starts
 * the pipeline and sets a flag, which Drain clears on an end-of-stream or error message from the
 * bus. Drain runs from a socket notifier when an application object exists, and from IsPlaying, so
 * Play notices a finished sound even without an event loop.
 */
#include "platform/sound.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QUrl>
#include <memory>

#include "platform/paths.h"

namespace tarsel {
namespace {

struct ElementDeleter {
  // GStreamer requires an element to be in the NULL state before its last reference goes.
  void operator()(GstElement* e) const {
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
  }
};
struct BusDeleter {
  void operator()(GstBus* b) const { gst_object_unref(b); }
};
struct MessageDeleter {
  void operator()(GstMessage* m) const { gst_message_unref(m); }
};
using ElementPtr = std::unique_ptr<GstElement, ElementDeleter>;
using BusPtr = std::unique_ptr<GstBus, BusDeleter>;
using MessagePtr = std::unique_ptr<GstMessage, MessageDeleter>;

std::function<void(const QString&)>& TestHandler() {
  static std::function<void(const QString&)> handler;
  return handler;
}

}  // namespace

struct SoundPlayer::Impl {
  ElementPtr playbin;
  BusPtr bus;
  // The application object owns the notifier and may delete it first; QPointer then reads null,
  // and the destructor's delete does nothing.
  QPointer<QSocketNotifier> notifier;
  bool playing = false;

  // Stops the pipeline once its sound has ended or failed, so the audio device is let go.
  void Drain() {
    if (!bus) return;
    while (MessagePtr msg{gst_bus_pop_filtered(bus.get(), GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))}) {
      playing = false;
      gst_element_set_state(playbin.get(), GST_STATE_NULL);
    }
  }
};

SoundPlayer::SoundPlayer(const QString& audioSink) : d_(new Impl) {
  // Each early return leaves playbin null, which makes Play return false.
  if (!gst_init_check(nullptr, nullptr, nullptr)) return;
  GstElement* pb = gst_element_factory_make("playbin", nullptr);
  if (!pb) return;
  // The factory returns a floating reference; sinking it gives this object the reference that
  // ElementDeleter releases.
  d_->playbin.reset(static_cast<GstElement*>(gst_object_ref_sink(pb)));
  if (!audioSink.isEmpty()) {
    if (GstElement* sink = gst_element_factory_make(audioSink.toUtf8().constData(), nullptr)) {
      // Play in real time even on sinks that would otherwise swallow the data at once.
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync")) g_object_set(sink, "sync", TRUE, nullptr);
      g_object_set(d_->playbin.get(), "audio-sink", sink, nullptr);  // playbin takes the floating ref
    }
  }
  d_->bus.reset(gst_element_get_bus(d_->playbin.get()));
  if (d_->bus && QCoreApplication::instance()) {
    GPollFD pfd;
    gst_bus_get_pollfd(d_->bus.get(), &pfd);
    if (pfd.fd >= 0) {
      auto* notifier = new QSocketNotifier(pfd.fd, QSocketNotifier::Read, QCoreApplication::instance());
      Impl* impl = d_;
      QObject::connect(notifier, &QSocketNotifier::activated, notifier, [impl] { impl->Drain(); });
      d_->notifier = notifier;
    }
  }
}

SoundPlayer::~SoundPlayer() {
  // The notifier's lambda holds a raw Impl pointer, so it must go before the Impl.
  delete d_->notifier.data();
  delete d_;
}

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
