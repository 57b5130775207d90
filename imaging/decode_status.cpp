/*
 * Turns a decode status into a translated sentence naming the file; kOk returns an empty string
 * before any text is looked up.
 */
#include "imaging/decode_status.h"

#include "platform/native_file.h"
#include "skin/translate.h"

namespace tarsel {

QString DecodeStatusMessage(DecodeStatus status, const QString& name) {
  QString text;
  switch (status) {
    case DecodeStatus::kOk: return QString();
    case DecodeStatus::kUnreadable: text = TranslateText(QStringLiteral("%s cannot be shown: the file cannot be read.")); break;
    case DecodeStatus::kDamaged: text = TranslateText(QStringLiteral("%s cannot be shown: the file is damaged.")); break;
    case DecodeStatus::kTooLarge: text = TranslateText(QStringLiteral("%s cannot be shown: the picture is too large.")); break;
    case DecodeStatus::kOverBudget:
      text = TranslateText(QStringLiteral("%s cannot be shown: it takes too long to decode."));
      break;
    case DecodeStatus::kUnsupported:
      text = TranslateText(QStringLiteral("%s cannot be shown: the file holds no picture that can be shown."));
      break;
  }
  // The name goes in after translation, so the text looked up is the same for every file;
  // DisplayFileName converts the name first.
  return FillMarks(text, {DisplayFileName(name)});
}

}  // namespace tarsel
