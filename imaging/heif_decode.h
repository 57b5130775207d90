#pragma once
// HEIF and HEIC pictures (what phones take today) through libheif, shown upright: the file's own
// rotation and mirroring (its irot and imir properties) are applied, as the format says they must be;
// an EXIF orientation tag inside the file only repeats them and is not applied a second time.
//
// Bounds: the file is read where its item locations point, through the byte source (never whole); an
// item that would lie beyond the end of the file is refused before anything is allocated for it; a
// picture of more than kMaxHeifPixels is not decoded.

#include <QSize>
#include <cstdint>

#include "imaging/decode_status.h"

namespace tarsel {

class ByteSource;
class COXDIB;

// 48-megapixel phone pictures pass; decoding one needs about 7.5 bytes per pixel while it runs.
inline constexpr int64_t kMaxHeifPixels = int64_t(50) << 20;

// Decodes the primary picture into a 24-bit `dib`. With a non-empty `box` (a size as shown) the
// file's thumbnail picture is taken instead when it covers the box in both directions and has the
// picture's proportions (within a pixel); the caller scales the result. `dib` is empty unless kOk.
// `pictureSize` (when given) receives the primary picture's size as shown, whichever was decoded.
DecodeStatus DecodeHeif(const ByteSource& source, const QSize& box, COXDIB& dib, QSize* pictureSize = nullptr);

// The primary picture's size as shown; an empty size when the file does not read.
QSize HeifPictureSize(const ByteSource& source);

}  // namespace tarsel
