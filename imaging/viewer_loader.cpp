#include "imaging/viewer_loader.h"

#include <QImage>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "imaging/coxdib.h"
#include "imaging/decode_budget.h"
#include "imaging/file_kinds.h"
#include "imaging/loaders.h"

namespace tarsel {
namespace {

// Two workers: a request made unwanted may still be winding down (a clip's frame grab cannot be
// stopped halfway) while the next one starts.
QThreadPool& ViewerPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;  // lives as long as the process; its threads end with it
    p->setMaxThreadCount(2);
    return p;
  }();
  return *pool;
}

// The smallest size of `picture`'s proportions that covers `box` in both directions.
QSize CoverSize(const QSize& picture, const QSize& box) {
  const double scale =
      std::max(double(box.width()) / picture.width(), double(box.height()) / picture.height());
  return QSize(std::max(box.width(), int(std::ceil(picture.width() * scale - 1e-9))),
               std::max(box.height(), int(std::ceil(picture.height() * scale - 1e-9))));
}

DecodeStatus FromJpeg(JpegOutcome outcome) {
  switch (outcome) {
    case JpegOutcome::kDecoded: return DecodeStatus::kOk;
    case JpegOutcome::kTooLarge: return DecodeStatus::kTooLarge;
    case JpegOutcome::kOverBudget:
    case JpegOutcome::kStopped: return DecodeStatus::kOverBudget;
    case JpegOutcome::kFailed: break;
  }
  return DecodeStatus::kDamaged;
}

// A BMP as the window will show it: no larger than it must be to cover the box. Pictures that
// ResizeTo cannot take (run-length encoded, fewer than 8 bits per pixel) go through their device
// bitmap, whose memory (4 bytes a pixel, whatever the file's size) is reserved first.
DecodeStatus FitBmp(COXDIB& dib, const QSize& box, const JpegDecodeLimits& limits) {
  const QSize size = dib.GetSize();
  if (box.isEmpty() || (size.width() <= box.width() || size.height() <= box.height())) return DecodeStatus::kOk;
  const QSize cover = CoverSize(size, box);
  if (cover.width() >= size.width() && cover.height() >= size.height()) return DecodeStatus::kOk;
  if (dib.ResizeTo(cover.width(), cover.height())) return DecodeStatus::kOk;
  DecodeBudget::Refusal why = DecodeBudget::Refusal::kNone;
  const DecodeBudget::Reservation reserved =
      DecodeBudget::Process().Reserve(int64_t(size.width()) * size.height() * 4, limits.deadline, limits.stop, &why);
  if (!reserved) return why == DecodeBudget::Refusal::kTooLarge ? DecodeStatus::kTooLarge : DecodeStatus::kOverBudget;
  const QImage reduced = dib.CreateDeviceBitmap().scaled(cover, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return dib.CopyFromBitmap(reduced) ? DecodeStatus::kOk : DecodeStatus::kTooLarge;
}

}  // namespace

DecodeStatus LoadPictureForDisplay(const QString& path, const QSize& box, COXDIB& dib, const JpegDecodeLimits& limits) {
  DecodeStatus status = DecodeStatus::kDamaged;
  switch (FileKindOf(path)) {
    case FileKind::kJpeg:
      status = FromJpeg(DecodeJpegFileScaled(path, box, dib, limits));
      break;
    case FileKind::kBmp:
      status = dib.LoadBmpFile(path) ? FitBmp(dib, box, limits) : DecodeStatus::kDamaged;
      break;
    default:
      status = LoadPictureWithStatus(path, box, dib, limits.deadline);
      break;
  }
  if (status != DecodeStatus::kOk) {
    dib.Empty();
    return status;
  }
  dib.CreateDeviceBitmap();  // kept by the object for its first paint
  return status;
}

struct ViewerPictureLoader::Shared {
  std::mutex mutex;
  ViewerPictureLoader* owner = nullptr;  // cleared when the loader goes
  std::atomic<uint64_t> wanted{0};
};

ViewerPictureLoader::ViewerPictureLoader(QObject* parent) : QObject(parent), m_shared(std::make_shared<Shared>()) {
  m_shared->owner = this;
}

ViewerPictureLoader::~ViewerPictureLoader() {
  std::lock_guard lock(m_shared->mutex);
  m_shared->owner = nullptr;
  m_shared->wanted = UINT64_MAX;
}

void ViewerPictureLoader::Load(const QString& path, const QSize& box) {
  const uint64_t request = ++m_request;
  m_shared->wanted = request;
  m_pending = true;
  std::shared_ptr<Shared> shared = m_shared;
  ViewerPool().start([shared, request, path, box] {
    if (shared->wanted != request) return;
    auto picture = std::make_shared<COXDIB>();
    JpegDecodeLimits limits;
    limits.deadline = std::chrono::steady_clock::now() + kViewerDecodeBudget;
    limits.stop = [shared, request] { return shared->wanted != request; };
    const DecodeStatus status = LoadPictureForDisplay(path, box, *picture, limits);
    if (status != DecodeStatus::kOk) picture.reset();
    std::lock_guard lock(shared->mutex);
    if (!shared->owner || shared->wanted != request) return;
    ViewerPictureLoader* owner = shared->owner;
    // Queued to the loader itself: should it go before the call arrives, the call goes with it.
    QMetaObject::invokeMethod(
        owner, [owner, request, path, picture, status] { owner->Deliver(request, path, picture, status); },
        Qt::QueuedConnection);
  });
}

void ViewerPictureLoader::Cancel() {
  m_shared->wanted = ++m_request;
  m_pending = false;
}

void ViewerPictureLoader::Deliver(uint64_t request, const QString& path, std::shared_ptr<COXDIB> picture,
                                  DecodeStatus status) {
  if (request != m_request) return;  // asked for something else since
  m_pending = false;
  Q_EMIT Loaded(path, std::move(picture), status);
}

}  // namespace tarsel
