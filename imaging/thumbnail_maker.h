#pragma once
// Making one grid thumbnail, safe to run on a worker thread: the cache file when it is valid,
// otherwise the picture's embedded EXIF thumbnail when it fits, otherwise the picture decoded at a
// reduced DCT scale; then reduced to the thumbnail size by averaging the pixels each thumbnail pixel
// covers, and stored in the cache.

#include <QSize>
#include <QString>
#include <chrono>
#include <memory>

#include "imaging/coxdib.h"
#include "imaging/thumbnail_pool.h"

namespace tarsel {

// How long decoding the picture of one thumbnail may take before it is given up (a progressive file
// of a thousand scans would otherwise take seconds).
inline constexpr std::chrono::milliseconds kThumbnailDecodeBudget{4000};

// The thumbnail of `sourcePath` for the box, upright (a JPEG picture is turned as its EXIF orientation
// tag says) and sized by ThumbnailTargetSize on the picture as shown. Made for a screen of
// `pixelRatio` device pixels per pixel (ThumbnailPixelRatio), it is sized for the box in device
// pixels (ThumbnailPixelBox) and cached apart from the thumbnails of other ratios. Only a regular
// file is ever opened. A file that is replaced or changes while it is read gives kChanged and nothing
// is cached for it, so the cache never holds the picture of one file under the stamp of another.
ThumbOutcome MakeThumbnailOutcome(const QString& sourcePath, int boxWidth, int boxHeight, bool keepAspect,
                                  std::chrono::steady_clock::duration budget = kThumbnailDecodeBudget,
                                  qreal pixelRatio = 1.0);

// A new thumbnail of the file, or null: taken from the cache when valid, otherwise loaded (JPEG
// pictures at a reduced decoding size), scaled to ThumbnailTargetSize and stored in the cache. Made
// for a screen of `pixelRatio`, it is sized for the box in device pixels.
std::unique_ptr<COXDIB> MakeThumbnail(const QString& sourcePath, int boxWidth, int boxHeight, bool keepAspect,
                                      qreal pixelRatio = 1.0);

}  // namespace tarsel
