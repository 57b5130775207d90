#pragma once
// Skin bitmaps are decoded by the imaging subsystem, which sits above this one; it installs its
// loader here at start-up so skin controls can load their pictures without depending on it.

#include <QImage>
#include <QString>
#include <functional>

namespace tarsel {

// Decodes the picture file at `path` into `out`; false leaves `out` unchanged.
using PictureLoader = std::function<bool(QImage& out, const QString& path)>;

void SetPictureLoader(PictureLoader loader);

// Loads the file named by a profile value through the path rule. A null image when the value is
// empty, no loader is installed, or the file does not decode.
QImage LoadSkinBitmap(const QString& profileValue);

// Loads a file by its full path through the installed loader; null image on failure.
QImage LoadPictureFromPath(const QString& path);

}  // namespace tarsel
