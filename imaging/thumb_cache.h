#pragma once
// The thumbnail cache: one BMP file per source file name in the work folder's "_thumb" folder, named
// after the source with ".thm" appended. A cache file is valid while its last-write time equals the
// source's (whole seconds; it stands in for the creation time, which this file system cannot set) and
// the size it records equals the source's. Two sources of the same name in different folders share
// one cache file; the time and the size tell them apart.
//
// Thumbnails made for a screen of more than one device pixel per pixel are larger than the box and
// are kept apart from the 1x ones: each pixel ratio has a cache file of its own ("IMAGE01.BMP@2x.thm"
// beside "IMAGE01.BMP.thm"), so a thumbnail is only ever read back at the ratio it was made for, and
// moving the window between screens does not make the two overwrite each other.

#include <QString>

namespace tarsel {

class COXDIB;

// The ratio thumbnails are made and cached for on a screen of `deviceRatio` device pixels per pixel:
// at least 1 and at most kMaxThumbnailPixelRatio, in hundredths (screens of nearly the same ratio
// share their thumbnails). Not a number: 1.
inline constexpr qreal kMaxThumbnailPixelRatio = 4.0;
qreal ThumbnailPixelRatio(qreal deviceRatio);

// ThumbCacheFolder() + "/" + the source's file name + ".thm" at ratio 1; at any other ratio the name
// carries it: + "@2x.thm", "@1.25x.thm".
QString ThumbCacheFilePath(const QString& sourcePath, qreal pixelRatio = 1.0);

// Whether the path names an existing plain file (links followed): not a folder, device, pipe or socket.
bool IsPlainFile(const QString& path);

// The cached thumbnail of `sourcePath` made for `pixelRatio` when the source is a plain file, the cache
// file is a plain file with the source's last-write time and size, reads as a BMP picture and is no
// larger than the box (`maxWidth` x `maxHeight` device pixels).
// A clip's thumbnail keeps the clip's length beside the picture: `clipSeconds` (when given) receives
// it, -1 when the cache file holds none.
bool LookupThumbnail(const QString& sourcePath, int maxWidth, int maxHeight, COXDIB& dib, qreal pixelRatio = 1.0,
                     double* clipSeconds = nullptr);

// Writes the thumbnail as the source's cache file for `pixelRatio` (creating the cache folder and its
// missing parents) and stamps it with the source's last-write time and size. False when it could not
// be stored.
// A clip's length (`clipSeconds` not negative) is kept after the picture's bytes, which BMP readers
// pass by.
bool StoreThumbnail(const QString& sourcePath, const COXDIB& dib, qreal pixelRatio = 1.0, double clipSeconds = -1.0);

// Deletes every entry of the cache folder that is not a folder; failures are ignored.
void CleanThumbnailCache();

// Deletes the cache folder with its contents, permanently and without asking or showing progress.
void RemoveThumbnailCache();

}  // namespace tarsel
