#pragma once
// The clock the recording stand-in stamps its lines with and the stress harness reads them against:
// one definition, so both sides count from the same origin.

#include <time.h>

namespace tarsel::test {

inline long long MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace tarsel::test
