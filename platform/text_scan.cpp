/*
 * Scans with a cursor of its own and writes `pos` and `value` only once a digit was found, so a
 * failed call changes neither.
 */
#include "platform/text_scan.h"

#include <climits>

namespace tarsel {

bool ScanDecimal(QStringView s, qsizetype& pos, int& value) {
  qsizetype p = pos;
  while (p < s.size() && (s[p] == u' ' || s[p] == u'\t' || s[p] == u'\n' || s[p] == u'\r' || s[p] == u'\v' ||
                          s[p] == u'\f'))
    ++p;
  bool negative = false;
  if (p < s.size() && (s[p] == u'+' || s[p] == u'-')) negative = s[p++] == u'-';
  long long v = 0;
  qsizetype digits = 0;
  while (p < s.size() && s[p] >= u'0' && s[p] <= u'9') {
    // Past INT_MAX further digits are consumed but not added, so v stays at or below 21474836479
    // however long the number is.
    if (v <= INT_MAX) v = v * 10 + (s[p].unicode() - u'0');
    ++p;
    ++digits;
  }
  if (digits == 0) return false;
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  value = static_cast<int>(v);
  pos = p;
  return true;
}

}  // namespace tarsel
