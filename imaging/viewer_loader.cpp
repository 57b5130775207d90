#include "imaging/viewer_loader.h"

#include <QImage>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "imaging/coxdib.h"
#include "imaging/decode_budget.h"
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

// A BMP as the window will show it: no larger than it must be to cover the box. Pictures that
// ResizeTo cannot take (run-length encoded, fewer than 8 bits per pixel) go through their device
// bitmap, whose memory (4 bytes a pixel, whatever the file's size) is reserved first.
JpegOutcome FitBmp(COXDIB& dib, const QSize& box, const JpegDecodeLimits& limits) {
  const QSize size = dib.GetSize();
  if (box.isEmpty() || (size.width() <= box.width() || size.height() <= box.height())) return JpegOutcome::kDecoded;
  const QSize cover = CoverSize(size, box);
  if (cover.width() >= size.width() && cover.height() >= size.height()) return JpegOutcome::kDecoded;
  if (dib.ResizeTo(cover.width(), cover.height())) return JpegOutcome::kDecoded;
  DecodeBudget::Refusal why = DecodeBudget::Refusal::kNone;
  const DecodeBudget::Reservation reserved =
      DecodeBudget::Process().Reserve(int64_t(size.width()) * size.height() * 4, limits.deadline, limits.stop, &why);
  if (!reserved)
    return why == DecodeBudget::Refusal::kStopped    ? JpegOutcome::kStopped
           : why == DecodeBudget::Refusal::kTooLarge ? JpegOutcome::kTooLarge
                                                     : JpegOutcome::kFailed;
  const QImage reduced = dib.CreateDeviceBitmap().scaled(cover, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return dib.CopyFromBitmap(reduced) ? JpegOutcome::kDecoded : JpegOutcome::kFailed;
}

}  // namespace

JpegOutcome LoadPictureForDisplay(const QString& path, const QSize& box, COXDIB& dib, const JpegDecodeLimits& limits) {
  const QString ext = GetFileExtension(path);
  JpegOutcome outcome = JpegOutcome::kFailed;
  if (ext == QLatin1String(".jpg")) {
    outcome = DecodeJpegFileScaled(path, box, dib, limits);
  } else if (ext == QLatin1String(".bmp")) {
    if (dib.LoadBmpFile(path)) outcome = FitBmp(dib, box, limits);
  } else if (LoadPictureFile(path, dib)) {
    outcome = JpegOutcome::kDecoded;
  }
  if (outcome != JpegOutcome::kDecoded) {
    dib.Empty();
    return outcome;
  }
  dib.CreateDeviceBitmap();  // kept by the object for its first paint
  return outcome;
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
    const bool loaded = LoadPictureForDisplay(path, box, *picture, limits) == JpegOutcome::kDecoded;
    if (!loaded) picture.reset();
    std::lock_guard lock(shared->mutex);
    if (!shared->owner || shared->wanted != request) return;
    ViewerPictureLoader* owner = shared->owner;
    // Queued to the loader itself: should it go before the call arrives, the call goes with it.
    QMetaObject::invokeMethod(
        owner, [owner, request, path, picture] { owner->Deliver(request, path, picture); }, Qt::QueuedConnection);
  });
}

void ViewerPictureLoader::Cancel() {
  m_shared->wanted = ++m_request;
  m_pending = false;
}

void ViewerPictureLoader::Deliver(uint64_t request, const QString& path, std::shared_ptr<COXDIB> picture) {
  if (request != m_request) return;  // asked for something else since
  m_pending = false;
  Q_EMIT Loaded(path, std::move(picture));
}

}  // namespace tarsel
