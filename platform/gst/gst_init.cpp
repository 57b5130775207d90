/*
 * Starts GStreamer on the first call and remembers the outcome, failure included.
 */
#include "platform/gst/gst_ptr.h"

namespace tarsel {

bool EnsureGStreamer() {
  static const bool ok = [] {
    GErrorPtr error;
    return gst_init_check(nullptr, nullptr, error.out()) != FALSE;
  }();
  return ok;
}

}  // namespace tarsel
