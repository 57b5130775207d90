#include "imaging/thumbnail_maker.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "imaging/bmp_head.h"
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

// An embedded thumbnail larger than this is no thumbnail.
constexpr int kMaxEmbeddedSide = 2048;
// What a BMP file's headers are looked for in.
constexpr size_t kBmpHead = 4096;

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

// Opens a regular file for reading; nothing is read yet. A pipe or device under the name is never
// opened for reading: the name is looked at first, and the descriptor is opened without blocking
// and looked at again, in case the name was replaced in between.
UniqueFd OpenRegular(const QString& path, FileIdentity& id) {
  FileIdentity named;
  if (!StatRegular(path, named)) return UniqueFd();
  UniqueFd fd(::open(EncodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return UniqueFd();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  id = IdentityOf(st);
  return fd;
}

// Up to `count` bytes from `offset`; fewer when the file ends first.
QByteArray ReadAt(int fd, int64_t offset, int64_t count) {
  QByteArray bytes(qsizetype(std::max<int64_t>(count, 0)), Qt::Uninitialized);
  qsizetype got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size_t(bytes.size() - got), off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  bytes.truncate(got);
  return bytes;
}

// A BMP picture: its headers first, then only as much of the file as they say the picture takes.
bool LoadBmp(int fd, int64_t fileSize, COXDIB& dib) {
  const QByteArray head = ReadAt(fd, 0, int64_t(kBmpHead));
  const int64_t needed = BmpFileBytesNeeded(reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size()));
  if (needed <= 0) return false;
  const QByteArray bytes = needed <= head.size() ? head.left(qsizetype(needed))
                                                 : ReadAt(fd, 0, std::min(needed, fileSize));
  return dib.LoadBmpData(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

ThumbOutcome Outcome(ThumbStatus status) {
  ThumbOutcome out;
  out.status = status;
  return out;
}

// The picture of the JPEG file open on `fd`, upright, ready to be reduced to `target` (a size as
// shown): the embedded thumbnail from the head when it fits, otherwise the picture decoded at the
// smallest DCT scale that covers the box, reading the rest of the file only then.
ThumbStatus JpegSource(int fd, const JpegHead& head, const QSize& box, const QSize& target,
                       std::chrono::steady_clock::time_point deadline, COXDIB& dib) {
  const EmbeddedThumbnail embedded = ReadEmbeddedThumbnailFromExif(
      reinterpret_cast<const uint8_t*>(head.exif.constData()), size_t(head.exif.size()));
  if (embedded.present) {
    const auto* tdata = reinterpret_cast<const uint8_t*>(embedded.jpeg.constData());
    const QSize tsize = JpegDeclaredSize(tdata, size_t(embedded.jpeg.size()));
    // The thumbnail is stored as the picture is: it is judged against the target turned back, and
    // turned with the picture's tag once decoded.
    if (tsize.width() <= kMaxEmbeddedSide && tsize.height() <= kMaxEmbeddedSide &&
        EmbeddedThumbnailFits(head.stored, head.orientation, tsize, embedded.thumbOrientation,
                              OrientedSize(target, head.orientation)) &&
        DecodeJpegDataAsStored(tdata, size_t(embedded.jpeg.size()), dib) && dib.GetSize() == tsize &&
        OrientDib(dib, head.orientation))
      return ThumbStatus::kMade;
  }
  bool overBudget = false;
  if (DecodeJpegDescriptorScaled(fd, box, dib, deadline, &overBudget)) return ThumbStatus::kMade;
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
    const UniqueFd fd = OpenRegular(sourcePath, id);
    if (!fd) return Outcome(ThumbStatus::kFailed);
    if (kind == FileKind::kJpeg) {
      // The thumbnail's size follows the picture's own size as shown (upright), whatever is decoded
      // to make it.
      JpegHead head;
      if (!ReadJpegHead(fd.get(), head)) return Outcome(ThumbStatus::kFailed);
      original = OrientedSize(head.stored, head.orientation);
      const QSize target = ThumbnailTargetSize(original.width(), original.height(), box.width(), box.height(), keepAspect);
      if (target.isEmpty()) return Outcome(ThumbStatus::kFailed);
      const ThumbStatus status = JpegSource(fd.get(), head, box, target, deadline, *dib);
      if (status != ThumbStatus::kMade) return Outcome(status);
    } else {
      if (!LoadBmp(fd.get(), int64_t(id.size), *dib)) return Outcome(ThumbStatus::kFailed);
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
