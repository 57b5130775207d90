#include "skin/skin_bitmap.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/native_file.h"
#include "platform/paths.h"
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

namespace {

// What tells one version of a file from the next.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const QString& path) {
  struct stat st {};
  if (::stat(EncodeFileName(path).constData(), &st) != 0) return FileStamp{};
  return {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

QImage Decode(const QString& path) {
  QImage image;
  if (path.isEmpty() || !Loader()) return image;
  if (!Loader()(image, path)) return QImage();
  return image;
}

// Pictures decoded ahead of their first use, each handed out once.
class Prefetch {
 public:
  static Prefetch& Instance() {
    static Prefetch prefetch;
    return prefetch;
  }

  void Start(const QStringList& paths, int threads) {
    Stop();
    std::lock_guard lock(mutex_);
    for (const QString& p : paths)
      if (!entries_.contains(p)) {
        entries_.insert(p, Entry{});
        queue_.push_back(p);
      }
    for (int i = 0; i < std::max(1, threads) && !queue_.empty(); ++i) threads_.emplace_back([this] { Work(); });
  }

  // The prefetched picture of `path`; false when there is none to take.
  bool Take(const QString& path, QImage& image) {
    std::unique_lock lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return false;
    if (it->state == State::kQueued) {
      // Nobody has started it: the caller decodes it itself, now.
      entries_.erase(it);
      return false;
    }
    ready_.wait(lock, [&] { return entries_.value(path).state == State::kDone; });
    const Entry entry = entries_.take(path);
    lock.unlock();
    if (!(StampOf(path) == entry.stamp)) return false;  // changed since it was read
    image = entry.image;
    return true;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      queue_.clear();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

  ~Prefetch() { Stop(); }

 private:
  enum class State { kQueued, kDecoding, kDone };
  struct Entry {
    State state = State::kQueued;
    FileStamp stamp;
    QImage image;
  };

  void Work() {
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
      const QString path = queue_.front();
      queue_.pop_front();
      auto it = entries_.find(path);
      if (it == entries_.end() || it->state != State::kQueued) continue;  // taken by the caller
      it->state = State::kDecoding;
      lock.unlock();
      // The stamp before the read: a file that changes while it is read no longer matches.
      const FileStamp stamp = StampOf(path);
      QImage image = Decode(path);
      lock.lock();
      it = entries_.find(path);
      if (it != entries_.end()) {
        it->stamp = stamp;
        it->image = std::move(image);
        it->state = State::kDone;
      }
      ready_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  QHash<QString, Entry> entries_;
  std::deque<QString> queue_;
  std::vector<std::thread> threads_;
};

}  // namespace

void SetPictureLoader(PictureLoader loader) { Loader() = std::move(loader); }

QImage LoadPictureFromPath(const QString& path) {
  QImage image;
  if (Prefetch::Instance().Take(path, image)) return image;
  return Decode(path);
}

void PrefetchPictures(const QStringList& paths, int threads) { Prefetch::Instance().Start(paths, threads); }

void DropPrefetchedPictures() { Prefetch::Instance().Stop(); }

QStringList ProfileBitmapPaths(const QStringList& skipPrefixes) {
  QStringList paths;
  for (const ProfileSectionKeys& section : ListProfileSections(ProfileFilePath())) {
    if (IsCameraSettingsSection(section.section)) continue;
    bool skipped = false;
    for (const QString& prefix : skipPrefixes) skipped = skipped || section.section.startsWith(prefix, Qt::CaseInsensitive);
    if (skipped) continue;
    for (const QString& key : section.keys) {
      const QString value = GetProfileString(section.section, key);
      if (!value.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive) &&
          !value.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive))
        continue;
      const QString path = SkinFilePath(value);
      if (!paths.contains(path)) paths << path;
    }
  }
  return paths;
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
