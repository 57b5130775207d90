// Arbitrary bytes as an album clip: judged, repaired, and the repaired file judged again. A repair
// must leave a finished file or the input byte for byte; a second repair must find nothing to do.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/logic/avi_repair.h"

namespace {

std::vector<uint8_t> Read(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.insert(out.end(), b, b + n);
    std::fclose(f);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_avi_repair." + std::to_string(::getpid()) + ".avi";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  tarsel::JudgeAvi(path);
  tarsel::RepairOptions small;
  small.segmentLimit = 4096;  // exercises the segment and OpenDML paths on small inputs
  const tarsel::RepairReport r = tarsel::RepairAvi(path, small);
  if (r.result == tarsel::RepairResult::Repaired) {
    if (tarsel::JudgeAvi(path) != tarsel::AviState::Finished) __builtin_trap();
    if (tarsel::RepairAvi(path, small).result != tarsel::RepairResult::NotNeeded) __builtin_trap();
  } else if (Read(path) != std::vector<uint8_t>(data, data + size)) {
    __builtin_trap();
  }
  ::unlink(path.c_str());
  return 0;
}
