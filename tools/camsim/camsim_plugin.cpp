// The simulator as a GStreamer plugin, for a Tarsel started with this folder on GST_PLUGIN_PATH.
// TARSEL_CAMSIM_CONTROL names the file whose presence means "camera plugged".
#define PACKAGE "tarsel"
#include <gst/gst.h>

#include "tools/camsim/camsim.h"
#include "tools/camsim/camsim_elements.h"
#include "tools/camsim/camsim_type.h"

static gboolean PluginInit(GstPlugin* plugin) {
  tarsel::camsim::SetControlFile(g_getenv("TARSEL_CAMSIM_CONTROL"));
  return tarsel::camsim::RegisterElements(plugin) &&
         gst_device_provider_register(plugin, tarsel::camsim::kProviderName, GST_RANK_PRIMARY,
                                      tarsel::camsim::ProviderType()) &&
         gst_device_provider_register(plugin, tarsel::camsim::kProbedProviderName, GST_RANK_PRIMARY,
                                      tarsel::camsim::ProbedProviderType());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tarselcamsim, "Tarsel camera simulator", PluginInit,
                  "1.0", "Proprietary", "Tarsel", "https://tarsel.invalid/")
