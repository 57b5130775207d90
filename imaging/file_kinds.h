#pragma once
// What a file is, by its name. The six kinds the program has always known (".bmp", ".jpg", ".avi",
// ".asf", ".wav", ".mp3") are the names whose last four characters say so; the files cameras and
// phones make today are named by longer or other extensions (".jpeg", ".HEIC", ".CR3", ".MP4",
// ".m2ts"), so a kind is looked up by the part after the last dot, in any letter case.

#include <QString>

namespace tarsel {

enum class FileKind {
  kUnknown,
  kBmp,
  kJpeg,  // .jpg, .jpeg, .jpe
  kHeif,  // .heic, .heif, .hif
  kPng,
  kRaw,   // camera raw files, shown by their embedded JPEG preview
  kAvi,
  kAsf,
  kClip,  // .mp4, .m4v, .mov, .3gp, .mkv, .mts, .m2ts: shown by their key frame
  kWav,
  kMp3,
};

// The kind the name's extension names; kUnknown for a name without a dot after its last '/'.
FileKind FileKindOf(const QString& name);

// The extension the kind was taken from, lowercased with its dot (".heic"); empty when unknown.
QString KnownExtensionOf(const QString& name);

// Pictures shown in the viewer and the slide show, and whose thumbnail is the picture.
inline bool IsStillPictureKind(FileKind k) {
  return k == FileKind::kBmp || k == FileKind::kJpeg || k == FileKind::kHeif || k == FileKind::kPng ||
         k == FileKind::kRaw;
}
// Clips: their thumbnail is a picture of the clip.
inline bool IsClipKind(FileKind k) { return k == FileKind::kAvi || k == FileKind::kAsf || k == FileKind::kClip; }
// A still picture of a kind beyond ".bmp" and ".jpg" (".jpeg", ".HEIC", ".png", ".CR3", ...): those two
// keep their own tests of old, this one covers the rest.
bool IsTodaysPictureName(const QString& name);

// The files whose grid cell shows a picture made from the file.
inline bool HasPictureThumbnail(FileKind k) { return IsStillPictureKind(k) || IsClipKind(k); }

}  // namespace tarsel
