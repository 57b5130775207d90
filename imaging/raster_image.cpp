/*
 * Decodes colour JPEGs into a bottom-up 24-bit buffer and encodes such a buffer back to a file.
 * Both load methods drop the old picture and share Load, which checks the header and the memory
 * needed, has Allocate make the buffer, and decodes one output pass into it. The EXIF segment
 * waits in m_exif until SaveJpeg writes it. SaveJpeg works from m_pixels and its dimensions, which
 * SetPixels may have pointed at a caller's buffer.
 */
#include "imaging/raster_image.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/coxdib.h"
#include "imaging/jpeg_handles.h"
#include "imaging/orientation.h"
#include "platform/native_file.h"

namespace tarsel {
namespace {

// Stores the value low byte first on any machine: 1920 (0x780) becomes 80 07 00 00.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Forgets a buffer handed over through SetPixels without freeing it; only m_section is the image's
// own memory.
void CRasterImage::Drop() {
  m_exif.clear();
  m_section.clear();
  m_section.shrink_to_fit();
  m_infoHeader.clear();
  m_pixels = nullptr;
  m_bitsPerPixel = m_width = m_height = m_stride = 0;
}

bool CRasterImage::Allocate(int width, int height) {
  Drop();
  if (width <= 0 || height <= 0 || int64_t(width) * height > kMaxDibPixels) return false;
  m_bitsPerPixel = 24;
  m_width = width;
  m_height = height;
  m_rowsPerRead = 1;
  // Rounds the row up to a multiple of four bytes: 5 pixels take 15 bytes and get a stride of 16.
  m_stride = (width * 3 + 3) & ~3;
  m_infoHeader.assign(40, 0);
  PutU32(m_infoHeader.data(), 40);
  PutU32(m_infoHeader.data() + 4, uint32_t(width));
  PutU32(m_infoHeader.data() + 8, uint32_t(height));
  // The low bytes of two 16-bit fields, one plane and 24 bits per pixel. The positive height above
  // means bottom-up rows.
  m_infoHeader[12] = 1;
  m_infoHeader[14] = 24;
  try {
    m_section.assign(size_t(m_stride) * size_t(height), 0);
  } catch (const std::bad_alloc&) {
    // Clears the dimensions already set above, so that a failed allocation leaves an empty image.
    Drop();
    return false;
  }
  m_pixels = m_section.data();
  return true;
}

// Leaves m_bitsPerPixel and the EXIF segment as the last load set them. On an image without a
// loaded picture the depth is 0 and SaveJpeg refuses.
void CRasterImage::SetPixels(uint8_t* pixels, int width, int height, int stride) {
  m_pixels = pixels;
  m_width = width;
  m_height = height;
  m_stride = stride;
}

namespace {

// The first EXIF segment the library kept whole; empty when there is none.
std::vector<uint8_t> SavedExifSegment(j_decompress_ptr c) {
  for (jpeg_saved_marker_ptr m = c->marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && m->data_length == m->original_length &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0)
      return std::vector<uint8_t>(m->data, m->data + m->data_length);
  return {};
}

bool Load(jpeg::Decompressor& d, CRasterImage& image, const std::function<bool(int, int)>& allocate) {
  j_decompress_ptr c = d.get();
  if (!jpeg::Guarded(d.err(), [&] {
        // Must precede jpeg_read_header, which is what reads the markers; they would otherwise be
        // skipped.
        jpeg_save_markers(c, JPEG_APP0 + 1, 0xFFFF);
        jpeg_read_header(c, TRUE);
        if (int64_t(c->image_width) * c->image_height > kMaxDibPixels) return false;
        c->buffered_image = TRUE;
        c->scale_num = 1;
        c->scale_denom = 1;
        // These three settings shape the exact pixel values: a fast integer transform, colour
        // samples repeated instead of interpolated, and no smoothing of coarse progressive blocks.
        c->dct_method = JDCT_IFAST;
        c->do_fancy_upsampling = FALSE;
        c->do_block_smoothing = FALSE;
        jpeg_calc_output_dimensions(c);
        // Buffered decoding holds every picture's coefficients whole: a header that declares more than
        // a decode may take is refused before the library sets any of it up.
        if (jpeg::LibraryWorkingBytes(c) + int64_t(c->output_width) * 3 * c->output_height > kMaxDecodeBytes)
          return false;
        return c->out_color_space == JCS_RGB && c->output_components == 3;
      }))
    return false;
  if (!allocate(int(c->output_width), int(c->output_height))) return false;
  // After allocate, because Allocate calls Drop and would clear the segment; before
  // jpeg_finish_decompress, which releases the marker list.
  image.SetExifSegment(SavedExifSegment(c));
  uint8_t* pixels = image.Pixels();
  const int h = image.Height();
  const int stride = image.Stride();
  return jpeg::Guarded(d.err(), [&] {
    jpeg_start_decompress(c);
    // Nothing has read ahead of the scan found with the header, so a progressive file is shown
    // from its first scan.
    jpeg_start_output(c, c->input_scan_number);
    // The first row read is the top of the picture: the last row of the bottom-up buffer.
    while (c->output_scanline < c->output_height) {
      JSAMPROW row = pixels + int64_t(h - 1 - int(c->output_scanline)) * stride;
      if (jpeg_read_scanlines(c, &row, 1) != 1) return false;
    }
    jpeg_finish_output(c);
    jpeg_finish_decompress(c);
    return true;
  });
}

}  // namespace

bool CRasterImage::LoadJpeg(const QString& path) {
  Drop();
  jpeg::FilePtr file = jpeg::OpenFile(path, "rb");
  jpeg::Decompressor d;
  if (!file || !d.Open(file.get())) return false;
  if (Load(d, *this, [this](int w, int h) { return Allocate(w, h); })) return true;
  // Decoding may have failed partway through the rows, so the partly filled picture is discarded.
  Drop();
  return false;
}

bool CRasterImage::LoadJpegData(const uint8_t* data, size_t size) {
  Drop();
  jpeg::Decompressor d;
  if (!d.Open(data, static_cast<unsigned long>(size))) return false;
  if (Load(d, *this, [this](int w, int h) { return Allocate(w, h); })) return true;
  Drop();
  return false;
}

bool CRasterImage::SaveJpeg(const QString& path, bool progressive, int quality) {
  // SetPixels checks nothing, so its values are tested here; a stride below three bytes per pixel
  // would make rows overlap.
  if (!m_pixels || m_bitsPerPixel != 24 || m_width <= 0 || m_height <= 0 || m_stride < m_width * 3) return false;
  if (path.isEmpty()) return false;
  // Written beside the target and renamed over it when complete, so a failure never leaves a
  // half-written picture in place of the user's file.
  QByteArray temp = EncodeFileName(path) + ".XXXXXX";
  // Replaces the six X's in place. The shared directory keeps the later rename within one file
  // system.
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp creates the file for its owner alone, and the mask can only be read by setting it.
  // With a mask of 022 the file gets 0644.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // On success the stream owns the descriptor; on failure it must be closed by hand.
  jpeg::FilePtr file(fdopen(fd, "wb"));
  if (!file) {
    ::close(fd);
    ::unlink(temp.constData());
    return false;
  }
  bool ok = false;
  {
    // The inner scope destroys the compressor before the stream it writes to is closed.
    jpeg::Compressor comp;
    if (comp.Open(file.get())) {
      j_compress_ptr c = comp.get();
      uint8_t* pixels = m_pixels;
      const int w = m_width, h = m_height, stride = m_stride;
      // The source's EXIF block, its dimensions brought to what is written. It goes first, in place
      // of the JFIF header, as cameras write it.
      const std::vector<uint8_t> exif = m_exif.empty() ? m_exif : ExifWithPixelDimensions(m_exif, QSize(w, h));
      ok = jpeg::Guarded(comp.err(), [&] {
        c->image_width = JDIMENSION(w);
        c->image_height = JDIMENSION(h);
        c->input_components = 3;
        c->in_color_space = JCS_RGB;
        jpeg_set_defaults(c);
        jpeg_set_quality(c, std::clamp(quality, 0, 100), TRUE);
        if (progressive) jpeg_simple_progression(c);
        // Set after jpeg_set_defaults, which resets it, and before jpeg_start_compress, which uses
        // it. The marker itself must go between that call and the first row.
        if (!exif.empty()) c->write_JFIF_header = FALSE;
        jpeg_start_compress(c, TRUE);
        if (!exif.empty()) jpeg_write_marker(c, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
        while (c->next_scanline < c->image_height) {
          JSAMPROW row = pixels + int64_t(h - 1 - int(c->next_scanline)) * stride;
          jpeg_write_scanlines(c, &row, 1);
        }
        jpeg_finish_compress(c);
        return true;
      });
    }
  }
  // Taken from its owner so that the result of closing can be checked: a full disk may show only
  // here.
  std::FILE* raw = file.release();
  const bool closed = std::fflush(raw) == 0 && std::fclose(raw) == 0;
  if (ok && closed && std::rename(temp.constData(), EncodeFileName(path).constData()) == 0) return true;
  ::unlink(temp.constData());
  return false;
}

}  // namespace tarsel
