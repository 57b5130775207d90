// Feeds arbitrary bytes to the PNG reader.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "imaging/byte_source.h"
#include "imaging/coxdib.h"
#include "imaging/png_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tarsel::MemorySource source(data, size);
  tarsel::COXDIB dib;
  const auto status = tarsel::DecodePng(source, dib, std::chrono::steady_clock::now() + std::chrono::seconds(2));
  // Success must mean a 24-bit dib and every other status an empty one; a breach traps, which the
  // fuzzer records as a crash.
  if (status == tarsel::DecodeStatus::kOk && dib.GetBitCount() != 24) __builtin_trap();
  if (status != tarsel::DecodeStatus::kOk && !dib.IsEmpty()) __builtin_trap();
  // Runs whatever the decode returned, so refused input exercises it too.
  tarsel::PngPictureSize(source);
  return 0;
}
