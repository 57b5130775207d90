#pragma once
// Owners of libgphoto2's handles: each is released by its own function when its owner goes.

#include <gphoto2/gphoto2.h>

#include <cstdlib>
#include <memory>

namespace tarsel {

struct GpContextDeleter {
  void operator()(GPContext* c) const { gp_context_unref(c); }
};
// Unreferencing an opened camera also closes it (gp_camera_exit).
struct GpCameraDeleter {
  void operator()(Camera* c) const { gp_camera_unref(c); }
};
struct GpListDeleter {
  void operator()(CameraList* l) const { gp_list_unref(l); }
};
struct GpFileDeleter {
  void operator()(CameraFile* f) const { gp_file_unref(f); }
};
struct GpAbilitiesListDeleter {
  void operator()(CameraAbilitiesList* l) const { gp_abilities_list_free(l); }
};
struct GpPortInfoListDeleter {
  void operator()(GPPortInfoList* l) const { gp_port_info_list_free(l); }
};
struct GpWidgetDeleter {
  void operator()(CameraWidget* w) const { gp_widget_free(w); }
};
// What libgphoto2 allocates with malloc and hands over (the storage information array).
struct GpMallocDeleter {
  void operator()(void* p) const { std::free(p); }
};

using GpContextPtr = std::unique_ptr<GPContext, GpContextDeleter>;
using GpCameraPtr = std::unique_ptr<Camera, GpCameraDeleter>;
using GpListPtr = std::unique_ptr<CameraList, GpListDeleter>;
using GpFilePtr = std::unique_ptr<CameraFile, GpFileDeleter>;
using GpAbilitiesListPtr = std::unique_ptr<CameraAbilitiesList, GpAbilitiesListDeleter>;
using GpPortInfoListPtr = std::unique_ptr<GPPortInfoList, GpPortInfoListDeleter>;
using GpWidgetPtr = std::unique_ptr<CameraWidget, GpWidgetDeleter>;
using GpStorageInfoPtr = std::unique_ptr<CameraStorageInformation, GpMallocDeleter>;

// A new list, or null.
inline GpListPtr NewGpList() {
  CameraList* l = nullptr;
  return gp_list_new(&l) == GP_OK ? GpListPtr(l) : GpListPtr();
}

}  // namespace tarsel
