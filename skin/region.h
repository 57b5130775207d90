#pragma once
// Window outlines from mask bitmaps: the main window and the skin buttons take the shape of the
// pixels of their mask that are not the key colour.

#include <QImage>
#include <QRegion>

namespace tarsel {

// The region of `bitmap`'s pixels that are not transparent, in the mask's pixel coordinates. A pixel
// is transparent when each of its red, green and blue values lies between the key's value and the key's
// value plus the tolerance's (capped at 255); colours are 0x00BBGGRR references. With the program's
// white key and tolerance 0x101010 only pure white is transparent.
//
// A null bitmap gives an empty region, and so does an all-white mask: callers that must tell "no
// outline" from "nothing visible" check the bitmap first. Note that QWidget::setMask() treats an
// empty region as "no mask".
QRegion CreateRegionFromMask(const QImage& bitmap, quint32 keyColorRef = 0xFFFFFF, quint32 tolerance = 0x101010);

}  // namespace tarsel
