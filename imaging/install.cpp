/*
 * Routes the skin's bitmap loading to LoadPictureBitmap through a small forwarding lambda.
 */
#include "imaging/install.h"

#include "imaging/loaders.h"
#include "skin/skin_bitmap.h"

namespace tarsel {

void InstallPictureLoaders() {
  SetPictureLoader([](QImage& out, const QString& path) { return LoadPictureBitmap(out, path); });
}

}  // namespace tarsel
