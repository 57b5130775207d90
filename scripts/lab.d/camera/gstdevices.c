/* gstdevices: what GStreamer's device monitor reports for video and audio sources (display name,
 * class, caps, properties), one device a paragraph. The lab compares it with what the camera
 * simulator reports for the same camera. */
#include <gst/gst.h>

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", NULL);
  gst_device_monitor_add_filter(monitor, "Audio/Source", NULL);
  if (!gst_device_monitor_start(monitor)) {
    g_printerr("gstdevices: the device monitor did not start\n");
    gst_object_unref(monitor);
    return 1;
  }
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* l = devices; l; l = l->next) {
    GstDevice* d = GST_DEVICE(l->data);
    gchar* name = gst_device_get_display_name(d);
    gchar* klass = gst_device_get_device_class(d);
    GstCaps* caps = gst_device_get_caps(d);
    gchar* capsText = caps ? gst_caps_to_string(caps) : g_strdup("(none)");
    GstStructure* props = gst_device_get_properties(d);
    gchar* propsText = props ? gst_structure_to_string(props) : g_strdup("(none)");
    g_print("name: %s\nclass: %s\ncaps: %s\nproperties: %s\n\n", name, klass, capsText, propsText);
    g_free(name);
    g_free(klass);
    g_free(capsText);
    g_free(propsText);
    if (caps) gst_caps_unref(caps);
    if (props) gst_structure_free(props);
  }
  g_list_free_full(devices, gst_object_unref);
  gst_device_monitor_stop(monitor);
  gst_object_unref(monitor);
  return 0;
}
