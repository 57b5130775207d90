#include "imaging/exif_thumbnail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include "imaging/jpeg_handles.h"

namespace tarsel {
namespace {

struct ExifDataUnref {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataUnref>;

struct ExifEntryUnref {
  void operator()(ExifEntry* e) const { exif_entry_unref(e); }
};

const uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};

// The payload of the first APP1 segment that starts with the EXIF identifier, found by walking the
// marker segments from the start of the file up to the first scan.
bool FindExifSegment(const uint8_t* data, size_t size, const uint8_t** seg, size_t* segSize) {
  if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  size_t pos = 2;
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) return false;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return false;  // scan or end: no EXIF before the picture data
    const size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
    if (length < 2 || pos + 2 + length > size) return false;
    const uint8_t* payload = data + pos + 4;
    const size_t payloadSize = length - 2;
    if (marker == 0xE1 && payloadSize > sizeof kExifId && std::memcmp(payload, kExifId, sizeof kExifId) == 0) {
      *seg = payload;
      *segSize = payloadSize;
      return true;
    }
    pos += 2 + length;
  }
  return false;
}

int ShortTag(ExifData* ed, ExifIfd ifd, ExifTag tag, int fallback) {
  ExifEntry* e = exif_content_get_entry(ed->ifd[ifd], tag);
  if (!e || e->format != EXIF_FORMAT_SHORT || e->components < 1 || !e->data || e->size < 2) return fallback;
  return exif_get_short(e->data, exif_data_get_byte_order(ed));
}

bool SetShortTag(ExifData* ed, ExifIfd ifd, ExifTag tag, int value) {
  std::unique_ptr<ExifEntry, ExifEntryUnref> e(exif_entry_new());
  if (!e) return false;
  exif_content_add_entry(ed->ifd[ifd], e.get());
  exif_entry_initialize(e.get(), tag);
  if (!e->data || e->size < 2) return false;
  exif_set_short(e->data, exif_data_get_byte_order(ed), ExifShort(value));
  return true;
}

// libexif's option (bit 1 of ExifDataOption, on by default) under which it adds the entries the EXIF
// standard requires and corrects the ones it finds while loading and saving.
constexpr auto kExifAddsAndCorrectsEntries = static_cast<ExifDataOption>(1 << 1);

// An empty EXIF block that keeps entries exactly as read or set: libexif would otherwise add or
// correct entries of its own behind our back.
ExifDataPtr NewVerbatimExifData() {
  ExifDataPtr ed(exif_data_new());
  if (ed) exif_data_unset_option(ed.get(), kExifAddsAndCorrectsEntries);
  return ed;
}

}  // namespace

EmbeddedThumbnail ReadEmbeddedThumbnail(const uint8_t* data, size_t size) {
  const uint8_t* seg = nullptr;
  size_t segSize = 0;
  if (!FindExifSegment(data, size, &seg, &segSize)) return EmbeddedThumbnail{};
  return ReadEmbeddedThumbnailFromExif(seg, segSize);
}

EmbeddedThumbnail ReadEmbeddedThumbnailFromExif(const uint8_t* seg, size_t segSize) {
  EmbeddedThumbnail out;
  if (!seg || segSize <= sizeof kExifId || std::memcmp(seg, kExifId, sizeof kExifId) != 0) return out;
  ExifDataPtr ed = NewVerbatimExifData();
  if (!ed) return out;
  exif_data_load_data(ed.get(), seg, unsigned(segSize));
  out.orientation = ShortTag(ed.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, 1);
  out.thumbOrientation = ShortTag(ed.get(), EXIF_IFD_1, EXIF_TAG_ORIENTATION, 0);
  if (ed->data && ed->size > 2 && ed->data[0] == 0xFF && ed->data[1] == 0xD8) {
    out.present = true;
    out.jpeg = QByteArray(reinterpret_cast<const char*>(ed->data), int(ed->size));
  }
  return out;
}

QSize JpegDeclaredSize(const uint8_t* data, size_t size) {
  jpeg::Decompressor d;
  if (!d.Open(data, static_cast<unsigned long>(size))) return QSize();
  QSize out;
  jpeg::Guarded(d.err(), [&] {
    jpeg_read_header(d.get(), TRUE);
    out = QSize(int(d.get()->image_width), int(d.get()->image_height));
    return true;
  });
  return out;
}

bool EmbeddedThumbnailFits(const QSize& picture, int orientation, const QSize& thumb, int thumbOrientation,
                           const QSize& target) {
  if (picture.isEmpty() || thumb.isEmpty()) return false;
  if (thumbOrientation != 0 && thumbOrientation != orientation) return false;
  if (thumb.width() < target.width() || thumb.height() < target.height()) return false;
  // The shorter side within one pixel of what the longer side and the picture's proportions give.
  const int64_t pw = picture.width(), ph = picture.height(), tw = thumb.width(), th = thumb.height();
  return std::llabs(th * pw - tw * ph) <= std::max(pw, ph);
}

QByteArray AddExifThumbnail(const QByteArray& jpeg, const QByteArray& thumbJpeg, int orientation,
                            int thumbOrientation) {
  if (jpeg.size() < 2 || uint8_t(jpeg[0]) != 0xFF || uint8_t(jpeg[1]) != 0xD8 || thumbJpeg.isEmpty()) return {};
  ExifDataPtr ed = NewVerbatimExifData();
  if (!ed) return {};
  exif_data_set_byte_order(ed.get(), EXIF_BYTE_ORDER_INTEL);
  exif_data_set_data_type(ed.get(), EXIF_DATA_TYPE_COMPRESSED);
  if (!SetShortTag(ed.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, orientation)) return {};
  if (thumbOrientation != 0 && !SetShortTag(ed.get(), EXIF_IFD_1, EXIF_TAG_ORIENTATION, thumbOrientation)) return {};
  // The block owns its thumbnail and frees it with the default allocator's free().
  ed->data = static_cast<unsigned char*>(std::malloc(size_t(thumbJpeg.size())));
  if (!ed->data) return {};
  std::memcpy(ed->data, thumbJpeg.constData(), size_t(thumbJpeg.size()));
  ed->size = unsigned(thumbJpeg.size());
  unsigned char* block = nullptr;
  unsigned int blockSize = 0;
  exif_data_save_data(ed.get(), &block, &blockSize);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(block, &std::free);
  if (!block || blockSize == 0 || blockSize + 2 > 0xFFFF) return {};
  QByteArray out;
  out.reserve(jpeg.size() + int(blockSize) + 4);
  out.append(jpeg.left(2));
  out.append(char(0xFF)).append(char(0xE1));
  out.append(char((blockSize + 2) >> 8)).append(char((blockSize + 2) & 0xFF));
  out.append(reinterpret_cast<const char*>(block), int(blockSize));
  out.append(jpeg.mid(2));
  return out;
}

}  // namespace tarsel
