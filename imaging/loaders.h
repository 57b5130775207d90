#pragma once
// The picture-file loaders: every picture the program shows (skin bitmaps, thumbnails, the slide
// show) is loaded through these, chosen by the file's four-character extension.

#include <QImage>
#include <QSize>
#include <QString>
#include <chrono>

#include "imaging/decode_status.h"

namespace tarsel {

class COXDIB;

// The last four characters of `name`, lowercased, when the name has at least four characters and the
// fourth from the end is a dot (".jpg", ".bmp"); otherwise an empty string. Longer extensions such as
// ".jpeg" are never recognised.
QString GetFileExtension(const QString& name);

// Loads a picture (".bmp", ".jpg") or the first picture of a clip (".avi": the frame at time 0,
// ".asf": its first key frame with detail) into `dib`, and the files of the other kinds of
// imaging/file_kinds.h: JPEG under its longer names, HEIF, PNG, camera raw files by their embedded
// preview, and the other clips by their first key frame with detail. False on any other extension
// (the file is not touched), for anything but a regular file, or when the file does not load; `dib`
// is then empty.
bool LoadPictureFile(const QString& path, COXDIB& dib);

// What LoadPictureForThumbnail does, saying how it ended; `clipSeconds` (when given) receives a
// clip's length in seconds, or -1 when it is not a clip or its length is unknown. `deadline` bounds
// the decoders that can be interrupted (JPEG, PNG, raw previews). `pictureSize` (when given) receives
// the picture's own size as shown, which may be larger than what was decoded for the box (a HEIF
// file's thumbnail item, a raw file's small preview).
DecodeStatus LoadPictureWithStatus(const QString& path, const QSize& box, COXDIB& dib,
                                   std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
                                   double* clipSeconds = nullptr, QSize* pictureSize = nullptr);

// Loads the file as LoadPictureFile does and makes a device bitmap of it. False leaves `bitmap`
// unchanged.
bool LoadPictureBitmap(QImage& bitmap, const QString& path);

// The picture at time 0 of the first decodable video stream of an AVI clip (read as AVI whatever
// it holds, so that no other reader is ever tried on it). False leaves `dib` empty. `seconds`, when
// given, receives the clip's length (-1 when unknown).
bool LoadVideoFirstFrame(const QString& path, COXDIB& dib, double* seconds = nullptr);

// The key frame the frame-grab library finds (threshold 30, at most 10 steps). False leaves `dib`
// empty. `seconds`, when given, receives the clip's length (-1 when unknown). Used for ".asf" and
// the clips of today (MP4, MOV, MTS, MKV, 3GP).
bool LoadAsfKeyFrame(const QString& path, COXDIB& dib, double* seconds = nullptr);

// A JPEG picture decoded at the smallest DCT scale (n/8) that still covers `box`, for thumbnails and
// the viewer (which stretches it over its window anyway):
// the result is at least `box` in both directions unless the picture itself is smaller. Other files
// load as LoadPictureFile loads them. False leaves `dib` empty.
bool LoadPictureForThumbnail(const QString& path, const QSize& box, COXDIB& dib);

}  // namespace tarsel
