// controls_preview: pictures the camera's controls dialog on the simulated camera, reached the way
// the program reaches it (the simulator's video device and its control set). Usage:
//   controls_preview OUT.png
// Run it on a display (the screenshot script uses Xvfb); the dialog's own pixels are saved.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "capture/controls_dialog.h"
#include "capture/gst_ptr.h"
#include "tools/camsim/camsim.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: controls_preview OUT.png\n");
    return 2;
  }
  using namespace tarsel;
  if (!camsim::Register()) return 1;
  camsim::PlugCamera();
  GstRef<GstDeviceProvider> provider =
      GstRef<GstDeviceProvider>::Adopt(gst_device_provider_factory_get_by_name(camsim::kProviderName));
  if (!provider) return 1;
  GstObjectList devices(gst_device_provider_get_devices(provider.get()));
  GstDevice* video = nullptr;
  for (GList* l = devices.get(); l; l = l->next)
    if (gst_device_has_classes(GST_DEVICE(l->data), "Video/Source")) video = GST_DEVICE(l->data);
  std::unique_ptr<ControlSet> controls = video ? ControlSetForDevice(video) : nullptr;
  if (!controls) return 1;

  ControlsDialog dialog(*controls);
  dialog.adjustSize();
  dialog.move(90, 90);
  dialog.show();
  bool saved = false;
  QTimer::singleShot(800, [&] {
    saved = dialog.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    dialog.accept();
    app.quit();
  });
  app.exec();
  return saved ? 0 : 1;
}
