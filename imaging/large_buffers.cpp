/*
 * Sets two process-wide glibc malloc options that govern large blocks.
 */
#include "imaging/large_buffers.h"

#include <malloc.h>

namespace tarsel {

void KeepLargeBlocksInHeap() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace tarsel
