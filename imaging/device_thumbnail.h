#pragma once
// Making a grid thumbnail for a file that is not on the file system (a file of a camera store), safe
// to run on a worker thread: from the device's own small picture of it, or else by the reader of the
// file's kind over the parts of the file that reader asks for (the EXIF thumbnail in a JPEG
// picture's first bytes, a HEIF file's thumbnail item, a raw file's preview, a clip's first frames).
// Cached like the thumbnails of files on disk, under the file's name and the size and time the
// device lists for it.

#include <QSize>

#include "imaging/decode_status.h"
#include "imaging/thumbnail_pool.h"
#include "platform/file_source.h"

namespace tarsel {

class COXDIB;

// How much of a device's file the readers may ask for, for one thumbnail.
inline constexpr qint64 kDevicePartBudget = qint64(16) << 20;
// A clip's thumbnail is made from its first and its last bytes: its header and first frames, and
// the index a phone writes at the end of the clip.
inline constexpr qint64 kDeviceClipHeadBytes = qint64(4) << 20;
inline constexpr qint64 kDeviceClipTailBytes = qint64(4) << 20;

ThumbOutcome MakeSourceThumbnail(const ThumbnailData& data, const SourceEntry& entry, int boxWidth, int boxHeight,
                                 bool keepAspect, qreal pixelRatio = 1.0);

// Where those temporary files are made: a folder of the thumbnail cache of its own, apart from the
// files fetched for the viewer, and gone with the cache.
QString ClipPartsFolder();

// A clip of a device (`name`, data.size bytes) decoded by the clip readers from its first `headBytes`
// and last `tailBytes` only, laid at their places in a temporary file of the clip's size (the rest
// left a hole) in ClipPartsFolder() that goes when this returns. A clip no larger than both is read
// whole.
DecodeStatus ClipFromDeviceParts(const ThumbnailData& data, const QString& name, qint64 headBytes, qint64 tailBytes,
                                 const QSize& box, COXDIB& dib, double* clipSeconds = nullptr,
                                 QSize* pictureSize = nullptr);

}  // namespace tarsel
