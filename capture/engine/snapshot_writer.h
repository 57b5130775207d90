#pragma once
// Snapshot files: 24-bit bottom-up BMP written under a temporary name in the target's folder, every
// write checked, then renamed over the target (an existing file of that name is replaced).

#include <QString>
#include <cstddef>
#include <cstdint>

namespace tarsel {

enum class SnapshotResult { Written, NoPicture, DiskFull, WriteFailed };

// Writes top-down BGR rows (`stride` bytes apart, at least width x 3 each, `size` bytes in all) as
// a BMP of width x height, 2834 pixels per metre. NoPicture when the data is short or the size
// is not positive; DiskFull when the file system ran out of space (or quota); WriteFailed for any
// other failure. Nothing is left behind under the temporary name.
SnapshotResult WriteBgrSnapshot(const QString& path, const uint8_t* data, size_t size, int width, int height,
                                int stride);

// The same for top-down rows of B, G, R, x quadruplets (at least width x 4 bytes each), as the preview
// sink delivers them: the fourth byte is dropped, so the file is the same 24-bit BMP.
SnapshotResult WriteBgrxSnapshot(const QString& path, const uint8_t* data, size_t size, int width, int height,
                                 int stride);

// What the status line says of a snapshot's result (translated; the file's name when written).
QString SnapshotStatusText(SnapshotResult r, const QString& fileName);

// Decodes the first video frame of the clip `clipPath` with FFmpeg and writes it as above.
// NoPicture when the clip has no decodable video frame.
SnapshotResult WriteFirstFrameSnapshot(const QString& clipPath, const QString& path);

}  // namespace tarsel
