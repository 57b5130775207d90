#pragma once
// Skin bitmaps are decoded by the imaging subsystem, which sits above this one; it installs its
// loader here at start-up so skin controls can load their pictures without depending on it.
//
// A skin may ship each bitmap twice: at its size in the profile's pixels, and at twice that size in
// a file of the same name with "@2x" before the extension (skin\Close.bmp and skin\Close@2x.bmp).
// Sizes, positions, masks and window regions always come from the first; the second is only what is
// drawn on a screen of more than one device pixel per pixel.

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QPainter;

namespace tarsel {

// Decodes the picture file at `path` into `out`; false leaves `out` unchanged.
using PictureLoader = std::function<bool(QImage& out, const QString& path)>;

void SetPictureLoader(PictureLoader loader);

// Loads the file named by a profile value through the path rule. A null image when the value is
// empty, no loader is installed, or the file does not decode.
QImage LoadSkinBitmap(const QString& profileValue);

// Loads a file by its full path through the installed loader; null image on failure.
QImage LoadPictureFromPath(const QString& path);

// Start-up: decodes the files at `paths` on up to `threads` threads of their own, in the order given,
// so that the window's first paint does not wait for its bitmaps one after another. The first
// LoadPictureFromPath of each path takes its picture (once, and only while the file is as it was
// when it was read); a path asked for before a thread took it up is decoded by the caller at once.
void PrefetchPictures(const QStringList& paths, int threads);
// Forgets the prefetched pictures nobody asked for, after the threads have finished.
void DropPrefetchedPictures();
// The files the profile's bitmap values name (values ending in .bmp or .jpg), in file order, each
// once, leaving out the sections whose names begin with one of `skipPrefixes` (case ignored).
QStringList ProfileBitmapPaths(const QStringList& skipPrefixes = {});

// The name of the double-resolution variant of a bitmap file: "@2x" before the file name's last
// extension ("skin/Close.bmp" -> "skin/Close@2x.bmp"), or at its end when it has none. Dots in
// folder names are not extensions.
QString DoubleResolutionPath(const QString& path);

// How many device pixels a painter puts in one of its logical pixels (2 on a screen at 200 %).
qreal DevicePixelRatioOf(const QPainter& painter);

// A skin bitmap and, when the skin ships one, its double-resolution variant. Copies share both
// pictures. Everything is measured in logical pixels: those of the 1x bitmap.
class SkinPicture {
 public:
  SkinPicture() = default;
  // `doubledPath` names the file of the variant, read the first time something is drawn at a pixel
  // ratio above 1 (empty: there is none).
  explicit SkinPicture(QImage image, QString doubledPath = QString());
  // A picture whose variant is already in memory (it must be twice `image`'s size to be used).
  static SkinPicture FromImages(QImage image, QImage doubled);

  bool isNull() const { return !d || d->image.isNull(); }
  QSize size() const { return d ? d->image.size() : QSize(); }
  int width() const { return size().width(); }
  int height() const { return size().height(); }
  // The 1x bitmap: sizes, masks and regions are made from it.
  QImage image() const { return d ? d->image : QImage(); }
  // The double-resolution bitmap (device pixel ratio 2), read on first use; null when the skin has
  // none, it does not decode, or it is not exactly twice the size of the 1x bitmap (a variant of
  // another size would draw the control at the wrong size or place).
  QImage doubled() const;

  // Draws the part `source` (logical pixels of the picture) with its top-left corner at `at`, at
  // the painter's device pixels: the variant where the ratio is above 1 and the skin has one, else
  // the 1x bitmap scaled smoothly; unscaled at ratio 1.
  void Draw(QPainter& painter, const QPoint& at, const QRect& source) const;
  void Draw(QPainter& painter, const QPoint& at) const { Draw(painter, at, QRect(QPoint(0, 0), size())); }

 private:
  struct Data {
    QImage image;
    QString doubledPath;
    mutable bool doubledRead = false;
    mutable QImage doubled;
  };
  std::shared_ptr<const Data> d;
};

// LoadSkinBitmap with the bitmap's double-resolution variant beside it (read when first drawn at a
// ratio above 1). Null when the 1x bitmap does not load: a variant alone is no bitmap.
SkinPicture LoadSkinPicture(const QString& profileValue);

}  // namespace tarsel
