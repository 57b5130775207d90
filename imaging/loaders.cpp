/*
 * Turns a file path into a picture in a COXDIB by choosing a decoder for it. LoadPictureFile and
 * LoadPictureForThumbnail first try the four-character extension and call a loader directly for
 * the ones they know. What remains goes to LoadPictureWithStatus, where LoadKind picks the reader
 * by FileKindOf and reports a DecodeStatus instead of a bool. LoadPictureBitmap builds a QImage on
 * top of LoadPictureFile, and LoadAsfKeyFrame serves the clips that go through the frame-grab
 * library.
 */
#include "imaging/loaders.h"

#include <QFile>
#include <memory>

#include "imaging/byte_source.h"
#include "imaging/coxdib.h"
#include "imaging/file_kinds.h"
#include "imaging/heif_decode.h"
#include "imaging/jpeg_decode.h"
#include "imaging/png_decode.h"
#include "imaging/raw_preview.h"
#include "platform/native_file.h"

#ifdef TARSEL_HAVE_FRAMEPICK
#include "framepick/framepick.h"
#endif

namespace tarsel {

QString GetFileExtension(const QString& name) {
  // The dot must be exactly fourth from the end: "a.jpg" has it at index 1 and gives ".jpg", while
  // "a.jpeg" has 'j' at index 2 and gives an empty string.
  if (name.size() < 4 || name.at(name.size() - 4) != QLatin1Char('.')) return QString();
  return name.right(4).toLower();
}

namespace {
DecodeStatus LoadKind(const QString& path, const QSize& box, COXDIB& dib, std::chrono::steady_clock::time_point deadline,
                      double* clipSeconds, QSize* pictureSize);
}  // namespace

bool LoadPictureFile(const QString& path, COXDIB& dib) {
  const QString ext = GetFileExtension(path);
  // Clips are opened by the media libraries by name: make sure first that the name is a regular
  // file, so a pipe or a device named like a clip is never opened (and cannot block).
  if ((ext == QLatin1String(".avi") || ext == QLatin1String(".asf")) && !OpenRegularFile(path)) {
    dib.Empty();
    return false;
  }
  if (ext == QLatin1String(".bmp")) return dib.LoadBmpFile(path);
  if (ext == QLatin1String(".avi")) return LoadVideoFirstFrame(path, dib);
  if (ext == QLatin1String(".asf")) return LoadAsfKeyFrame(path, dib);
  if (ext == QLatin1String(".jpg")) return DecodeJpegFile(path, dib);
  // The kinds of today, each by its own reader, whole.
  if (FileKindOf(path) != FileKind::kUnknown) return LoadPictureWithStatus(path, QSize(), dib) == DecodeStatus::kOk;
  // The caller's object may still hold an earlier picture, so it is cleared here too.
  dib.Empty();
  return false;
}

DecodeStatus LoadPictureWithStatus(const QString& path, const QSize& box, COXDIB& dib,
                                   std::chrono::steady_clock::time_point deadline, double* clipSeconds,
                                   QSize* pictureSize) {
  const DecodeStatus status = LoadKind(path, box, dib, deadline, clipSeconds, pictureSize);
  // LoadKind resets the size first, so it is still empty here when the reader did not report one;
  // the decoded size then stands in.
  if (pictureSize && status == DecodeStatus::kOk && pictureSize->isEmpty()) *pictureSize = dib.GetSize();
  return status;
}

namespace {
DecodeStatus LoadKind(const QString& path, const QSize& box, COXDIB& dib, std::chrono::steady_clock::time_point deadline,
                      double* clipSeconds, QSize* pictureSize) {
  // All outputs are reset before the first early return, so an unsupported or unreadable file
  // leaves no stale values.
  dib.Empty();
  if (clipSeconds) *clipSeconds = -1.0;
  if (pictureSize) *pictureSize = QSize();
  const FileKind kind = FileKindOf(path);
  if (!HasPictureThumbnail(kind)) return DecodeStatus::kUnsupported;
  FileSource source;
  // Failing here means kUnreadable; a loader that fails later by path counts as kDamaged.
  if (!source.Open(path)) return DecodeStatus::kUnreadable;
  bool ok = false;
  switch (kind) {
    // These three readers share the opened source and return their own status, bypassing the bool
    // mapping below.
    case FileKind::kHeif: return DecodeHeif(source, box, dib, pictureSize);
    case FileKind::kPng: return DecodePng(source, dib, deadline);
    case FileKind::kRaw: return DecodeRawPreview(source, box, dib, deadline, pictureSize);
    case FileKind::kJpeg:
      ok = DecodeJpegFileScaled(path, box, dib);
      break;
    case FileKind::kBmp:
      ok = dib.LoadBmpFile(path);
      break;
    case FileKind::kAvi:
      ok = LoadVideoFirstFrame(path, dib, clipSeconds);
      break;
    case FileKind::kAsf:
    case FileKind::kClip:
      ok = LoadAsfKeyFrame(path, dib, clipSeconds);
      break;
    default:
      break;
  }
  // The bool loaders give no reason for a failure, so each false becomes kDamaged.
  if (!ok) dib.Empty();
  return ok ? DecodeStatus::kOk : DecodeStatus::kDamaged;
}
}  // namespace

bool LoadPictureForThumbnail(const QString& path, const QSize& box, COXDIB& dib) {
  const QString ext = GetFileExtension(path);
  if (ext == QLatin1String(".jpg")) return DecodeJpegFileScaled(path, box, dib);
  // These loaders take no box, so the picture comes back unreduced.
  if (ext == QLatin1String(".bmp") || ext == QLatin1String(".avi") || ext == QLatin1String(".asf"))
    return LoadPictureFile(path, dib);
  return LoadPictureWithStatus(path, box, dib) == DecodeStatus::kOk;
}

bool LoadPictureBitmap(QImage& bitmap, const QString& path) {
  COXDIB dib;
  if (!LoadPictureFile(path, dib)) return false;
  // Held in a local so that `bitmap` is assigned only once both steps have succeeded.
  QImage image = dib.CreateDeviceBitmap();
  if (image.isNull()) return false;
  bitmap = image;
  return true;
}

bool LoadAsfKeyFrame(const QString& path, COXDIB& dib, double* seconds) {
  dib.Empty();
  if (seconds) *seconds = -1.0;
#ifdef TARSEL_HAVE_FRAMEPICK
  // Returns the picture to the library that made it, on every way out of the function.
  struct DibFreer {
    void operator()(FramepickDibObject* d) const { Framepick_FreeDib(d); }
  };
  // The stream records are filled by the library and not read here.
  VideoStreamInfo video{};
  AudioStreamInfo audio{};
  std::unique_ptr<FramepickDibObject, DibFreer> picture(
      Framepick_GetVideoKeyFrame(QFile::encodeName(path).constData(), &video, &audio, nullptr, 30, 10));
  if (!picture) {
    // The key-frame search gives up on a clip whose sound has no WAVE format tag (the frame grab's
    // rule); the clip's first picture still stands for it.
    video = VideoStreamInfo{};
    // The record was cleared above, so the length read below comes from this call and not from the
    // failed search.
    picture.reset(Framepick_GetVideoFrame(QFile::encodeName(path).constData(), 0, &video, nullptr));
  }
  if (!picture) return false;
  // Without a valid, non-negative length, `seconds` keeps the -1 set at the top.
  if (seconds && video.valid && video.lengthSeconds >= 0) *seconds = video.lengthSeconds;
  size_t bytes = 0;
  const unsigned char* bits = Framepick_DibBits(picture.get(), &bytes);
  // `picture` still owns the DIB while it is being loaded, and is freed only on return.
  return bits && dib.LoadPackedDib(bits, bytes);
#else
  (void)path;
  (void)seconds;
  // Built without the frame-grab library, every such clip fails, with `dib` already emptied above.
  return false;
#endif
}

}  // namespace tarsel
