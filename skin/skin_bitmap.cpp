#include "skin/skin_bitmap.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <cmath>

#include "skin/profile.h"

namespace tarsel {
namespace {
PictureLoader& Loader() {
  static PictureLoader loader;
  return loader;
}

// Ratios this close to a whole number are that number (a screen at 200 % is 2, not 1.9999999).
bool IsRatio(qreal dpr, qreal want) { return std::abs(dpr - want) < 1e-3; }
}  // namespace

void SetPictureLoader(PictureLoader loader) { Loader() = std::move(loader); }

QImage LoadPictureFromPath(const QString& path) {
  QImage image;
  if (path.isEmpty() || !Loader()) return image;
  if (!Loader()(image, path)) return QImage();
  return image;
}

QImage LoadSkinBitmap(const QString& profileValue) { return LoadPictureFromPath(SkinFilePath(profileValue)); }

QString DoubleResolutionPath(const QString& path) {
  if (path.isEmpty()) return QString();
  const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // A name that starts with its only dot (".hidden") has no extension either.
  if (dot <= slash + 1) return path + QStringLiteral("@2x");
  return path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
}

qreal DevicePixelRatioOf(const QPainter& painter) {
  // The device transform holds the screen's scale as well as the painter's own; a widget painted
  // into a picture of another ratio (QWidget::render, grab) gets that picture's.
  const QTransform t = painter.deviceTransform();
  const qreal scale = std::sqrt(t.m11() * t.m11() + t.m12() * t.m12());
  return scale > 0 ? scale : 1.0;
}

SkinPicture::SkinPicture(QImage image, QString doubledPath) {
  if (image.isNull()) return;
  auto data = std::make_shared<Data>();
  data->image = std::move(image);
  data->doubledPath = std::move(doubledPath);
  data->doubledRead = data->doubledPath.isEmpty();
  d = std::move(data);
}

SkinPicture SkinPicture::FromImages(QImage image, QImage doubled) {
  SkinPicture picture(std::move(image));
  if (picture.isNull()) return picture;
  auto data = std::make_shared<Data>(*picture.d);
  if (doubled.size() == data->image.size() * 2) {
    doubled.setDevicePixelRatio(2);
    data->doubled = std::move(doubled);
  }
  data->doubledRead = true;
  picture.d = std::move(data);
  return picture;
}

QImage SkinPicture::doubled() const {
  if (!d) return QImage();
  if (!d->doubledRead) {
    d->doubledRead = true;
    // Most skins have no variants: look for the file before asking a decoder about it.
    if (QFileInfo(d->doubledPath).isFile()) {
      QImage doubled = LoadPictureFromPath(d->doubledPath);
      if (!doubled.isNull() && doubled.size() == d->image.size() * 2) {
        doubled.setDevicePixelRatio(2);
        d->doubled = std::move(doubled);
      }
    }
  }
  return d->doubled;
}

void SkinPicture::Draw(QPainter& painter, const QPoint& at, const QRect& source) const {
  if (isNull()) return;
  const QRect part = source.intersected(QRect(QPoint(0, 0), size()));
  if (part.isEmpty()) return;
  const QRect target(at, part.size());
  const qreal dpr = DevicePixelRatioOf(painter);
  if (dpr <= 1.0 + 1e-3) {
    painter.drawImage(at, d->image, part);
    return;
  }
  const QImage hi = doubled();
  painter.save();
  if (!hi.isNull()) {
    // At exactly 2 every pixel of the variant is one device pixel; other ratios resample it.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !IsRatio(dpr, 2));
    const QRect hiPart(part.topLeft() * 2, part.size() * 2);
    painter.drawImage(QRectF(target), hi, QRectF(hiPart));
  } else {
    // A skin without variants still fills the same place, only less sharp.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(target), d->image, QRectF(part));
  }
  painter.restore();
}

SkinPicture LoadSkinPicture(const QString& profileValue) {
  const QString path = SkinFilePath(profileValue);
  QImage image = LoadPictureFromPath(path);
  if (image.isNull()) return SkinPicture();
  return SkinPicture(std::move(image), DoubleResolutionPath(path));
}

}  // namespace tarsel
