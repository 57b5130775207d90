#pragma once
// Reading numbers out of text the way the C library's formatted input does.

#include <QStringView>

namespace tarsel {

// Reads a decimal integer as sscanf's "%d" does: skips white space, takes an optional sign and at
// least one digit. Advances `pos` past it. Values beyond int are clamped. False (pos unchanged)
// when no digit follows.
bool ScanDecimal(QStringView text, qsizetype& pos, int& value);

}  // namespace tarsel
