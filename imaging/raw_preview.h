#pragma once
// Camera raw files shown by the JPEG previews the camera embeds in them. The reader walks only the
// file's own directories, bounded in number and size, and takes the JPEG streams they point to:
// - TIFF-based files (CR2, NEF, NRW, ARW, SRF, SR2, DNG, PEF, ORF, RW2): every directory of the chain
//   and its sub-directories; a JPEG named by JPEGInterchangeFormat/-Length, a single-strip directory
//   whose compression is JPEG and whose photometric is colour (not the sensor's data), and RW2's
//   JpgFromRaw entry. The orientation is IFD0's tag.
// - RAF: the JPEG its header points to (it carries its own EXIF orientation).
// - CR3 (an ISO media file): the THMB box of Canon's metadata box and the PRVW box of the preview box;
//   the orientation is that of the CMT1 block.
// Only baseline or progressive JPEG streams count (a lossless sensor stream is passed by), each lying
// wholly inside the file and at most kMaxPreviewBytes long.

#include <QList>
#include <QSize>
#include <chrono>
#include <cstdint>

#include "imaging/decode_status.h"

namespace tarsel {

class ByteSource;
class COXDIB;

inline constexpr uint64_t kMaxPreviewBytes = uint64_t(64) << 20;

struct RawPreview {
  uint64_t offset = 0;
  uint64_t length = 0;
  QSize size;  // as its JPEG frame header declares it (as stored)
};

struct RawPreviews {
  bool recognised = false;  // the file is of a raw layout this reader knows
  QList<RawPreview> previews;
  int orientation = 1;      // the container's orientation tag (1..8; 1 when absent or untrusted)
};

RawPreviews FindRawPreviews(const ByteSource& source);

// The preview to show in `box` (a size as shown; empty: the largest): the smallest that covers the
// box in both directions, else the largest. Nullptr when there is none.
const RawPreview* ChooseRawPreview(const RawPreviews& found, const QSize& box);

// Decodes the chosen preview into a 24-bit picture, upright: by the JPEG's own EXIF tag when it has
// one, otherwise by the container's. The JPEG decoder's bounds apply to the preview.
// `pictureSize` (when given) receives the largest preview's size as shown: the picture's own size as
// far as the previews tell, whichever was decoded.
DecodeStatus DecodeRawPreview(const ByteSource& source, const QSize& box, COXDIB& dib,
                              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
                              QSize* pictureSize = nullptr);

}  // namespace tarsel
