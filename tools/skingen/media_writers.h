#pragma once
// Media writers of the skin and card generators: plain 24-bit BMP (the form every loader of the
// program reads), PCM WAV and MP3 sounds, and video clips from drawn frames.

#include <QImage>
#include <QList>
#include <QString>
#include <vector>

namespace tarsel::skingen {

// A 24-bit, bottom-up, uncompressed BMP with a 40-byte info header. False when the file cannot be
// written completely.
bool WriteBmp24(const QImage& image, const QString& path);

// 16-bit mono PCM WAV of the given samples (-1..1, clipped).
bool WriteWav(const std::vector<float>& samples, int sampleRate, const QString& path);

// A video clip of `frames` at `fps`, its container by the extension: .avi holds MJPEG, .asf WMV2,
// .mp4 MPEG-4. Every frame must have the first frame's size (even width and height). Fills `error`
// on failure.
bool WriteVideoClip(const QList<QImage>& frames, int fps, const QString& path, QString* error);

// An MP3 file through FFmpeg's libmp3lame encoder. False with `error` "no MP3 encoder" when this
// FFmpeg was built without it.
bool WriteMp3(const std::vector<float>& samples, int sampleRate, const QString& path, QString* error);

}  // namespace tarsel::skingen
