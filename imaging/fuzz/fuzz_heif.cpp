// Feeds arbitrary bytes to the HEIF reader, for the whole picture and for a thumbnail's box.
#include <cstddef>
#include <cstdint>

#include "imaging/byte_source.h"
#include "imaging/coxdib.h"
#include "imaging/heif_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tarsel::MemorySource source(data, size);
  tarsel::COXDIB dib;
  QSize picture;
  if (tarsel::DecodeHeif(source, QSize(96, 72), dib, &picture) == tarsel::DecodeStatus::kOk &&
      (dib.GetBitCount() != 24 || picture.isEmpty()))
    __builtin_trap();
  if (tarsel::DecodeHeif(source, QSize(), dib) != tarsel::DecodeStatus::kOk && !dib.IsEmpty()) __builtin_trap();
  tarsel::HeifPictureSize(source);
  return 0;
}
