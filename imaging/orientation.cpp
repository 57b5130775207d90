/*
 * Reads the orientation tag out of EXIF blocks, rewrites the pixel dimensions inside such a block,
 * and turns 24-bit pixels upright. ReadExifOrientationEntries handles one segment at a time; its
 * results, gathered in an array, go to ResolveExifOrientation, whose answer has the form OrientDib
 * expects. Both parsing functions read through TiffReader, which checks no bounds itself, so they
 * first make sure that a directory fits in the block.
 */
#include "imaging/orientation.h"

#include <cstring>
#include <vector>

#include "imaging/coxdib.h"

namespace tarsel {
namespace {

constexpr uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;

// Reads and writes integers in the byte order the block declares; motorola means high byte first.
// Offsets count from the TIFF header at p, not from the start of the segment.
struct TiffReader {
  const uint8_t* p;
  size_t size;
  bool motorola;
  void Put16(uint8_t* q, uint16_t v) const {
    q[motorola ? 0 : 1] = uint8_t(v >> 8);
    q[motorola ? 1 : 0] = uint8_t(v);
  }
  void Put32(uint8_t* q, uint32_t v) const {
    for (int i = 0; i < 4; ++i) q[motorola ? 3 - i : i] = uint8_t(v >> (8 * i));
  }
  uint16_t U16(size_t at) const {
    return motorola ? uint16_t(p[at] << 8 | p[at + 1]) : uint16_t(p[at + 1] << 8 | p[at]);
  }
  uint32_t U32(size_t at) const {
    return motorola ? uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3]
                    : uint32_t(p[at + 3]) << 24 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 1]) << 8 | p[at];
  }
};

bool IsExifSegment(const uint8_t* payload, size_t size) {
  return payload && size >= sizeof kExifId && std::memcmp(payload, kExifId, sizeof kExifId) == 0;
}

}  // namespace

ExifOrientationEntries ReadExifOrientationEntries(const uint8_t* payload, size_t size) {
  ExifOrientationEntries out;
  if (!IsExifSegment(payload, size)) return out;
  const uint8_t* tiff = payload + sizeof kExifId;
  const size_t tsize = size - sizeof kExifId;
  if (tsize < 8) return out;
  TiffReader r{tiff, tsize, false};
  if (tiff[0] == 'M' && tiff[1] == 'M')
    r.motorola = true;
  else if (!(tiff[0] == 'I' && tiff[1] == 'I'))
    return out;
  // 42 is the fixed number in a TIFF header; finding it also confirms the byte order just chosen.
  if (r.U16(2) != 42) return out;
  // All arithmetic in 64 bits: offsets and counts come from the file and may be anything.
  const uint64_t ifd = r.U32(4);
  // A directory cannot start inside the 8-byte header, and its 2-byte entry count must fit in the
  // block.
  if (ifd < 8 || ifd + 2 > tsize) return out;
  const uint64_t entries = r.U16(size_t(ifd));
  if (ifd + 2 + entries * 12 > tsize) return out;  // the directory claims more than the block holds
  out.readable = true;
  for (uint64_t i = 0; i < entries; ++i) {
    const size_t at = size_t(ifd + 2 + i * 12);
    // An entry is 12 bytes: tag at 0, type at 2, count at 4, value at 8. The loop goes on after a
    // hit, so a second tag raises the count to 2 and ResolveExifOrientation rejects it.
    if (r.U16(at) != kOrientationTag) continue;
    if (++out.count == 1 && r.U16(at + 2) == kTypeShort && r.U32(at + 4) == 1) out.value = r.U16(at + 8);
  }
  return out;
}

std::vector<uint8_t> ExifWithPixelDimensions(const std::vector<uint8_t>& segment, const QSize& size) {
  std::vector<uint8_t> out = segment;
  if (!IsExifSegment(out.data(), out.size()) || out.size() < sizeof kExifId + 8) return out;
  uint8_t* tiff = out.data() + sizeof kExifId;
  const uint64_t tsize = out.size() - sizeof kExifId;
  TiffReader r{tiff, size_t(tsize), tiff[0] == 'M'};
  if (!((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M')) || r.U16(2) != 42) return out;
  // The entries of the directory at `ifd`, or none when it does not lie wholly inside the block.
  auto directory = [&](uint64_t ifd, uint64_t* first) -> uint64_t {
    if (ifd < 8 || ifd + 2 > tsize) return 0;
    const uint64_t n = r.U16(size_t(ifd));
    if (ifd + 2 + n * 12 > tsize) return 0;
    *first = ifd + 2;
    return n;
  };
  // exifIfd stays 0 when no matching entry is found; directory() turns 0 away because it is below
  // 8, so the second loop then runs zero times.
  uint64_t first = 0, exifIfd = 0;
  for (uint64_t i = 0, n = directory(r.U32(4), &first); i < n; ++i) {
    const size_t at = size_t(first + i * 12);
    if (r.U16(at) == 0x8769 && r.U16(at + 2) == 4 && r.U32(at + 4) == 1) exifIfd = r.U32(at + 8);
  }
  for (uint64_t i = 0, n = directory(exifIfd, &first); i < n; ++i) {
    const size_t at = size_t(first + i * 12);
    const uint16_t tag = r.U16(at), type = r.U16(at + 2);
    if ((tag != 0xA002 && tag != 0xA003) || r.U32(at + 4) != 1) continue;
    const int value = tag == 0xA002 ? size.width() : size.height();
    // A side above 65535 does not fit a SHORT entry, which is then left as it was, since the
    // entry's type is never changed.
    if (type == kTypeShort && value <= 0xFFFF)
      r.Put16(tiff + at + 8, uint16_t(value));
    else if (type == 4)
      r.Put32(tiff + at + 8, uint32_t(value));
  }
  return out;
}

int ResolveExifOrientation(const ExifOrientationEntries* blocks, size_t count) {
  int found = 0, value = 0;
  for (size_t i = 0; i < count; ++i) {
    // One unreadable block voids the result, even when another block holds a good tag.
    if (!blocks[i].readable) return kOrientationAsStored;
    found += blocks[i].count;
    if (blocks[i].count > 0) value = blocks[i].value;
  }
  if (found != 1 || value < 1 || value > 8) return kOrientationAsStored;
  return value;
}

bool OrientDib(COXDIB& dib, int orientation) {
  if (orientation <= 1 || orientation > 8) return true;
  if (dib.IsEmpty() || dib.GetBitCount() != 24 || dib.GetCompression() != kBiRgb) return false;
  const QSize stored = dib.GetSize();
  const int w = stored.width(), h = stored.height();
  const QSize shown = OrientedSize(stored, orientation);
  COXDIB out;
  if (!out.Create(shown.width(), shown.height(), 24)) return false;
  const uint8_t* src = dib.Bits();
  uint8_t* dst = out.Bits();
  const int64_t sstride = dib.Stride(), dstride = out.Stride();
  const int dw = shown.width(), dh = shown.height();
  // For each shown pixel (dx, dy), counted from the top left, the stored pixel it comes from.
  for (int dy = 0; dy < dh; ++dy) {
    uint8_t* drow = dst + int64_t(dh - 1 - dy) * dstride;
    for (int dx = 0; dx < dw; ++dx) {
      int sx = dx, sy = dy;
      // With orientation 6, w = 4 and h = 3, the shown picture is 3 x 4, and its top-left pixel
      // comes from sx = 0, sy = 3 - 1 - 0 = 2, the stored bottom-left one.
      switch (orientation) {
        case 2: sx = w - 1 - dx; sy = dy; break;
        case 3: sx = w - 1 - dx; sy = h - 1 - dy; break;
        case 4: sx = dx; sy = h - 1 - dy; break;
        case 5: sx = dy; sy = dx; break;
        case 6: sx = dy; sy = h - 1 - dx; break;
        case 7: sx = w - 1 - dy; sy = h - 1 - dx; break;
        case 8: sx = w - 1 - dy; sy = dx; break;
        default: break;
      }
      // Rows lie bottom first, so row sy from the top starts h - 1 - sy strides into the buffer.
      const uint8_t* s = src + int64_t(h - 1 - sy) * sstride + int64_t(sx) * 3;
      std::memcpy(drow + int64_t(dx) * 3, s, 3);
    }
  }
  // Moved in only when complete, so the early returns above leave dib untouched.
  dib = std::move(out);
  return true;
}

}  // namespace tarsel
