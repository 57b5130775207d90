#pragma once
// The preview frame in the form the window's backing store takes as it is. The pipeline delivers
// 24-bit BGR; drawing that directly makes the raster engine convert every pixel in two scalar passes
// on worker threads, for every frame. Converting once into a reused 32-bit picture leaves the paint
// a plain copy.

#include <QImage>
#include <cstdint>

namespace tarsel {

// Widens `pixels` packed B, G, R triplets into B, G, R, 255 quadruplets (QImage::Format_RGB32 in
// memory). Reads exactly 3 x `pixels` bytes and writes exactly 4 x `pixels` bytes.
void WidenBgrRow(const uint8_t* src, uint8_t* dst, int pixels);

class PreviewPicture {
 public:
  // `frame` (QImage::Format_BGR888, any row stride) as QImage::Format_RGB32 of the same size and
  // colours. The result lives in a buffer this object keeps and reuses while the size stays; it is
  // valid until the next call. A null or other-format frame gives a null image.
  const QImage& From(const QImage& frame);

 private:
  QImage m_picture;
};

}  // namespace tarsel
