/*
 * Turns a capture device into a set of camera controls by reading the device's GStreamer
 * properties. A V4L2 node path found there is opened and wrapped; only when neither path property
 * holds one is a factory function published in the same properties called. The caller owns the
 * result, and null means no controls.
 */
#include <memory>

#include "capture/control_set.h"
#include "capture/v4l2_controls.h"

namespace tarsel {
namespace {

struct StructureDeleter {
  void operator()(GstStructure* s) const { gst_structure_free(s); }
};
using StructurePtr = std::unique_ptr<GstStructure, StructureDeleter>;

}  // namespace

std::unique_ptr<ControlSet> ControlSetForDevice(GstDevice* device) {
  if (!device) return nullptr;
  const StructurePtr props(gst_device_get_properties(device));
  if (!props) return nullptr;
  // The v4l2 provider names its node "api.v4l2.path" (and "device.path" in older releases).
  for (const char* field : {"api.v4l2.path", "device.path"}) {
    // The string belongs to props, so it must be used before props is released.
    const gchar* path = gst_structure_get_string(props.get(), field);
    if (!path || !*path) continue;
    std::unique_ptr<V4l2Io> node = OpenV4l2Device(QString::fromUtf8(path));
    return node ? std::make_unique<V4l2ControlSet>(std::move(node)) : nullptr;
  }
  const GValue* factory = gst_structure_get_value(props.get(), kControlSetFactoryField);
  if (factory && G_VALUE_HOLDS_POINTER(factory) && g_value_get_pointer(factory))
    return reinterpret_cast<ControlSetFactory>(g_value_get_pointer(factory))(device);
  return nullptr;
}

}  // namespace tarsel
