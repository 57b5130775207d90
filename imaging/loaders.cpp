#include "imaging/loaders.h"

#include <QFile>
#include <memory>

#include "imaging/coxdib.h"
#include "imaging/jpeg_decode.h"
#include "platform/native_file.h"

#ifdef TARSEL_HAVE_FRAMEPICK
#include "framepick/framepick.h"
#endif

namespace tarsel {

QString GetFileExtension(const QString& name) {
  if (name.size() < 4 || name.at(name.size() - 4) != QLatin1Char('.')) return QString();
  return name.right(4).toLower();
}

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
  dib.Empty();
  return false;
}

bool LoadPictureForThumbnail(const QString& path, const QSize& box, COXDIB& dib) {
  if (GetFileExtension(path) == QLatin1String(".jpg")) return DecodeJpegFileScaled(path, box, dib);
  return LoadPictureFile(path, dib);
}

bool LoadPictureBitmap(QImage& bitmap, const QString& path) {
  COXDIB dib;
  if (!LoadPictureFile(path, dib)) return false;
  QImage image = dib.CreateDeviceBitmap();
  if (image.isNull()) return false;
  bitmap = image;
  return true;
}

bool LoadAsfKeyFrame(const QString& path, COXDIB& dib) {
  dib.Empty();
#ifdef TARSEL_HAVE_FRAMEPICK
  struct DibFreer {
    void operator()(FramepickDibObject* d) const { Framepick_FreeDib(d); }
  };
  // The stream records are filled by the library and not read here.
  VideoStreamInfo video{};
  AudioStreamInfo audio{};
  std::unique_ptr<FramepickDibObject, DibFreer> picture(
      Framepick_GetVideoKeyFrame(QFile::encodeName(path).constData(), &video, &audio, nullptr, 30, 10));
  if (!picture) return false;
  size_t bytes = 0;
  const unsigned char* bits = Framepick_DibBits(picture.get(), &bytes);
  return bits && dib.LoadPackedDib(bits, bytes);
#else
  (void)path;
  return false;
#endif
}

}  // namespace tarsel
