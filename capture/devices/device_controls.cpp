#include <memory>

#include "capture/devices/control_set.h"
#include "capture/devices/v4l2_controls.h"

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
  // A device that offers its own controls says so; its path (if any) need not be a V4L2 node.
  const GValue* factory = gst_structure_get_value(props.get(), kControlSetFactoryField);
  if (factory && G_VALUE_HOLDS_POINTER(factory) && g_value_get_pointer(factory))
    return reinterpret_cast<ControlSetFactory>(g_value_get_pointer(factory))(device);
  // The v4l2 provider names its node "api.v4l2.path", older releases "device.path" beside
  // "device.api" = "v4l2".
  const gchar* path = gst_structure_get_string(props.get(), "api.v4l2.path");
  if (!path) {
    const gchar* api = gst_structure_get_string(props.get(), "device.api");
    if (!api || g_strcmp0(api, "v4l2") == 0) path = gst_structure_get_string(props.get(), "device.path");
  }
  if (!path || path[0] != '/') return nullptr;
  std::unique_ptr<V4l2Io> node = OpenV4l2Device(QString::fromUtf8(path));
  return node ? std::make_unique<V4l2ControlSet>(std::move(node)) : nullptr;
}

}  // namespace tarsel
