#include "imaging/device_thumbnail.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <cstring>
#include <map>

#include "imaging/byte_source.h"
#include "imaging/coxdib.h"
#include "imaging/exif_thumbnail.h"
#include "imaging/file_kinds.h"
#include "imaging/heif_decode.h"
#include "imaging/jpeg_decode.h"
#include "imaging/loaders.h"
#include "imaging/orientation.h"
#include "imaging/png_decode.h"
#include "imaging/raw_preview.h"
#include "imaging/thumb_cache.h"
#include "imaging/thumbnail_grid.h"
#include "imaging/thumbnail_maker.h"
#include "platform/camera_store.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace tarsel {
namespace {

// A device's thumbnail, or the one in a file's head, larger than this is no thumbnail.
constexpr int kMaxSide = 2048;
// The parts of a file asked for at least, so that a reader walking a file's boxes or directories
// a few bytes at a time does not make a request of the device for each.
constexpr qint64 kBlock = 64 << 10;

ThumbOutcome Outcome(ThumbStatus status, std::unique_ptr<COXDIB> image = {}, double clipSeconds = -1.0) {
  ThumbOutcome out;
  out.status = status;
  out.image = std::move(image);
  out.clipSeconds = clipSeconds;
  return out;
}

bool SaneJpeg(const QByteArray& jpeg) {
  const QSize s = JpegDeclaredSize(reinterpret_cast<const uint8_t*>(jpeg.constData()), size_t(jpeg.size()));
  return !s.isEmpty() && s.width() <= kMaxSide && s.height() <= kMaxSide;
}

// A device's file as the readers see one: its head at hand, the rest asked of the device in blocks
// where the readers point, never more than `budget` bytes in all.
class DevicePartSource final : public ByteSource {
 public:
  DevicePartSource(const ThumbnailData& data, qint64 budget)
      : head_(data.bytes), size_(data.size >= 0 ? data.size : data.bytes.size()), read_(data.readPart), left_(budget) {}

  uint64_t Size() const override { return uint64_t(std::max<qint64>(size_, 0)); }

  bool ReadAt(uint64_t offset, void* out, size_t n) const override {
    if (offset > Size() || n > Size() - offset) return false;
    auto* to = static_cast<char*>(out);
    if (offset + n <= uint64_t(head_.size())) {
      std::memcpy(to, head_.constData() + offset, n);
      return true;
    }
    const qint64 first = qint64(offset) / kBlock, last = qint64(offset + n - 1) / kBlock;
    if (!Fetch(first, last)) return false;
    for (qint64 b = first; b <= last; ++b) {
      const QByteArray& block = blocks_.at(b);
      const qint64 from = std::max<qint64>(qint64(offset), b * kBlock);
      const qint64 to_ = std::min<qint64>(qint64(offset + n), b * kBlock + block.size());
      if (to_ - from <= 0) return false;
      std::memcpy(to + (from - qint64(offset)), block.constData() + (from - b * kBlock), size_t(to_ - from));
    }
    return true;
  }

 private:
  // Brings the blocks first..last in, each run of missing ones in one request.
  bool Fetch(qint64 first, qint64 last) const {
    for (qint64 b = first; b <= last;) {
      if (blocks_.count(b)) {
        ++b;
        continue;
      }
      qint64 end = b;
      while (end + 1 <= last && !blocks_.count(end + 1)) ++end;
      const qint64 from = b * kBlock;
      const qint64 want = std::min<qint64>((end + 1) * kBlock, size_) - from;
      if (failed_ || !read_ || want <= 0 || want > left_) return failed_ = true, false;
      QByteArray bytes;
      if (!read_(from, want, bytes) || bytes.size() != want) return failed_ = true, false;
      left_ -= want;
      for (qint64 i = b; i <= end; ++i) blocks_[i] = bytes.mid((i - b) * kBlock, kBlock);
      b = end + 1;
    }
    return true;
  }

  QByteArray head_;
  qint64 size_;
  ThumbnailData::PartReader read_;
  mutable qint64 left_;
  mutable bool failed_ = false;
  mutable std::map<qint64, QByteArray> blocks_;
};

// A folder of its own in the clip parts' folder, with the file in it under the device's name, both
// gone with the object.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(const QString& name) {
    const QString folder = ClipPartsFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) return;
    QByteArray own = EncodeFileName(folder) + "/XXXXXX";
    if (!::mkdtemp(own.data())) return;
    folder_ = own;
    path_ = own + "/" + EncodeFileName(LocalFileName(name));
    fd_ = UniqueFd(::open(path_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  }
  ~TemporaryCopy() {
    fd_.Reset();
    if (!path_.isEmpty()) ::unlink(path_.constData());
    if (!folder_.isEmpty()) ::rmdir(folder_.constData());
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  int fd() const { return fd_.get(); }
  QString path() const { return DecodeFileName(path_); }
  bool Close() { return ::close(fd_.Release()) == 0; }

 private:
  QByteArray folder_, path_;
  UniqueFd fd_;
};

bool WriteAt(int fd, const QByteArray& bytes, qint64 offset) {
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// A JPEG picture: the EXIF thumbnail in its head, else the picture itself when it is small enough.
DecodeStatus JpegFromDevice(const ThumbnailData& data, const DevicePartSource& source, qint64 budget, const QSize& box,
                            COXDIB& dib) {
  const auto* head = reinterpret_cast<const uint8_t*>(data.bytes.constData());
  const EmbeddedThumbnail embedded = ReadEmbeddedThumbnail(head, size_t(data.bytes.size()));
  if (embedded.present && SaneJpeg(embedded.jpeg)) {
    // Stored as the picture is: turned as the picture's tag says, unless it has a tag of its own.
    const int orientation = embedded.thumbOrientation ? embedded.thumbOrientation : embedded.orientation;
    if (DecodeJpegDataAsStored(reinterpret_cast<const uint8_t*>(embedded.jpeg.constData()),
                               size_t(embedded.jpeg.size()), dib) &&
        OrientDib(dib, orientation))
      return DecodeStatus::kOk;
    dib.Empty();
  }
  if (qint64(source.Size()) > budget) return DecodeStatus::kTooLarge;
  const auto whole = source.ReadRange(0, source.Size(), uint64_t(budget));
  if (!whole) return DecodeStatus::kUnreadable;
  bool overBudget = false;
  const auto deadline = std::chrono::steady_clock::now() + kThumbnailDecodeBudget;
  if (DecodeJpegDataScaled(reinterpret_cast<const uint8_t*>(whole->constData()), size_t(whole->size()), box, dib,
                           deadline, &overBudget))
    return DecodeStatus::kOk;
  return overBudget ? DecodeStatus::kOverBudget : DecodeStatus::kDamaged;
}

}  // namespace

QString ClipPartsFolder() {
  const QString cache = ThumbCacheFolder();
  return cache.isEmpty() ? QString() : cache + QStringLiteral("/clip-parts");
}

DecodeStatus ClipFromDeviceParts(const ThumbnailData& data, const QString& name, qint64 headBytes, qint64 tailBytes,
                                 const QSize& box, COXDIB& dib, double* clipSeconds, QSize* pictureSize) {
  dib.Empty();
  if (data.kind != ThumbnailData::kDeviceFile || data.size <= 0) return DecodeStatus::kUnreadable;
  // Blocks are read whole: the two ends may each take one more.
  DevicePartSource source(data, headBytes + tailBytes + 2 * kBlock);
  TemporaryCopy copy(name);
  if (copy.fd() < 0 || ::ftruncate(copy.fd(), off_t(data.size)) != 0) return DecodeStatus::kUnreadable;
  // Where the readers look first: the clip's head (its header, and its first frames, which follow),
  // and its tail (where a phone's clip keeps its index). What lies between is left a hole.
  QList<QPair<qint64, qint64>> parts;
  if (data.size <= headBytes + tailBytes)
    parts = {{0, data.size}};
  else
    parts = {{0, headBytes}, {data.size - tailBytes, tailBytes}};
  for (const auto& [offset, length] : parts) {
    const auto bytes = source.ReadRange(uint64_t(offset), uint64_t(length), uint64_t(length));
    if (!bytes || !WriteAt(copy.fd(), *bytes, offset)) return DecodeStatus::kUnreadable;
  }
  if (!copy.Close()) return DecodeStatus::kUnreadable;
  return LoadPictureWithStatus(copy.path(), box, dib, std::chrono::steady_clock::now() + kThumbnailDecodeBudget,
                               clipSeconds, pictureSize);
}

ThumbOutcome MakeSourceThumbnail(const ThumbnailData& data, const SourceEntry& entry, int boxWidth, int boxHeight,
                                 bool keepAspect, qreal pixelRatio) {
  if (data.kind == ThumbnailData::kLocalFile)
    return MakeThumbnailOutcome(data.path, boxWidth, boxHeight, keepAspect, kThumbnailDecodeBudget, pixelRatio);
  const qreal ratio = ThumbnailPixelRatio(pixelRatio);
  const QSize box = ThumbnailPixelBox(boxWidth, boxHeight, ratio);
  const QString cacheName = LocalFileName(entry.name);
  auto dib = std::make_unique<COXDIB>();
  double clipSeconds = -1.0;
  if (LookupStampedThumbnail(cacheName, entry.modified, entry.size, box.width(), box.height(), *dib, ratio,
                             &clipSeconds))
    return Outcome(ThumbStatus::kMade, std::move(dib), clipSeconds);

  QSize original;
  if (data.kind == ThumbnailData::kPicture) {
    // The device's own thumbnail; one that is not a JPEG picture of a thumbnail's size is refused.
    if (!SaneJpeg(data.bytes) ||
        !DecodeJpegData(reinterpret_cast<const uint8_t*>(data.bytes.constData()), size_t(data.bytes.size()), *dib))
      return Outcome(ThumbStatus::kFailed);
  } else if (data.kind == ThumbnailData::kDeviceFile) {
    // Each kind by the reader the file system's files of that kind have, over the parts of the
    // file those readers ask for.
    const FileKind kind = FileKindOf(entry.name);
    DevicePartSource source(data, kDevicePartBudget);
    const auto deadline = std::chrono::steady_clock::now() + 2 * kThumbnailDecodeBudget;
    DecodeStatus status = DecodeStatus::kUnsupported;
    if (IsClipKind(kind))
      status = ClipFromDeviceParts(data, entry.name, kDeviceClipHeadBytes, kDeviceClipTailBytes, box, *dib,
                                   &clipSeconds, &original);
    else if (kind == FileKind::kHeif)
      status = DecodeHeif(source, box, *dib, &original);
    else if (kind == FileKind::kRaw)
      status = DecodeRawPreview(source, box, *dib, deadline, &original);
    else if (kind == FileKind::kPng)
      status = DecodePng(source, *dib, deadline);
    else if (kind == FileKind::kJpeg)
      status = JpegFromDevice(data, source, kDevicePartBudget, box, *dib);
    if (status == DecodeStatus::kOverBudget) return Outcome(ThumbStatus::kOverBudget);
    if (status != DecodeStatus::kOk) return Outcome(ThumbStatus::kFailed);
  } else {
    return Outcome(ThumbStatus::kFailed);
  }
  if (original.isEmpty()) original = dib->GetSize();
  const QSize target = ThumbnailTargetSize(original.width(), original.height(), box.width(), box.height(), keepAspect);
  if (target.isEmpty()) return Outcome(ThumbStatus::kFailed);
  const QSize decoded = dib->GetSize();
  const bool reduced = dib->GetBitCount() == 24 && target.width() <= decoded.width() &&
                               target.height() <= decoded.height()
                           ? dib->ReduceTo(target.width(), target.height())
                           : dib->ResizeTo(target.width(), target.height());
  if (!reduced) return Outcome(ThumbStatus::kFailed);
  StoreStampedThumbnail(cacheName, entry.modified, entry.size, *dib, ratio, clipSeconds);
  return Outcome(ThumbStatus::kMade, std::move(dib), clipSeconds);
}

}  // namespace tarsel
