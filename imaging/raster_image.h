#pragma once
// The program's own 24-bit raster image with its JPEG decoder and encoder, used by the picture
// enhancement pass. Pixels keep the decoder's byte order (red, green, blue) and rows are stored bottom
// row first, so a load followed by a save keeps the colours exactly.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarsel {

class CRasterImage {
 public:
  CRasterImage() = default;
  CRasterImage(const CRasterImage&) = delete;
  CRasterImage& operator=(const CRasterImage&) = delete;

  // Decodes a colour JPEG file into a new 24-bit picture (buffered-image mode, one output pass for
  // the scan current when decoding starts: a sequential file decodes completely, a progressive one
  // as its first scan shows it). False on a missing, damaged or truncated file and on any output
  // colour space other than RGB (grayscale files among them); the previous picture is dropped.
  bool LoadJpeg(const QString& path);
  bool LoadJpegData(const uint8_t* data, size_t size);

  // Writes the current pixels (bits per pixel, width, height, stride and pixel pointer) as a JPEG
  // file of the given quality (0..100, baseline tables), progressive when asked. Only 24-bit images
  // are written; the file is replaced only once the new one is complete. The EXIF block of the
  // loaded file, when it had one, is written too (its pixel dimensions set to what is written): the
  // pixels keep their stored orientation, so the orientation tag keeps its meaning.
  bool SaveJpeg(const QString& path, bool progressive, int quality);

  // Lets the caller hand over a buffer of its own (rows bottom-up, `stride` bytes apart) for
  // SaveJpeg; the buffer must outlive the calls that use it. The image's own pixels stay allocated.
  void SetPixels(uint8_t* pixels, int width, int height, int stride);

  int BitsPerPixel() const { return m_bitsPerPixel; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int Stride() const { return m_stride; }
  uint8_t* Pixels() const { return m_pixels; }
  int RowsPerRead() const { return m_rowsPerRead; }
  // The EXIF segment (APP1 payload, "Exif\0\0" first) of the file last loaded; empty when it had none.
  const std::vector<uint8_t>& ExifSegment() const { return m_exif; }
  void SetExifSegment(std::vector<uint8_t> segment) { m_exif = std::move(segment); }
  // The 40-byte info header describing the loaded picture (empty before a load).
  const std::vector<uint8_t>& InfoHeader() const { return m_infoHeader; }

 private:
  void Drop();
  bool Allocate(int width, int height);

  int m_bitsPerPixel = 0;
  int m_width = 0;
  int m_height = 0;
  int m_stride = 0;
  std::vector<uint8_t> m_infoHeader;
  uint8_t* m_pixels = nullptr;
  std::vector<uint8_t> m_section;  // the pixel memory the image owns
  int m_rowsPerRead = 1;
  std::vector<uint8_t> m_exif;
};

}  // namespace tarsel
