#pragma once
// What the first bytes of a BMP file say about the rest: how much of the file its picture takes.
// A thumbnail maker reads that much and no more, and nothing at all of a file whose head is not a
// picture's.

#include <cstddef>
#include <cstdint>

namespace tarsel {

// The bytes from the start of the file that its headers, colour table and pixel rows take (for a
// run-length encoded picture the stored size, or the most its rows can take), read from `head`, the
// file's first bytes. 0 when the head is not that of a BMP picture the image object decodes, or the
// picture has more pixels than an image object may hold.
int64_t BmpFileBytesNeeded(const uint8_t* head, size_t size);

}  // namespace tarsel
