#include "imaging/raw_preview.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/byte_source.h"
#include "imaging/coxdib.h"
#include "imaging/jpeg_decode.h"
#include "imaging/orientation.h"

namespace tarsel {
namespace {

// A camera's raw file has a handful of directories; a file claiming more is not read further.
constexpr int kMaxDirectories = 32;
constexpr uint32_t kMaxEntries = 1000;
constexpr uint32_t kMaxSubDirectories = 16;
constexpr int kMaxBoxes = 1024;
constexpr int kMaxMarkers = 64;
constexpr uint64_t kMinJpegBytes = 64;

enum : uint16_t {
  kTagCompression = 0x0103,
  kTagPhotometric = 0x0106,
  kTagStripOffsets = 0x0111,
  kTagOrientation = 0x0112,
  kTagStripByteCounts = 0x0117,
  kTagSubIfds = 0x014A,
  kTagJpegOffset = 0x0201,
  kTagJpegLength = 0x0202,
  kTagRw2JpgFromRaw = 0x002E,
};
constexpr uint16_t kPhotometricCfa = 32803;
constexpr uint16_t kPhotometricLinearRaw = 34892;

// The frame size of the JPEG stream at [offset, offset + length), when it is a baseline or
// progressive stream lying wholly inside the source.
bool ProbeJpeg(const ByteSource& src, uint64_t offset, uint64_t length, QSize& size) {
  if (length < kMinJpegBytes || length > kMaxPreviewBytes || offset > src.Size() || length > src.Size() - offset)
    return false;
  uint8_t b[9];
  if (!src.ReadAt(offset, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return false;
  uint64_t pos = offset + 2;
  const uint64_t end = offset + length;
  for (int markers = 0; markers < kMaxMarkers && pos + 4 <= end; ++markers) {
    if (!src.ReadAt(pos, b, 4) || b[0] != 0xFF) return false;
    const uint8_t m = b[1];
    if (m == 0xFF) {  // fill byte
      pos += 1;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      pos += 2;
      continue;
    }
    const uint16_t len = uint16_t(b[2] << 8 | b[3]);
    if (len < 2) return false;
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      if (pos + 9 > end || !src.ReadAt(pos, b, 9)) return false;
      const int h = b[5] << 8 | b[6], w = b[7] << 8 | b[8];
      if (w <= 0 || h <= 0) return false;
      size = QSize(w, h);
      return true;
    }
    // Any other frame type (lossless, hierarchical, arithmetic) is no preview, and the scan must not
    // come before the frame.
    if ((m >= 0xC3 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xDA || m == 0xD9) return false;
    pos += 2 + uint64_t(len);
  }
  return false;
}

void AddCandidate(const ByteSource& src, uint64_t offset, uint64_t length, RawPreviews& out) {
  for (const RawPreview& p : out.previews)
    if (p.offset == offset) return;
  QSize size;
  if (ProbeJpeg(src, offset, length, size)) out.previews.append({offset, length, size});
}

// One TIFF structure, its offsets counted from `base`.
class Tiff {
 public:
  Tiff(const ByteSource& src, uint64_t base) : src_(src), base_(base) {}

  // Reads the byte order and the first directory's offset; `magic` receives the number after the
  // byte-order mark (42 for TIFF, others for the raw variants).
  bool Header(uint16_t& magic, uint32_t& first) {
    uint8_t h[8];
    if (!src_.ReadAt(base_, h, 8)) return false;
    if (h[0] == 'I' && h[1] == 'I') be_ = false;
    else if (h[0] == 'M' && h[1] == 'M') be_ = true;
    else return false;
    magic = U16(h + 2);
    first = U32(h + 4);
    return true;
  }

  struct Entry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    uint8_t value[4]{};
  };

  // The entries of the directory at `offset` and the offset of the next one; false when it does not
  // lie inside the source or claims an absurd number of entries.
  bool Directory(uint32_t offset, std::vector<Entry>& entries, uint32_t& next) {
    uint8_t n[2];
    if (!src_.ReadAt(base_ + offset, n, 2)) return false;
    const uint32_t count = U16(n);
    if (count == 0 || count > kMaxEntries) return false;
    std::vector<uint8_t> raw(size_t(count) * 12 + 4);
    if (!src_.ReadAt(base_ + offset + 2, raw.data(), raw.size() - 4)) return false;
    if (!src_.ReadAt(base_ + offset + 2 + uint64_t(count) * 12, raw.data() + raw.size() - 4, 4))
      std::memset(raw.data() + raw.size() - 4, 0, 4);  // a last directory may end the file
    entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = raw.data() + size_t(i) * 12;
      entries[i].tag = U16(e);
      entries[i].type = U16(e + 2);
      entries[i].count = U32(e + 4);
      std::memcpy(entries[i].value, e + 8, 4);
    }
    next = U32(raw.data() + raw.size() - 4);
    return true;
  }

  // The entry's values as numbers (SHORT, LONG or IFD), at most `max` of them; inline or at its offset.
  std::vector<uint32_t> Values(const Entry& e, uint32_t max) {
    std::vector<uint32_t> out;
    const uint32_t width = e.type == 3 ? 2 : (e.type == 4 || e.type == 13) ? 4 : 0;
    if (width == 0 || e.count == 0 || e.count > max) return out;
    const uint64_t bytes = uint64_t(width) * e.count;
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    if (bytes <= 4) std::memcpy(data.data(), e.value, size_t(bytes));
    else if (!src_.ReadAt(base_ + U32(e.value), data.data(), size_t(bytes))) return out;
    for (uint32_t i = 0; i < e.count; ++i) out.push_back(width == 2 ? U16(&data[i * 2]) : U32(&data[i * 4]));
    return out;
  }
  uint32_t Offset(const Entry& e) const { return U32(e.value); }
  uint64_t base() const { return base_; }

 private:
  uint16_t U16(const uint8_t* p) const { return be_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
  uint32_t U32(const uint8_t* p) const {
    return be_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }

  const ByteSource& src_;
  uint64_t base_;
  bool be_ = false;
};

int OrientationOf(Tiff& tiff, const std::vector<Tiff::Entry>& entries) {
  int found = 0, value = 0;
  for (const Tiff::Entry& e : entries) {
    if (e.tag != kTagOrientation) continue;
    ++found;
    const std::vector<uint32_t> v = tiff.Values(e, 1);
    if (e.type == 3 && v.size() == 1) value = int(v[0]);
  }
  return found == 1 && value >= 1 && value <= 8 ? value : kOrientationAsStored;
}

// Walks every directory reachable from IFD0 (the chain and sub-directories) and collects previews.
void WalkTiff(const ByteSource& src, Tiff& tiff, uint32_t first, RawPreviews& out) {
  std::vector<std::pair<uint32_t, bool>> pending{{first, true}};  // offset, on the main chain
  std::vector<uint32_t> seen;
  bool ifd0 = true;
  int visited = 0;
  while (!pending.empty() && visited < kMaxDirectories) {
    const auto [offset, chain] = pending.front();
    pending.erase(pending.begin());
    if (offset < 8 || std::find(seen.begin(), seen.end(), offset) != seen.end()) continue;
    seen.push_back(offset);
    ++visited;
    std::vector<Tiff::Entry> entries;
    uint32_t next = 0;
    if (!tiff.Directory(offset, entries, next)) continue;
    if (ifd0) out.orientation = OrientationOf(tiff, entries);
    ifd0 = false;
    uint32_t jpegOffset = 0, jpegLength = 0, compression = 0, photometric = 0;
    std::vector<uint32_t> strips, stripBytes;
    for (const Tiff::Entry& e : entries) {
      const auto one = [&] {
        const std::vector<uint32_t> v = tiff.Values(e, 1);
        return v.empty() ? 0u : v[0];
      };
      switch (e.tag) {
        case kTagCompression: compression = one(); break;
        case kTagPhotometric: photometric = one(); break;
        case kTagStripOffsets: strips = tiff.Values(e, 2); break;
        case kTagStripByteCounts: stripBytes = tiff.Values(e, 2); break;
        case kTagJpegOffset: jpegOffset = one(); break;
        case kTagJpegLength: jpegLength = one(); break;
        case kTagRw2JpgFromRaw:
          if (e.type == 7) AddCandidate(src, tiff.base() + tiff.Offset(e), e.count, out);
          break;
        case kTagSubIfds:
          for (uint32_t sub : tiff.Values(e, kMaxSubDirectories)) pending.push_back({sub, false});
          break;
        default: break;
      }
    }
    if (jpegOffset && jpegLength) AddCandidate(src, tiff.base() + jpegOffset, jpegLength, out);
    if ((compression == 6 || compression == 7) && photometric != kPhotometricCfa && photometric != kPhotometricLinearRaw &&
        strips.size() == 1 && stripBytes.size() == 1)
      AddCandidate(src, tiff.base() + strips[0], stripBytes[0], out);
    if (chain && next) pending.push_back({next, true});
  }
}

// ISO media boxes (CR3).
struct Box {
  uint64_t start = 0, payload = 0, end = 0;
  char type[5]{};
};

// The boxes lying in [from, to), at most kMaxBoxes of them.
std::vector<Box> Boxes(const ByteSource& src, uint64_t from, uint64_t to) {
  std::vector<Box> out;
  uint64_t pos = from;
  while (pos + 8 <= to && out.size() < size_t(kMaxBoxes)) {
    uint8_t h[16];
    if (!src.ReadAt(pos, h, 8)) break;
    uint64_t size = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
    uint64_t header = 8;
    if (size == 1) {
      if (pos + 16 > to || !src.ReadAt(pos + 8, h + 8, 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
      header = 16;
    } else if (size == 0) {
      size = to - pos;
    }
    if (size < header || size > to - pos) break;  // a box claiming more than its parent holds
    Box b;
    b.start = pos;
    b.payload = pos + header;
    b.end = pos + size;
    std::memcpy(b.type, h + 4, 4);
    out.push_back(b);
    pos = b.end;
  }
  return out;
}

bool IsUuid(const ByteSource& src, const Box& box, const uint8_t (&uuid)[16]) {
  uint8_t id[16];
  return std::strcmp(box.type, "uuid") == 0 && box.payload + 16 <= box.end && src.ReadAt(box.payload, id, 16) &&
         std::memcmp(id, uuid, 16) == 0;
}

// The JPEG stream inside a THMB or PRVW box: it follows a short header of sizes.
void AddBoxJpeg(const ByteSource& src, const Box& box, RawPreviews& out) {
  uint8_t head[40];
  const uint64_t n = std::min<uint64_t>(sizeof head, box.end - box.payload);
  if (n < 3 || !src.ReadAt(box.payload, head, size_t(n))) return;
  for (uint64_t i = 0; i + 2 < n; ++i)
    if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) {
      AddCandidate(src, box.payload + i, box.end - box.payload - i, out);
      return;
    }
}

constexpr uint8_t kCanonMetadataUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                            0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr uint8_t kCanonPreviewUuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                           0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

void WalkCr3(const ByteSource& src, RawPreviews& out) {
  for (const Box& top : Boxes(src, 0, src.Size())) {
    if (std::strcmp(top.type, "moov") == 0) {
      for (const Box& child : Boxes(src, top.payload, top.end)) {
        if (!IsUuid(src, child, kCanonMetadataUuid)) continue;
        for (const Box& meta : Boxes(src, child.payload + 16, child.end)) {
          if (std::strcmp(meta.type, "THMB") == 0) AddBoxJpeg(src, meta, out);
          if (std::strcmp(meta.type, "CMT1") == 0) {
            Tiff tiff(src, meta.payload);
            uint16_t magic = 0;
            uint32_t first = 0;
            std::vector<Tiff::Entry> entries;
            uint32_t next = 0;
            if (tiff.Header(magic, first) && magic == 42 && tiff.Directory(first, entries, next))
              out.orientation = OrientationOf(tiff, entries);
          }
        }
      }
    } else if (IsUuid(src, top, kCanonPreviewUuid)) {
      // The preview box follows the identifier and eight bytes of the box's own.
      for (uint64_t skip : {uint64_t(8), uint64_t(0)})
        for (const Box& inner : Boxes(src, top.payload + 16 + skip, top.end))
          if (std::strcmp(inner.type, "PRVW") == 0) AddBoxJpeg(src, inner, out);
    }
  }
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

RawPreviews FindRawPreviews(const ByteSource& src) {
  RawPreviews out;
  uint8_t head[92];
  if (src.Size() < 16 || !src.ReadAt(0, head, std::min<size_t>(sizeof head, size_t(src.Size())))) return out;
  if (src.Size() >= sizeof head && std::memcmp(head, "FUJIFILMCCD-RAW ", 16) == 0) {
    out.recognised = true;
    AddCandidate(src, Be32(head + 84), Be32(head + 88), out);
    return out;
  }
  if (std::memcmp(head + 4, "ftyp", 4) == 0 && std::memcmp(head + 8, "crx ", 4) == 0) {
    out.recognised = true;
    WalkCr3(src, out);
    return out;
  }
  Tiff tiff(src, 0);
  uint16_t magic = 0;
  uint32_t first = 0;
  // TIFF's 42, Olympus's "RO"/"RS", Panasonic's 0x55.
  if (!tiff.Header(magic, first) || (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x0055)) return out;
  out.recognised = true;
  WalkTiff(src, tiff, first, out);
  return out;
}

const RawPreview* ChooseRawPreview(const RawPreviews& found, const QSize& box) {
  const RawPreview* best = nullptr;
  auto area = [](const RawPreview& p) { return int64_t(p.size.width()) * p.size.height(); };
  // The previews are stored as the sensor lies: the box is turned back for a quarter-turned picture.
  const QSize stored = OrientedSize(box, found.orientation);
  if (!box.isEmpty())
    for (const RawPreview& p : found.previews) {
      const bool covers = p.size.width() >= stored.width() && p.size.height() >= stored.height();
      if (covers && (!best || area(p) < area(*best))) best = &p;
    }
  if (best) return best;
  for (const RawPreview& p : found.previews)
    if (!best || area(p) > area(*best)) best = &p;
  return best;
}

DecodeStatus DecodeRawPreview(const ByteSource& source, const QSize& box, COXDIB& dib,
                              std::chrono::steady_clock::time_point deadline, QSize* pictureSize) {
  dib.Empty();
  const RawPreviews found = FindRawPreviews(source);
  if (!found.recognised) return DecodeStatus::kDamaged;
  const RawPreview* chosen = ChooseRawPreview(found, box);
  if (!chosen) return DecodeStatus::kUnsupported;
  const auto bytes = source.ReadRange(chosen->offset, chosen->length, kMaxPreviewBytes);
  if (!bytes) return DecodeStatus::kUnreadable;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes->constData());
  const size_t size = size_t(bytes->size());
  // A preview with an orientation of its own is turned by the decoder; one without takes the file's.
  const int own = JpegExifOrientation(data, size);
  const int apply = own == kOrientationAsStored ? found.orientation : kOrientationAsStored;
  bool overBudget = false;
  if (!DecodeJpegDataScaled(data, size, OrientedSize(box, apply), dib, deadline, &overBudget))
    return overBudget ? DecodeStatus::kOverBudget : DecodeStatus::kDamaged;
  if (!OrientDib(dib, apply)) {
    dib.Empty();
    return DecodeStatus::kTooLarge;
  }
  // The largest preview, turned as the decoded one was.
  if (pictureSize) *pictureSize = OrientedSize(ChooseRawPreview(found, QSize())->size, own != kOrientationAsStored ? own : apply);
  return DecodeStatus::kOk;
}

}  // namespace tarsel
