// Arbitrary bytes as a camera's JPEG file and as the payload of its EXIF segment: the orientation
// readers (the one over a segment's payload and the one over a file's header) and the embedded
// thumbnail reader. An orientation the decoder goes by is always one of the eight; a thumbnail is a
// part of the file.
#include <cstddef>
#include <cstdint>

#include "imaging/exif_thumbnail.h"
#include "imaging/jpeg_decode.h"
#include "imaging/orientation.h"

namespace {
bool Valid(int orientation) { return orientation >= 1 && orientation <= 8; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tarsel::ExifOrientationEntries entries = tarsel::ReadExifOrientationEntries(data, size);
  if (entries.count < 0 || !Valid(tarsel::ResolveExifOrientation(&entries, 1))) __builtin_trap();
  const tarsel::ExifOrientationEntries twice[] = {entries, entries};
  if (!Valid(tarsel::ResolveExifOrientation(twice, 2))) __builtin_trap();
  if (!Valid(tarsel::JpegExifOrientation(data, size))) __builtin_trap();
  const tarsel::EmbeddedThumbnail thumb = tarsel::ReadEmbeddedThumbnail(data, size);
  if (thumb.present) {
    if (thumb.jpeg.isEmpty() || size_t(thumb.jpeg.size()) > size) __builtin_trap();
    const QSize declared =
        tarsel::JpegDeclaredSize(reinterpret_cast<const uint8_t*>(thumb.jpeg.constData()), size_t(thumb.jpeg.size()));
    tarsel::EmbeddedThumbnailFits(QSize(4000, 3000), thumb.orientation, declared, thumb.thumbOrientation,
                                  QSize(96, 72));
  }
  tarsel::JpegDeclaredSize(data, size);
  return 0;
}
