#pragma once
// Start-up wiring: skin controls load their bitmaps through the picture loaders of this subsystem.

namespace tarsel {

// Makes LoadPictureBitmap the skin's picture loader (skin_bitmap.h). Called once at start, before any
// skinned window is made; tests that load skin bitmaps call it too.
void InstallPictureLoaders();

}  // namespace tarsel
