#pragma once
// Memory for large pictures. A 12-megapixel picture needs 36 MB as a DIB and 48 MB as a device
// bitmap; the allocator would map such blocks freshly from the system for every picture and unmap
// them when freed, so each slide step paid tens of thousands of page faults.

namespace tarsel {

// Makes freed large blocks stay in the process for the next picture of that size: large blocks come
// from the heap instead of their own mappings, and the heap keeps up to 256 MB of free memory before
// giving it back. Call once at start-up, before the first picture is loaded.
void KeepLargeBlocksInHeap();

}  // namespace tarsel
