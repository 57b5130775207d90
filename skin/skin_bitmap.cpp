#include "skin/skin_bitmap.h"

#include "skin/profile.h"

namespace tarsel {
namespace {
PictureLoader& Loader() {
  static PictureLoader loader;
  return loader;
}
}  // namespace

void SetPictureLoader(PictureLoader loader) { Loader() = std::move(loader); }

QImage LoadPictureFromPath(const QString& path) {
  QImage image;
  if (path.isEmpty() || !Loader()) return image;
  if (!Loader()(image, path)) return QImage();
  return image;
}

QImage LoadSkinBitmap(const QString& profileValue) { return LoadPictureFromPath(SkinFilePath(profileValue)); }

}  // namespace tarsel
