#pragma once
// Starting a helper program that outlives the call (the mail composer), with arguments passed as the
// kernel's bytes: QProcess would re-encode them as UTF-8 and so lose a file name that is not valid
// UTF-8 (see native_file.h).

#include <QString>
#include <QStringList>

namespace tarsel {

// Starts `program` (a full path) with `arguments`, each turned into bytes by EncodeFileName, without
// a shell and without waiting for it; the program is not our child, so it leaves no zombie. True when
// it could be started.
bool StartDetachedProgram(const QString& program, const QStringList& arguments);

}  // namespace tarsel
