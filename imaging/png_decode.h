#pragma once
// PNG pictures (screenshots, edited pictures) through libpng, decoded straight into the image
// object's rows: palette, grey and 16-bit files come out as 24-bit colour, transparent parts shown
// over white, and the orientation of an eXIf chunk applied.
//
// Bounds: nothing but the picture itself is allocated for its pixels; a picture of more than the image
// object's pixel cap is refused from its header; ancillary chunks are capped; decoding ends once the
// deadline passes.

#include <QSize>
#include <chrono>

#include "imaging/decode_status.h"

namespace tarsel {

class ByteSource;
class COXDIB;

DecodeStatus DecodePng(const ByteSource& source, COXDIB& dib,
                       std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// The picture's size as shown (its orientation applied); empty when the header does not read.
QSize PngPictureSize(const ByteSource& source);

}  // namespace tarsel
