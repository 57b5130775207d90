#include "imaging/device_thumbnail.h"

#include "imaging/coxdib.h"
#include "imaging/exif_thumbnail.h"
#include "imaging/jpeg_decode.h"
#include "imaging/orientation.h"
#include "imaging/thumb_cache.h"
#include "imaging/thumbnail_grid.h"
#include "imaging/thumbnail_maker.h"
#include "platform/camera_store.h"

namespace tarsel {
namespace {

// A device's thumbnail, or the one in a file's head, larger than this is no thumbnail.
constexpr int kMaxSide = 2048;

ThumbOutcome Outcome(ThumbStatus status, std::unique_ptr<COXDIB> image = {}) {
  ThumbOutcome out;
  out.status = status;
  out.image = std::move(image);
  return out;
}

bool SaneJpeg(const QByteArray& jpeg) {
  const QSize s = JpegDeclaredSize(reinterpret_cast<const uint8_t*>(jpeg.constData()), size_t(jpeg.size()));
  return !s.isEmpty() && s.width() <= kMaxSide && s.height() <= kMaxSide;
}

}  // namespace

ThumbOutcome MakeSourceThumbnail(const ThumbnailData& data, const SourceEntry& entry, int boxWidth, int boxHeight,
                                 bool keepAspect, qreal pixelRatio) {
  if (data.kind == ThumbnailData::kLocalFile)
    return MakeThumbnailOutcome(data.path, boxWidth, boxHeight, keepAspect, kThumbnailDecodeBudget, pixelRatio);
  const qreal ratio = ThumbnailPixelRatio(pixelRatio);
  const QSize box = ThumbnailPixelBox(boxWidth, boxHeight, ratio);
  const QString cacheName = LocalFileName(entry.name);
  auto dib = std::make_unique<COXDIB>();
  if (LookupStampedThumbnail(cacheName, entry.modified, entry.size, box.width(), box.height(), *dib, ratio))
    return Outcome(ThumbStatus::kMade, std::move(dib));

  if (data.kind == ThumbnailData::kPicture) {
    // The device's own thumbnail; one that is not a JPEG picture of a thumbnail's size is refused.
    if (!SaneJpeg(data.bytes) ||
        !DecodeJpegData(reinterpret_cast<const uint8_t*>(data.bytes.constData()), size_t(data.bytes.size()), *dib))
      return Outcome(ThumbStatus::kFailed);
  } else if (data.kind == ThumbnailData::kHead) {
    const auto* head = reinterpret_cast<const uint8_t*>(data.bytes.constData());
    const EmbeddedThumbnail embedded = ReadEmbeddedThumbnail(head, size_t(data.bytes.size()));
    if (!embedded.present || !SaneJpeg(embedded.jpeg)) return Outcome(ThumbStatus::kFailed);
    // Stored as the picture is: turned as the picture's tag says, unless it has a tag of its own.
    const int orientation = embedded.thumbOrientation ? embedded.thumbOrientation : embedded.orientation;
    if (!DecodeJpegDataAsStored(reinterpret_cast<const uint8_t*>(embedded.jpeg.constData()),
                                size_t(embedded.jpeg.size()), *dib) ||
        !OrientDib(*dib, orientation))
      return Outcome(ThumbStatus::kFailed);
  } else {
    return Outcome(ThumbStatus::kFailed);
  }
  const QSize original = dib->GetSize();
  const QSize target = ThumbnailTargetSize(original.width(), original.height(), box.width(), box.height(), keepAspect);
  if (target.isEmpty()) return Outcome(ThumbStatus::kFailed);
  const bool reduced = dib->GetBitCount() == 24 && target.width() <= original.width() &&
                               target.height() <= original.height()
                           ? dib->ReduceTo(target.width(), target.height())
                           : dib->ResizeTo(target.width(), target.height());
  if (!reduced) return Outcome(ThumbStatus::kFailed);
  StoreStampedThumbnail(cacheName, entry.modified, entry.size, *dib, ratio);
  return Outcome(ThumbStatus::kMade, std::move(dib));
}

}  // namespace tarsel
