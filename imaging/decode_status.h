#pragma once
// How loading a picture ended, so that the viewer can say why a file shows nothing.

#include <QString>

namespace tarsel {

enum class DecodeStatus {
  kOk,
  kUnreadable,   // missing, not a regular file, or the card could not be read
  kDamaged,      // not a valid file of its kind: cut short, inconsistent, or pointing outside itself
  kTooLarge,     // the picture (or a part of the file it needs) is beyond what is decoded
  kOverBudget,   // decoding took longer than a picture may take
  kUnsupported,  // a valid file with nothing that can be shown (a raw file without a JPEG preview)
};

// The viewer's text for a picture `name` that did not load, translated ("IMG_0001.HEIC cannot be
// shown: the file is damaged.").
QString DecodeStatusMessage(DecodeStatus status, const QString& name);

}  // namespace tarsel
