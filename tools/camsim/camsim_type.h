#pragma once
// The provider's GType, shared by the in-process registration and the plugin entry point.
#include <glib-object.h>

namespace tarsel::camsim {
GType ProviderType();
GType ProbedProviderType();
}
