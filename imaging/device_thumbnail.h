#pragma once
// Making a grid thumbnail for a file that is not on the file system (a file of a camera store), safe
// to run on a worker thread: from the device's own small picture of it, or from the EXIF thumbnail in
// the file's first bytes. Cached like the thumbnails of files on disk, under the file's name and the
// size and time the device lists for it.

#include "imaging/thumbnail_pool.h"
#include "platform/file_source.h"

namespace tarsel {

ThumbOutcome MakeSourceThumbnail(const ThumbnailData& data, const SourceEntry& entry, int boxWidth, int boxHeight,
                                 bool keepAspect, qreal pixelRatio = 1.0);

}  // namespace tarsel
