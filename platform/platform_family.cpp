/*
 * Reports kPlatformNT unless g_fake is zero or more, zero being kPlatformWin32s.
 */
#include "platform/platform_family.h"

namespace tarsel {
namespace {
int g_fake = -1;
}

int PlatformFamilyId() { return g_fake >= 0 ? g_fake : kPlatformNT; }
void SetPlatformFamilyForTesting(int id) { g_fake = id; }

}  // namespace tarsel
