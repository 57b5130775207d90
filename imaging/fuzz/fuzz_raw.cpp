// Feeds arbitrary bytes to the raw files' preview reader: every preview it finds must lie inside the
// input, and decoding the chosen one must not fail unsoundly.
#include <cstddef>
#include <cstdint>

#include "imaging/byte_source.h"
#include "imaging/coxdib.h"
#include "imaging/raw_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tarsel::MemorySource source(data, size);
  const tarsel::RawPreviews found = tarsel::FindRawPreviews(source);
  for (const tarsel::RawPreview& p : found.previews)
    if (p.offset > size || p.length > size - p.offset || p.length > tarsel::kMaxPreviewBytes || p.size.isEmpty())
      __builtin_trap();
  if (found.orientation < 1 || found.orientation > 8) __builtin_trap();
  tarsel::COXDIB dib;
  if (tarsel::DecodeRawPreview(source, QSize(96, 72), dib) != tarsel::DecodeStatus::kOk && !dib.IsEmpty())
    __builtin_trap();
  return 0;
}
