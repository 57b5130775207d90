// Arbitrary bytes appended to the device-events file, in reads cut where the first byte says: the
// actions found are the same however the bytes were cut, none holds a line break, and none is longer
// than an action may be.
#include <cstddef>
#include <cstdint>

#include "platform/device_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = 1 + data[0];
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  tarsel::EventLineSplitter whole, pieces;
  const QStringList once = whole.Feed(bytes);
  QStringList cut;
  for (qsizetype at = 0; at < bytes.size(); at += qsizetype(step)) cut += pieces.Feed(bytes.mid(at, qsizetype(step)));
  if (once != cut) __builtin_trap();
  for (const QString& action : once)
    if (action.isEmpty() || action.contains(QLatin1Char('\n')) || action.size() > tarsel::kMaxEventLineBytes)
      __builtin_trap();
  tarsel::DeviceEventsForAction(once.isEmpty() ? QString() : once.back());
  return 0;
}
