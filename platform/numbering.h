#pragma once
// Numbered album file names: prefix + number (at least two digits) + "." + extension.

#include <QString>

namespace tarsel {

// Highest number among files in `folder` named prefix + number + "." + extension (case ignored).
// The number is read the way "%d" reads it (leading blanks and a sign allowed, anything after it
// ignored); negative numbers never count. 0 when the folder has none or cannot be listed.
int HighestNumberInUse(const QString& folder, const QString& prefix, const QString& extension);

// The next free name (without the folder): prefix + (highest + 1) as "%02d" + "." + extension.
// Leading dots of the extension and one trailing separator of the folder are ignored. Gaps are not
// filled.
QString NextNumberedName(const QString& folder, const QString& prefix, const QString& extension);

}  // namespace tarsel
