#pragma once
// A folder of a camera store (a PTP/MTP device) as a file source: listed, previewed, fetched, copied
// and deleted through the device's connection; nothing can be written into it.

#include <QString>
#include <QStringList>
#include <memory>

#include "platform/file_source.h"

namespace tarsel {

class CameraConnection;

// The folder `folder` (names from the device's root) of the opened device `connection`, known to
// the user as `title`. The source outlives the connection safely: once it is gone every request
// fails as for a pulled device.
std::shared_ptr<FileSource> CameraFolderSource(CameraConnection* connection, const QStringList& folder,
                                               const QString& title);

// Where files fetched from a device for viewing or opening are kept while they are used: a folder
// of the work folder's thumbnail cache, which goes with the cache when the view goes.
QString FetchFolder();

// The most bytes a preview of a device may have, and how much of a file's head is read when the
// device has no preview of it (an EXIF thumbnail sits in the first 64 KiB).
inline constexpr qint64 kDevicePreviewBytes = 2 << 20;
inline constexpr qint64 kDeviceHeadBytes = 128 << 10;

}  // namespace tarsel
