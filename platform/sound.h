#pragma once
// Asynchronous sounds of the skin: a WAV file plays through GStreamer while the program goes on; a
// new sound never interrupts one that is still playing.

#include <QString>
#include <functional>

namespace tarsel {

// Plays the WAV file program folder + `relativeName` unless a sound is playing. Does nothing for an
// empty name, a missing file or a file that is not a RIFF WAVE file; playback errors are ignored.
void PlaySkinSound(const QString& relativeName);

// True when `path` names a readable RIFF WAVE file.
bool IsWaveFile(const QString& path);

// One playbin that plays a file at a time.
class SoundPlayer {
 public:
  // `audioSink` names the sink element ("fakesink" in tests); empty uses playbin's default.
  explicit SoundPlayer(const QString& audioSink = QString());
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Starts `path`; false when another sound still plays or the file cannot be started.
  bool Play(const QString& path);
  // Takes the finished or failed state from the pipeline's messages; true while a sound plays.
  bool IsPlaying();

 private:
  struct Impl;
  Impl* d_;
};

// Replaces the real player (tests): the handler receives the full path of every sound that would
// start. An empty handler restores the real player.
void SetSoundHandlerForTesting(std::function<void(const QString& path)> handler);

}  // namespace tarsel
