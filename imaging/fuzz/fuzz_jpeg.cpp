// Feeds arbitrary bytes to the display decoder, the thumbnail decoder and the raster image's decoder.
#include <cstddef>
#include <cstdint>

#include "imaging/coxdib.h"
#include "imaging/jpeg_decode.h"
#include "imaging/raster_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarsel::COXDIB dib;
  if (tarsel::DecodeJpegData(data, size, dib) && dib.GetBitCount() != 24) __builtin_trap();
  tarsel::DecodeJpegDataScaled(data, size, QSize(64, 48), dib);
  tarsel::CRasterImage raster;
  if (raster.LoadJpegData(data, size) && !raster.Pixels()) __builtin_trap();
  return 0;
}
