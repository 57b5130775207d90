// Feeds arbitrary bytes to the BMP reader and, when they load, draws and resizes the picture.
#include <cstddef>
#include <cstdint>

#include "imaging/coxdib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarsel::COXDIB dib;
  if (dib.LoadBmpData(data, size)) {
    const QImage image = dib.CreateDeviceBitmap();
    if (image.size() != dib.GetSize()) __builtin_trap();
    dib.ResizeTo(17, 5);
    dib.CreateDeviceBitmap();
  }
  // The same bytes as a packed DIB without the file header.
  tarsel::COXDIB packed;
  if (packed.LoadPackedDib(data, size)) packed.CreateDeviceBitmap();
  return 0;
}
