#pragma once
// The thumbnail cache: one BMP file per source file name in the work folder's "_thumb" folder, named
// after the source with ".thm" appended. A cache file is valid while its last-write time equals the
// source's (whole seconds; it stands in for the creation time, which this file system cannot set) and
// the size it records equals the source's. Two sources of the same name in different folders share
// one cache file; the time and the size tell them apart.

#include <QString>

namespace tarsel {

class COXDIB;

// ThumbCacheFolder() + "/" + the source's file name + ".thm".
QString ThumbCacheFilePath(const QString& sourcePath);

// Whether the path names an existing plain file (links followed): not a folder, device, pipe or socket.
bool IsPlainFile(const QString& path);

// The cached thumbnail of `sourcePath` when the source is a plain file, the cache file is a plain
// file with the source's last-write time and size, reads as a BMP picture and is no larger than the box.
bool LookupThumbnail(const QString& sourcePath, int maxWidth, int maxHeight, COXDIB& dib);

// Writes the thumbnail as the source's cache file (creating the cache folder and its missing parents)
// and stamps it with the source's last-write time and size. False when it could not be stored.
bool StoreThumbnail(const QString& sourcePath, const COXDIB& dib);

// Deletes every entry of the cache folder that is not a folder; failures are ignored.
void CleanThumbnailCache();

// Deletes the cache folder with its contents, permanently and without asking or showing progress.
void RemoveThumbnailCache();

}  // namespace tarsel
