#pragma once
// Tests that only need skin bitmaps decoded, not the program's own codecs, install Qt's reader.

#include <QImage>

#include "skin/skin_bitmap.h"

namespace tarsel::test {

inline void InstallQtPictureLoader() {
  SetPictureLoader([](QImage& out, const QString& path) {
    QImage img(path);
    if (img.isNull()) return false;
    out = img;
    return true;
  });
}

}  // namespace tarsel::test
