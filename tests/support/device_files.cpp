/*
 * Builds picture files in memory: JPEG, PNG and HEIC pictures that carry an orientation, and small
 * camera raw files around a JPEG preview. Qt and libheif do the encoding, while the containers and
 * metadata blocks around it are largely written by hand with the byte helpers. TIFF directories go
 * through TiffWriter, which collects entries and data blocks first and works out offsets only in
 * Build. MakeRaw picks one of three builders by layout, and each returns the bytes with the place
 * of the preview and of the field leading to it. Those places are calculated from sizes, so a
 * change to a header must be carried into them.
 */
#include "tests/support/device_files.h"

#include <libheif/heif.h>
#include <zlib.h>

#include <QBuffer>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace tarsel::test {
namespace {

// ---- bytes ----

void Put16(QByteArray& b, uint16_t v, bool be) {
  // The casts keep only the low byte: 0x0112 becomes 01 12 in big-endian order and 12 01 in
  // little-endian order.
  const char c[2] = {char(be ? v >> 8 : v), char(be ? v : v >> 8)};
  b.append(c, 2);
}
void Put32(QByteArray& b, uint32_t v, bool be) {
  for (int i = 0; i < 4; ++i) b.append(char(be ? v >> (24 - 8 * i) : v >> (8 * i)));
}
// Overwrites four bytes in place, so the buffer must already reach at + 4. It serves offsets that
// are known only after the layout is done.
void Patch32(QByteArray& b, qsizetype at, uint32_t v, bool be) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(be ? v >> (24 - 8 * i) : v >> (8 * i));
}
QByteArray Be32(uint32_t v) {
  QByteArray b;
  Put32(b, v, true);
  return b;
}
QByteArray Be16(uint16_t v) {
  QByteArray b;
  Put16(b, v, true);
  return b;
}

// An EXIF APP1 payload ("Exif\0\0" and a little-endian TIFF block) holding only the orientation.
QByteArray ExifOrientationBlock(int orientation, bool withPrefix = true) {
  QByteArray b;
  // The explicit length is needed because the literal holds zero bytes, at which a plain C string
  // would end. The PNG chunk and the HEIF item are made without this prefix.
  if (withPrefix) b.append("Exif\0\0", 6);
  b.append("II*\0", 4);
  // The directory starts at byte 8, right after the magic bytes and this field. With one entry the
  // block takes 8 + 2 + 12 + 4 = 26 bytes, or 32 with the prefix.
  Put32(b, 8, false);
  Put16(b, 1, false);
  Put16(b, 0x0112, false);
  Put16(b, 3, false);
  Put32(b, 1, false);
  Put16(b, uint16_t(orientation), false);
  // A SHORT fills only half of the four-byte value field, so two zero bytes complete it; the four
  // after them say that no directory follows.
  Put16(b, 0, false);
  Put32(b, 0, false);
  return b;
}

// ---- TIFF ----

// Directories written one after the other, each followed by its values that do not fit in an entry,
// then the data blocks the entries point to.
class TiffWriter {
 public:
  // The value comes from one of three sources: the bytes in value, the offset of a block, or the
  // offsets of directories. The last two stay plain indices until Build, so an entry can be made
  // before any position is known.
  struct Entry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    QByteArray value;        // in the file's byte order; inline when 4 bytes or fewer
    int blob = -1;           // the value is the offset of this data block
    std::vector<int> ifds;   // the values are the offsets of these directories
  };

  // The byte order is fixed here because the entry makers encode their values at once, long before
  // Build.
  explicit TiffWriter(bool be) : be_(be) {}

  Entry Short(uint16_t tag, std::initializer_list<uint16_t> values) const {
    Entry e{tag, 3, uint32_t(values.size()), {}, -1, {}};
    for (uint16_t v : values) Put16(e.value, v, be_);
    return e;
  }
  Entry Long(uint16_t tag, std::initializer_list<uint32_t> values) const {
    Entry e{tag, 4, uint32_t(values.size()), {}, -1, {}};
    for (uint32_t v : values) Put32(e.value, v, be_);
    return e;
  }
  // The count includes the terminating zero: "Canon" gives 6 bytes, too many to sit inside the
  // entry.
  Entry Ascii(uint16_t tag, const char* text) const {
    Entry e{tag, 2, uint32_t(std::strlen(text) + 1), QByteArray(text, qsizetype(std::strlen(text) + 1)), -1, {}};
    return e;
  }
  // The four zero bytes only hold the place, so that ValueBytes counts the entry as inline; Build
  // replaces them with the real offset.
  Entry BlobOffset(uint16_t tag, int blob) const { return Entry{tag, 4, 1, QByteArray(4, '\0'), blob, {}}; }
  // Takes the block's size right away, so the block must have been added before.
  Entry BlobLength(uint16_t tag, int blob) const { return Long(tag, {uint32_t(blobs_[size_t(blob)].size())}); }
  // The count is the block's length while the value is its offset, so this single entry gives
  // both.
  Entry Undefined(uint16_t tag, int blob) const {
    return Entry{tag, 7, uint32_t(blobs_[size_t(blob)].size()), QByteArray(4, '\0'), blob, {}};
  }
  // The value stays empty until Build, and ValueBytes counts four bytes per directory instead. One
  // offset fits in the entry; two take 8 bytes outside it.
  Entry SubIfds(std::vector<int> ifds) const { return Entry{0x014A, 4, uint32_t(ifds.size()), {}, -1, std::move(ifds)}; }

  int AddBlob(const QByteArray& data) {
    blobs_.push_back(data);
    return int(blobs_.size() - 1);
  }
  int AddIfd(std::vector<Entry> entries) {
    // TIFF wants the entries of a directory in ascending tag order, so callers may list them in
    // any order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    ifds_.push_back({std::move(entries), -1});
    return int(ifds_.size() - 1);
  }
  // Without this call a directory ends its chain.
  void Chain(int from, int to) { ifds_[size_t(from)].next = to; }

  // Writes everything after `header` (which must end where the first directory begins).
  QByteArray Build(const QByteArray& header) {
    // Offsets first: each directory, its out-of-line values, then the blocks.
    uint32_t at = uint32_t(header.size());
    ifdOffsets_.clear();
    for (const Ifd& ifd : ifds_) {
      ifdOffsets_.push_back(at);
      // Two bytes for the entry count, 12 per entry and 4 for the next directory's offset: nine
      // entries take 114 bytes.
      at += 2 + 12 * uint32_t(ifd.entries.size()) + 4;
      for (const Entry& e : ifd.entries) {
        const uint32_t bytes = ValueBytes(e);
        // Longer values are rounded up to an even size: "Camera Maker" with its zero is 13 bytes
        // and takes 14. The writing pass below must pad in the same way, or the offsets after it
        // no longer match.
        if (bytes > 4) at += (bytes + 1) & ~1u;
      }
    }
    blobOffsets_.clear();
    for (const QByteArray& blob : blobs_) {
      blobOffsets_.push_back(at);
      at += (uint32_t(blob.size()) + 1) & ~1u;
    }
    QByteArray out = header;
    for (size_t n = 0; n < ifds_.size(); ++n) {
      const Ifd& ifd = ifds_[n];
      QByteArray extra;
      // The long values start right behind the directory's last field; extra gathers them until
      // the directory itself is complete.
      const uint32_t extraAt = ifdOffsets_[n] + 2 + 12 * uint32_t(ifd.entries.size()) + 4;
      Put16(out, uint16_t(ifd.entries.size()), be_);
      for (const Entry& e : ifd.entries) {
        QByteArray value = e.value;
        if (e.blob >= 0) {
          value.clear();
          Put32(value, blobOffsets_[size_t(e.blob)], be_);
          // Nothing of this entry is written yet, and its value field comes after 2 bytes of tag,
          // 2 of type and 4 of count, hence the 8.
          fields_[{int(n), e.tag}] = uint32_t(out.size() + 8);
        }
        if (!e.ifds.empty()) {
          value.clear();
          for (int i : e.ifds) Put32(value, ifdOffsets_[size_t(i)], be_);
        }
        Put16(out, e.tag, be_);
        Put16(out, e.type, be_);
        Put32(out, e.count, be_);
        if (value.size() <= 4) {
          // The zeros go behind the value in both byte orders, because a short TIFF value sits at
          // the start of its field.
          out.append(value.leftJustified(4, '\0'));
        } else {
          Put32(out, extraAt + uint32_t(extra.size()), be_);
          extra.append(value);
          if (extra.size() % 2) extra.append('\0');
        }
      }
      Put32(out, ifd.next >= 0 ? ifdOffsets_[size_t(ifd.next)] : 0, be_);
      out.append(extra);
    }
    for (const QByteArray& blob : blobs_) {
      out.append(blob);
      if (blob.size() % 2) out.append('\0');
    }
    return out;
  }

  // Holds a position only after Build has run, as does IfdOffsetOf.
  uint32_t BlobOffsetOf(int blob) const { return blobOffsets_[size_t(blob)]; }
  uint32_t IfdOffsetOf(int ifd) const { return ifdOffsets_[size_t(ifd)]; }
  // Where the entry `tag` of directory `ifd` keeps the offset of its block.
  uint32_t FieldOf(int ifd, uint16_t tag) const { return fields_.at({ifd, tag}); }

 private:
  struct Ifd {
    std::vector<Entry> entries;
    // Index of the next directory in the chain, or -1 at its end.
    int next;
  };
  // Must give the same size as the value Build finally writes, since the first pass reserves room
  // by it.
  static uint32_t ValueBytes(const Entry& e) { return e.ifds.empty() ? uint32_t(e.value.size()) : 4 * uint32_t(e.ifds.size()); }

  bool be_;
  std::vector<Ifd> ifds_;
  std::vector<QByteArray> blobs_;
  std::vector<uint32_t> ifdOffsets_, blobOffsets_;
  // Keyed by directory and tag, because one tag can occur in several directories. Only entries
  // that point to a block are recorded.
  std::map<std::pair<int, uint16_t>, uint32_t> fields_;
};

// A stand-in for the sensor's data: bytes that look like a lossless JPEG stream (which no preview
// reader may take for a picture), or plain sensor words.
QByteArray SensorData(bool losslessJpeg) {
  QByteArray b;
  if (losslessJpeg) b.append("\xFF\xD8\xFF\xC3\x00\x0B\x0E\x01\x00\x02\x00\x01\x00\x11\x00", 15);
  // As 37 is odd, the bytes run through all 256 values before they repeat, and a 0xFF is followed
  // by 0x24. The pattern therefore holds no FF D8 that a search for a JPEG start could hit.
  for (int i = 0; i < 4096; ++i) b.append(char((i * 37) & 0xFF));
  return b;
}

// Uncompressed 8-bit RGB rows, top row first (a TIFF strip).
QByteArray RgbStrip(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  QByteArray b;
  // Qt pads rows to a multiple of four bytes and a strip has no padding, so a 5-pixel row copies
  // 15 of its 16 bytes.
  for (int y = 0; y < rgb.height(); ++y) b.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
  return b;
}

// Each case adds its blocks and directories, prepares the header and sets first, previewIfd,
// previewTag and previewBlob. The common end builds the file and turns these indices into
// positions, so a new layout has to set all of them.
RawFile TiffRaw(const RawSpec& spec) {
  RawFile made;
  const bool be = spec.layout == RawLayout::kNef;  // Nikon writes big-endian files
  made.bigEndian = be;
  TiffWriter t(be);
  const QByteArray preview = JpegOf(spec.preview);
  const QByteArray thumb = spec.thumbnail.isNull() ? QByteArray() : JpegOf(spec.thumbnail);
  const uint16_t orientation = uint16_t(spec.orientation);
  const uint32_t pw = uint32_t(spec.preview.width()), ph = uint32_t(spec.preview.height());
  QByteArray header;
  int previewIfd = -1;
  uint16_t previewTag = 0;
  int previewBlob = -1;
  int first = -1;
  switch (spec.layout) {
    case RawLayout::kDng: {
      // IFD0: the small uncompressed thumbnail; sub-directories: the sensor's data and the preview.
      const int raw = t.AddBlob(SensorData(true));
      previewBlob = t.AddBlob(preview);
      const int rawIfd = t.AddIfd({t.Long(0x00FE, {0}), t.Long(0x0100, {4000}), t.Long(0x0101, {3000}),
                                   t.Short(0x0103, {7}), t.Short(0x0106, {32803}), t.BlobOffset(0x0111, raw),
                                   t.BlobLength(0x0117, raw)});
      previewIfd = t.AddIfd({t.Long(0x00FE, {1}), t.Long(0x0100, {pw}), t.Long(0x0101, {ph}),
                             t.Short(0x0102, {8, 8, 8}), t.Short(0x0103, {7}), t.Short(0x0106, {6}),
                             t.BlobOffset(0x0111, previewBlob), t.Short(0x0115, {3}),
                             t.BlobLength(0x0117, previewBlob)});
      previewTag = 0x0111;
      // The first directory needs some picture of its own, so a missing thumbnail is replaced by a
      // shrunken preview. Called like this, scaled ignores the proportions and gives exactly 256 x
      // 171.
      const QImage small = spec.thumbnail.isNull() ? spec.preview.scaled(256, 171) : spec.thumbnail;
      const int strip = t.AddBlob(RgbStrip(small));
      std::vector<TiffWriter::Entry> ifd0 = {
          t.Long(0x00FE, {1}), t.Long(0x0100, {uint32_t(small.width())}), t.Long(0x0101, {uint32_t(small.height())}),
          t.Short(0x0102, {8, 8, 8}), t.Short(0x0103, {1}), t.Short(0x0106, {2}), t.Ascii(0x010F, "Camera Maker"),
          t.Ascii(0x0110, "Model X"), t.BlobOffset(0x0111, strip), t.Short(0x0112, {orientation}),
          t.Short(0x0115, {3}), t.BlobLength(0x0117, strip), t.SubIfds({rawIfd, previewIfd})};
      TiffWriter::Entry version{0xC612, 1, 4, QByteArray("\x01\x04\x00\x00", 4), -1, {}};
      ifd0.push_back(version);
      // Added last because its SubIfds entry needs the indices of the other two. It therefore
      // stands third in the file, and the patched header offset is what makes it the first
      // directory for a reader.
      first = t.AddIfd(ifd0);
      header = QByteArray(be ? "MM\0*\0\0\0\0" : "II*\0\0\0\0\0", 8);
      break;
    }
    case RawLayout::kCr2: {
      // IFD0: the full-size JPEG as a strip; IFD1: the thumbnail; IFD3: the sensor's lossless stream.
      previewBlob = t.AddBlob(preview);
      previewIfd = t.AddIfd({t.Long(0x0100, {pw}), t.Long(0x0101, {ph}), t.Short(0x0102, {8, 8, 8}),
                             t.Short(0x0103, {6}), t.Ascii(0x010F, "Canon"), t.Ascii(0x0110, "Canon EOS"),
                             t.BlobOffset(0x0111, previewBlob), t.Short(0x0112, {orientation}),
                             t.BlobLength(0x0117, previewBlob)});
      previewTag = 0x0111;
      first = previewIfd;
      // The tail of the chain: the sensor's directory follows the thumbnail's when there is one
      // and the preview's otherwise.
      int last = previewIfd;
      if (!thumb.isEmpty()) {
        const int tb = t.AddBlob(thumb);
        const int ifd1 = t.AddIfd({t.Short(0x0103, {6}), t.BlobOffset(0x0201, tb), t.BlobLength(0x0202, tb)});
        t.Chain(last, ifd1);
        last = ifd1;
      }
      const int raw = t.AddBlob(SensorData(true));
      const int ifd3 = t.AddIfd({t.Short(0x0103, {6}), t.BlobOffset(0x0111, raw), t.BlobLength(0x0117, raw)});
      t.Chain(last, ifd3);
      // The four zero bytes at position 12 receive the offset of the sensor's directory after
      // Build.
      header = QByteArray("II*\0\x10\0\0\0CR\x02\0\0\0\0\0", 16);
      break;
    }
    case RawLayout::kNef:
    case RawLayout::kArw: {
      // IFD0 (NEF: a small RGB thumbnail; ARW: the preview itself) and sub-directories with the
      // preview JPEG and the sensor's data.
      previewBlob = t.AddBlob(preview);
      const int raw = t.AddBlob(SensorData(false));
      const int rawIfd = t.AddIfd({t.Long(0x00FE, {0}), t.Short(0x0103, {spec.layout == RawLayout::kNef ? uint16_t(34713) : uint16_t(32767)}),
                                   t.Short(0x0106, {32803}), t.BlobOffset(0x0111, raw), t.BlobLength(0x0117, raw)});
      // Both layouts keep the preview's offset under this tag, NEF in a sub-directory and ARW in
      // the first directory.
      previewTag = 0x0201;
      std::vector<TiffWriter::Entry> ifd0;
      if (spec.layout == RawLayout::kNef) {
        previewIfd = t.AddIfd({t.Long(0x00FE, {1}), t.Short(0x0103, {6}), t.BlobOffset(0x0201, previewBlob),
                               t.BlobLength(0x0202, previewBlob)});
        const QImage small = spec.thumbnail.isNull() ? spec.preview.scaled(160, 120) : spec.thumbnail;
        const int strip = t.AddBlob(RgbStrip(small));
        ifd0 = {t.Long(0x00FE, {1}), t.Long(0x0100, {uint32_t(small.width())}), t.Long(0x0101, {uint32_t(small.height())}),
                t.Short(0x0102, {8, 8, 8}), t.Short(0x0103, {1}), t.Short(0x0106, {2}),
                t.Ascii(0x010F, "NIKON CORPORATION"), t.BlobOffset(0x0111, strip), t.Short(0x0112, {orientation}),
                t.BlobLength(0x0117, strip), t.SubIfds({previewIfd, rawIfd})};
        first = t.AddIfd(ifd0);
      } else {
        ifd0 = {t.Long(0x00FE, {1}), t.Short(0x0103, {6}), t.Ascii(0x010F, "SONY"), t.Short(0x0112, {orientation}),
                t.BlobOffset(0x0201, previewBlob), t.BlobLength(0x0202, previewBlob), t.SubIfds({rawIfd})};
        // One directory plays both parts here, so the thumbnail's directory is chained to the one
        // that holds the preview.
        first = previewIfd = t.AddIfd(ifd0);
        if (!thumb.isEmpty()) {
          const int tb = t.AddBlob(thumb);
          t.Chain(first, t.AddIfd({t.Short(0x0103, {6}), t.BlobOffset(0x0201, tb), t.BlobLength(0x0202, tb)}));
        }
      }
      header = QByteArray(be ? "MM\0*\0\0\0\0" : "II*\0\0\0\0\0", 8);
      break;
    }
    case RawLayout::kRw2: {
      previewBlob = t.AddBlob(preview);
      const int raw = t.AddBlob(SensorData(false));
      first = previewIfd = t.AddIfd({t.Short(0x0002, {uint16_t(4000)}), t.Short(0x0003, {uint16_t(3000)}),
                                     t.Undefined(0x002E, previewBlob), t.Ascii(0x010F, "Panasonic"),
                                     t.Short(0x0112, {orientation}), t.BlobOffset(0x0118, raw)});
      previewTag = 0x002E;
      header = QByteArray("IIU\0\0\0\0\0", 8);
      break;
    }
    // RAF and CR3 are not built from a TIFF file, and MakeRaw sends them elsewhere. Anything else
    // unknown gets a result with empty bytes.
    default:
      return made;
  }
  // The header's first-directory offset (and CR2's raw directory) are patched in below.
  QByteArray bytes = t.Build(header);
  Patch32(bytes, 4, t.IfdOffsetOf(first), be);
  // Indices follow the order of the AddIfd calls: preview 0, thumbnail 1 if present, so the
  // sensor's directory is 1 or 2.
  if (spec.layout == RawLayout::kCr2) Patch32(bytes, 12, t.IfdOffsetOf(first + (thumb.isEmpty() ? 1 : 2)), false);
  made.bytes = bytes;
  made.previewOffset = t.BlobOffsetOf(previewBlob);
  made.previewOffsetField = t.FieldOf(previewIfd, previewTag);
  return made;
}

RawFile RafRaw(const RawSpec& spec) {
  RawFile made;
  made.bigEndian = true;
  // The embedded JPEG carries its own EXIF block with the orientation, as Fujifilm's does.
  const QByteArray jpeg = JpegOf(spec.preview, spec.orientation);
  QByteArray b("FUJIFILMCCD-RAW 0201FF129502", 28);
  b.append(QByteArray("X-T30").leftJustified(32, '\0'));
  b.append("0100", 4);
  b.append(QByteArray(20, '\0'));
  const uint32_t jpegAt = 160;
  // The parts so far take 28 + 32 + 4 + 20 = 84 bytes, so the preview's offset is stored at 84 and
  // the four fields end at 100.
  made.previewOffsetField = uint32_t(b.size());
  b.append(Be32(jpegAt));
  b.append(Be32(uint32_t(jpeg.size())));
  const QByteArray sensor = SensorData(false);
  b.append(Be32(jpegAt + uint32_t(jpeg.size())));  // the sensor's header
  b.append(Be32(uint32_t(sensor.size())));
  // Fills up with zeros to byte 160. leftJustified does not shorten, so the header has to stay
  // within jpegAt for the stored offset to be true.
  b = b.leftJustified(jpegAt, '\0');
  b.append(jpeg);
  b.append(sensor);
  made.bytes = b;
  made.previewOffset = jpegAt;
  return made;
}

// The size counts its own 8 header bytes: a payload of 100 gives 108. Exactly four characters are
// taken from type.
QByteArray Box(const char* type, const QByteArray& payload) {
  QByteArray b = Be32(uint32_t(8 + payload.size()));
  b.append(type, 4);
  b.append(payload);
  return b;
}

RawFile Cr3Raw(const RawSpec& spec) {
  RawFile made;
  made.bigEndian = true;
  static const char kMetadataUuid[] = "\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48";
  static const char kPreviewUuid[] = "\xea\xf4\x2b\x5e\x1c\x98\x4b\x88\xb9\xfb\xb7\xdc\x40\x6e\x4d\x16";
  // The literal is split after \x01 because the hex escape would otherwise take in the c that
  // follows.
  QByteArray ftyp = Box("ftyp", QByteArray("crx \0\0\0\x01" "crx isom", 16));
  // CMT1: the picture's TIFF directory (maker, model, orientation).
  TiffWriter t(false);
  const int ifd0 = t.AddIfd({t.Ascii(0x010F, "Canon"), t.Ascii(0x0110, "Canon EOS R"),
                             t.Short(0x0112, {uint16_t(spec.orientation)})});
  // This block is a complete TIFF structure, so its offsets count from its own start and not from
  // that of the raw file.
  QByteArray cmt1 = t.Build(QByteArray("II*\0\x08\0\0\0", 8));
  Patch32(cmt1, 4, t.IfdOffsetOf(ifd0), false);
  QByteArray meta(kMetadataUuid, 16);
  meta.append(Box("CNCV", "CanonCR3_001/00.09.00/00.00.00"));
  meta.append(Box("CMT1", cmt1));
  if (!spec.thumbnail.isNull()) {
    const QByteArray tj = JpegOf(spec.thumbnail);
    QByteArray thmb("\0\0\0\0", 4);
    thmb.append(Be16(uint16_t(spec.thumbnail.width())));
    thmb.append(Be16(uint16_t(spec.thumbnail.height())));
    thmb.append(Be32(uint32_t(tj.size())));
    thmb.append(Be16(1));
    thmb.append(Be16(0));
    thmb.append(tj);
    meta.append(Box("THMB", thmb));
  }
  QByteArray mvhd(100, '\0');
  const QByteArray moov = Box("moov", Box("uuid", meta) + Box("mvhd", mvhd));
  const QByteArray pj = JpegOf(spec.preview);
  QByteArray prvw("\0\0\0\0\0\x01", 6);
  prvw.append(Be16(uint16_t(spec.preview.width())));
  prvw.append(Be16(uint16_t(spec.preview.height())));
  prvw.append(Be16(1));
  prvw.append(Be32(uint32_t(pj.size())));
  QByteArray previewBox(kPreviewUuid, 16);
  previewBox.append(QByteArray("\0\0\0\0\0\0\0\x01", 8));
  // The PRVW box begins 16 + 8 = 24 bytes into the payload.
  const qsizetype prvwAt = previewBox.size();
  previewBox.append(Box("PRVW", prvw + pj));
  QByteArray b = ftyp + moov;
  const qsizetype uuidAt = b.size();
  b.append(Box("uuid", previewBox));
  b.append(Box("mdat", SensorData(false)));
  made.bytes = b;
  // Each 8 is a box header. With 16 bytes of fields in prvw, the JPEG starts 8 + 24 + 8 + 16 = 56
  // bytes after the start of the outer box.
  made.previewOffset = uint32_t(uuidAt + 8 + prvwAt + 8 + prvw.size());
  // The preview's place is given by its box's size: damaging that field makes the box claim more.
  made.previewOffsetField = uint32_t(uuidAt + 8 + prvwAt);
  return made;
}

// ---- HEIF ----

struct HeifContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifEncoderRelease {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct HeifHandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifOptionsFree {
  void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// Appends rather than assigns, so output handed over in several pieces still ends up whole and in
// order.
heif_error WriteToArray(heif_context*, const void* data, size_t size, void* userdata) {
  static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

QByteArray JpegOf(const QImage& image, int orientation, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPG", quality);
  // An orientation outside 1..8, such as the default 0, means no EXIF block. The size test covers
  // an encoder that wrote nothing.
  if (orientation < 1 || orientation > 8 || bytes.size() < 2) return bytes;
  const QByteArray exif = ExifOrientationBlock(orientation);
  QByteArray segment("\xFF\xE1", 2);
  // The length field counts itself but not the marker: 32 bytes of EXIF give 34.
  segment.append(Be16(uint16_t(exif.size() + 2)));
  segment.append(exif);
  // The segment goes between the two-byte start marker and the rest of the stream.
  return bytes.left(2) + segment + bytes.mid(2);
}

// Returns an empty array when creating, encoding or writing the picture fails. The unique_ptr
// owners release what was made so far on each of these exits.
QByteArray MakeHeic(const QImage& stored, const HeicSpec& spec) {
  const QImage rgb = stored.convertToFormat(QImage::Format_RGB888);
  heif_image* rawImage = nullptr;
  if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage).code !=
      heif_error_Ok)
    return {};
  std::unique_ptr<heif_image, HeifImageRelease> image(rawImage);
  if (heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8).code != heif_error_Ok)
    return {};
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  // The plane's rows may be longer than the pixels need, so the copy goes row by row with
  // libheif's stride on one side and Qt's on the other.
  for (int y = 0; y < rgb.height(); ++y) std::memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);

  std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
  heif_encoder* rawEncoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
    return {};
  std::unique_ptr<heif_encoder, HeifEncoderRelease> encoder(rawEncoder);
  heif_encoder_set_lossy_quality(encoder.get(), spec.quality);
  heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
  std::unique_ptr<heif_encoding_options, HeifOptionsFree> options(heif_encoding_options_alloc());
  // libheif numbers its orientations as EXIF does, so the value can be cast directly.
  options->image_orientation = static_cast<heif_orientation>(spec.orientation);
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle).code != heif_error_Ok)
    return {};
  // Declared after the context, so the handle is released before the context is freed.
  std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(rawHandle);
  if (spec.thumbnailBox > 0) {
    heif_image_handle* thumb = nullptr;
    heif_context_encode_thumbnail(context.get(), image.get(), handle.get(), encoder.get(), options.get(),
                                  spec.thumbnailBox, &thumb);
    // The pointer stays null when no thumbnail was made, and the file is then written without one.
    if (thumb) heif_image_handle_release(thumb);
  }
  if (spec.exifOrientation) {
    // HEIF's EXIF item starts with the offset of the TIFF header within it.
    QByteArray exif("\0\0\0\0", 4);
    exif.append(ExifOrientationBlock(spec.orientation, false));
    heif_context_add_exif_metadata(context.get(), handle.get(), exif.constData(), int(exif.size()));
  }
  QByteArray out;
  heif_writer writer{1, &WriteToArray};
  if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) return {};
  return out;
}

QByteArray MakePng(const QImage& image, int exifOrientation) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  if (exifOrientation < 1 || exifOrientation > 8) return bytes;
  // eXIf goes before the first IDAT chunk: right after IHDR (8 signature + 25 IHDR bytes).
  const QByteArray data = ExifOrientationBlock(exifOrientation, false);
  // The length covers the data alone, while the checksum covers type and data; typed joins those
  // two for crc32. With 26 bytes of data the whole chunk is 38 bytes.
  QByteArray chunk = Be32(uint32_t(data.size()));
  QByteArray typed("eXIf", 4);
  typed.append(data);
  chunk.append(typed);
  chunk.append(Be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size())))));
  return bytes.left(33) + chunk + bytes.mid(33);
}

// The layouts built on a plain TIFF file share the default branch.
RawFile MakeRaw(const RawSpec& spec) {
  switch (spec.layout) {
    case RawLayout::kRaf: return RafRaw(spec);
    case RawLayout::kCr3: return Cr3Raw(spec);
    default: return TiffRaw(spec);
  }
}

const char* RawExtension(RawLayout layout) {
  switch (layout) {
    case RawLayout::kDng: return ".dng";
    case RawLayout::kCr2: return ".CR2";
    case RawLayout::kNef: return ".NEF";
    case RawLayout::kArw: return ".ARW";
    case RawLayout::kRw2: return ".RW2";
    case RawLayout::kRaf: return ".RAF";
    case RawLayout::kCr3: return ".CR3";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new layout is not handled.
  return ".raw";
}

}  // namespace tarsel::test
