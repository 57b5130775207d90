#pragma once
// JPEG pictures for display: decoded through libjpeg into a 24-bit image object. Colour, grayscale and
// CMYK/YCCK files are all accepted, as the platform's picture loader accepts them. Pictures come out
// upright: the EXIF orientation tag (1..8) is applied to the pixels, and a tag that cannot be trusted
// (outside 1..8, given twice, in a block that points outside itself) leaves them as stored.

#include <QByteArray>
#include <QSize>
#include <chrono>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarsel {

class COXDIB;

// Every decode reserves the memory it will need from the process's DecodeBudget (decode_budget.h)
// before it sets the picture up, waiting while other decoders hold too much of it; a picture that
// alone would need more than kMaxDecodeBytes at the scale asked for is refused, whatever its size on
// disk (a header of a few bytes may declare a progressive picture of gigabytes).

// Decodes the whole picture. A file cut short shows the rows it holds and grey below them. False
// leaves `dib` empty (missing, not a regular file, damaged beyond decoding, or more than the image
// object's pixel cap once decoded).
bool DecodeJpegFile(const QString& path, COXDIB& dib);
bool DecodeJpegData(const uint8_t* data, size_t size, COXDIB& dib);
// The orientation (see orientation.h) the decoder turns the JPEG file held in memory by: the EXIF
// segments before the first scan, found as the library finds them.
int JpegExifOrientation(const uint8_t* data, size_t size);

// The picture as its rows are stored, whatever its EXIF block says (for an embedded thumbnail, which
// follows the orientation of the picture it stands for).
bool DecodeJpegDataAsStored(const uint8_t* data, size_t size, COXDIB& dib);

// Reduced-size decode for thumbnails: uses the library's DCT scaling (n/8, n = 1..8) with the
// smallest scale whose output still covers `box` (a size as shown, upright) in both directions (full size when even that does
// not). The caller scales the result to its final size. An empty box decodes at full size. The pixel
// cap applies to the scaled size, so a picture too large to decode whole still decodes reduced.
bool DecodeJpegFileScaled(const QString& path, const QSize& box, COXDIB& dib);
bool DecodeJpegDataScaled(const uint8_t* data, size_t size, const QSize& box, COXDIB& dib);
// The same, giving up once `deadline` has passed; `overBudget` then becomes true.
bool DecodeJpegDataScaled(const uint8_t* data, size_t size, const QSize& box, COXDIB& dib,
                          std::chrono::steady_clock::time_point deadline, bool* overBudget);

// Limits of one decode, checked between scans and row groups and while waiting for memory.
struct JpegDecodeLimits {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::function<bool()> stop;  // true once the picture is no longer wanted; called on the decoding thread
};
enum class JpegOutcome {
  kDecoded,
  kFailed,      // missing, not a regular file, damaged beyond decoding, or no room before the deadline
  kOverBudget,  // decoding took longer than the deadline allowed
  kTooLarge,    // would need more memory than a decode may take
  kStopped,     // `stop` said so
};
// DecodeJpegFileScaled under limits. False outcomes leave `dib` empty.
JpegOutcome DecodeJpegFileScaled(const QString& path, const QSize& box, COXDIB& dib, const JpegDecodeLimits& limits);

// The memory a scaled decode of the JPEG file held in memory would reserve for `box` (an empty box:
// full size), with its picture; -1 when its header cannot be read.
int64_t JpegDecodeBytes(const uint8_t* data, size_t size, const QSize& box);

// What the head of a JPEG file says: read from the file open on a descriptor, as far as the first
// scan's header and no further; segments that are not kept are skipped, not read.
struct JpegHead {
  QSize stored;              // the picture's size as its rows are stored
  int orientation = 1;       // the EXIF orientation the decoder turns it by (see JpegExifOrientation)
  QByteArray exif;           // the first EXIF segment's payload ("Exif\0\0" and on), when whole
  int64_t bytesRead = 0;     // how much of the file that took
};
bool ReadJpegHead(int fd, JpegHead& head);

// DecodeJpegDataScaled on the file open on `fd`, read from its start in chunks as the decoder needs
// them: never held whole, and nothing past the picture's end is read.
bool DecodeJpegDescriptorScaled(int fd, const QSize& box, COXDIB& dib,
                                std::chrono::steady_clock::time_point deadline, bool* overBudget);

// The numerator n of the scale n/8 chosen for a picture of `picture` size and a thumbnail `box`.
int JpegScaleFor(const QSize& picture, const QSize& box);

}  // namespace tarsel
