#pragma once
// The shipped skin as the build leaves it beside the test executables, and a picture loader that
// reads its files the way the program does (through the imaging library's loaders when it is built).

#include <QImage>
#include <QImageReader>
#include <QString>

#ifdef TARSEL_SKINGEN_HAVE_IMAGING
#include "imaging/install.h"
#endif

namespace tarsel::skingen {

inline const QString kFolder = QStringLiteral(TARSEL_PROGRAM_FOLDER);
inline const QString kProfile = kFolder + QStringLiteral("Tarsel.INI");

// The picture at `path`, decoded as the program decodes skin files; null when it does not load.
inline QImage Load(const QString& path) {
#ifdef TARSEL_SKINGEN_HAVE_IMAGING
  InstallPictureLoaders();
  return LoadPictureFromPath(path);
#else
  return QImageReader(path).read();
#endif
}

}  // namespace tarsel::skingen
