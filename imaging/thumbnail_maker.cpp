#include "imaging/thumbnail_maker.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/exif_thumbnail.h"
#include "imaging/file_kinds.h"
#include "imaging/jpeg_decode.h"
#include "imaging/loaders.h"
#include "imaging/orientation.h"
#include "imaging/thumb_cache.h"
#include "imaging/thumbnail_size.h"
#include "platform/native_file.h"

namespace tarsel {
namespace {

// Camera pictures are a few megabytes; a file beyond this is not read for a thumbnail.
constexpr qint64 kMaxPictureBytes = qint64(512) << 20;
// An embedded thumbnail larger than this is no thumbnail.
constexpr int kMaxEmbeddedSide = 2048;

// What tells one version of a file from another.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool StatRegular(const QString& path, FileIdentity& id) {
  struct stat st {};
  if (::stat(EncodeFileName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id = IdentityOf(st);
  return true;
}

// Reads a whole regular file. A pipe or device under the name is never opened for reading: the
// name is looked at first, and the descriptor is opened without blocking and looked at again, in
// case the name was replaced in between.
bool ReadRegular(const QString& path, QByteArray& bytes, FileIdentity& id) {
  FileIdentity named;
  if (!StatRegular(path, named)) return false;
  const int fd = ::open(EncodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxPictureBytes;
  if (ok) {
    id = IdentityOf(st);
    bytes.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    ok = got == bytes.size();
  }
  ::close(fd);
  return ok;
}

ThumbOutcome Outcome(ThumbStatus status) {
  ThumbOutcome out;
  out.status = status;
  return out;
}

// The picture of a JPEG file held in memory, upright, ready to be reduced to `target` (a size as
// shown): the embedded thumbnail when it fits, otherwise the picture decoded at the smallest DCT scale
// that covers the box. `declared` is the picture's stored size.
ThumbStatus JpegSource(const QByteArray& bytes, const QSize& box, const QSize& declared, int orientation,
                       const QSize& target, std::chrono::steady_clock::time_point deadline, COXDIB& dib) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  const size_t size = size_t(bytes.size());
  const EmbeddedThumbnail embedded = ReadEmbeddedThumbnail(data, size);
  if (embedded.present) {
    const auto* tdata = reinterpret_cast<const uint8_t*>(embedded.jpeg.constData());
    const QSize tsize = JpegDeclaredSize(tdata, size_t(embedded.jpeg.size()));
    // The thumbnail is stored as the picture is: it is judged against the target turned back, and
    // turned with the picture's tag once decoded.
    if (tsize.width() <= kMaxEmbeddedSide && tsize.height() <= kMaxEmbeddedSide &&
        EmbeddedThumbnailFits(declared, orientation, tsize, embedded.thumbOrientation,
                              OrientedSize(target, orientation)) &&
        DecodeJpegDataAsStored(tdata, size_t(embedded.jpeg.size()), dib) && dib.GetSize() == tsize &&
        OrientDib(dib, orientation))
      return ThumbStatus::kMade;
  }
  bool overBudget = false;
  if (DecodeJpegDataScaled(data, size, box, dib, deadline, &overBudget)) return ThumbStatus::kMade;
  return overBudget ? ThumbStatus::kOverBudget : ThumbStatus::kFailed;
}

}  // namespace

ThumbOutcome MakeThumbnailOutcome(const QString& sourcePath, int boxWidth, int boxHeight, bool keepAspect,
                                  std::chrono::steady_clock::duration budget, qreal pixelRatio) {
  if (!IsPlainFile(sourcePath)) return Outcome(ThumbStatus::kFailed);
  // Everything below is in device pixels: the size arithmetic runs on the box as the screen has it.
  const qreal ratio = ThumbnailPixelRatio(pixelRatio);
  const QSize box = ThumbnailPixelBox(boxWidth, boxHeight, ratio);
  auto dib = std::make_unique<COXDIB>();
  double cachedSeconds = -1.0;
  if (LookupThumbnail(sourcePath, box.width(), box.height(), *dib, ratio, &cachedSeconds)) {
    ThumbOutcome out = Outcome(ThumbStatus::kMade);
    out.image = std::move(dib);
    out.clipSeconds = cachedSeconds;
    return out;
  }
  const auto deadline = std::chrono::steady_clock::now() + budget;
  const FileKind kind = FileKindOf(sourcePath);
  FileIdentity id;
  QSize original;
  double clipSeconds = -1.0;
  if (kind == FileKind::kJpeg || kind == FileKind::kBmp) {
    QByteArray bytes;
    if (!ReadRegular(sourcePath, bytes, id)) return Outcome(ThumbStatus::kFailed);
    if (kind == FileKind::kJpeg) {
      // The thumbnail's size follows the picture's own size as shown (upright), whatever is decoded
      // to make it.
      const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
      const QSize stored = JpegDeclaredSize(data, size_t(bytes.size()));
      if (stored.isEmpty()) return Outcome(ThumbStatus::kFailed);
      const int orientation = JpegExifOrientation(data, size_t(bytes.size()));
      original = OrientedSize(stored, orientation);
      const QSize target = ThumbnailTargetSize(original.width(), original.height(), box.width(), box.height(), keepAspect);
      if (target.isEmpty()) return Outcome(ThumbStatus::kFailed);
      const ThumbStatus status = JpegSource(bytes, box, stored, orientation, target, deadline, *dib);
      if (status != ThumbStatus::kMade) return Outcome(status);
    } else {
      if (!dib->LoadBmpData(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())))
        return Outcome(ThumbStatus::kFailed);
      original = dib->GetSize();
    }
  } else {
    // The other kinds read only what they need of the file: a raw file's preview, a HEIF file's
    // thumbnail item, a clip's first key frame.
    if (!StatRegular(sourcePath, id)) return Outcome(ThumbStatus::kFailed);
    const DecodeStatus status = LoadPictureWithStatus(sourcePath, box, *dib, deadline, &clipSeconds, &original);
    if (status == DecodeStatus::kOverBudget) return Outcome(ThumbStatus::kOverBudget);
    if (status != DecodeStatus::kOk) return Outcome(ThumbStatus::kFailed);
  }
  const QSize target = ThumbnailTargetSize(original.width(), original.height(), box.width(), box.height(), keepAspect);
  if (target.isEmpty()) return Outcome(ThumbStatus::kFailed);
  const bool reduced = dib->GetBitCount() == 24 ? dib->ReduceTo(target.width(), target.height())
                                                : dib->ResizeTo(target.width(), target.height());
  if (!reduced) return Outcome(ThumbStatus::kFailed);

  // The file must still be the one that was read: otherwise this picture belongs to no file.
  FileIdentity now;
  if (!StatRegular(sourcePath, now) || !(now == id)) return Outcome(ThumbStatus::kChanged);
  StoreThumbnail(sourcePath, *dib, ratio, clipSeconds);
  // The cache file is stamped with the source's time as it is when stored; should the source have
  // changed meanwhile, that stamp would vouch for a picture of another file.
  if (!StatRegular(sourcePath, now) || !(now == id)) {
    QFile::remove(ThumbCacheFilePath(sourcePath, ratio));
    return Outcome(ThumbStatus::kChanged);
  }
  ThumbOutcome out = Outcome(ThumbStatus::kMade);
  out.image = std::move(dib);
  out.clipSeconds = clipSeconds;
  return out;
}

std::unique_ptr<COXDIB> MakeThumbnail(const QString& sourcePath, int boxWidth, int boxHeight, bool keepAspect,
                                      qreal pixelRatio) {
  return MakeThumbnailOutcome(sourcePath, boxWidth, boxHeight, keepAspect, kThumbnailDecodeBudget, pixelRatio).image;
}

}  // namespace tarsel
