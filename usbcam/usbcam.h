/* The camera's vendor-command library: sends the camera's own USB requests (the flicker setting among
 * them) and tells when the camera is back after one. Built over libusb-1.0.
 *
 * Which device it talks to and how comes from USB_CAM.INI (see resources/USB_CAM.INI for the keys);
 * until Load_IniFile reads one, the defaults written there apply.
 *
 * Every entry point returns 0 on success or one of the negative USBCAM_ERROR_* codes below (the same
 * numbers libusb uses). No entry point blocks for longer than the configured time-out per transfer, and
 * nothing runs when the library is merely linked: a machine without USB, without the camera or without
 * permission to open it gets an error code from the call that needed the device.
 *
 * Threading: calls are serialised inside the library; make them from any one thread. */
#ifndef USBCAM_USBCAM_H
#define USBCAM_USBCAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USBCAM_SUCCESS 0
#define USBCAM_ERROR_IO (-1)            /* the transfer failed on the bus */
#define USBCAM_ERROR_INVALID_PARAM (-2) /* a bad argument, or a malformed value in USB_CAM.INI */
#define USBCAM_ERROR_ACCESS (-3)        /* no permission to open the device (see the udev rule) */
#define USBCAM_ERROR_NO_DEVICE (-4)     /* no device with the configured ids is attached */
#define USBCAM_ERROR_NOT_FOUND (-5)     /* the INI file or the configured endpoint does not exist */
#define USBCAM_ERROR_BUSY (-6)          /* the interface is held by another program */
#define USBCAM_ERROR_TIMEOUT (-7)       /* the device did not answer within the time-out */
#define USBCAM_ERROR_OVERFLOW (-8)
#define USBCAM_ERROR_PIPE (-9)          /* the device refused (stalled) the request */
#define USBCAM_ERROR_INTERRUPTED (-10)
#define USBCAM_ERROR_NO_MEM (-11)
#define USBCAM_ERROR_NOT_SUPPORTED (-12) /* the platform offers no USB access */
#define USBCAM_ERROR_OTHER (-99)

/* The size of the buffer the program hands to CheckBulkDriver. */
#define USBCAM_CHECK_BUFFER_SIZE 238

/* Reads the settings from the INI file at `path` (a full path). Keys missing from the file, and keys
 * whose value cannot be read, keep their defaults; a missing or unreadable file leaves every default
 * in place. Returns 0 when every key present was valid, USBCAM_ERROR_INVALID_PARAM when at least one
 * was malformed (the valid ones still apply) or `path` is null, USBCAM_ERROR_NOT_FOUND when the file
 * cannot be read. */
int32_t Load_IniFile(const char* path);

/* Sends one vendor request to the camera: bRequest `request`, wValue `value`, wIndex `index`, without a
 * data stage. With transport "control" it is a host-to-device vendor control request to the device;
 * with transport "bulk" it is an 8-byte packet on the configured bulk OUT endpoint laid out like a
 * setup packet (0x40, request, value and index and length as little-endian 16-bit numbers). Request
 * 116, value 2, index 0, length 0 cancels mains flicker. `length` must be 0 (the library carries no
 * data); anything else, or an argument outside 0..255 / 0..65535, gives USBCAM_ERROR_INVALID_PARAM
 * and sends nothing. */
int32_t VendorCommandBulkWrite(int32_t request, int32_t value, int32_t index, int32_t length);

/* Returns 0 when the configured device is attached and can be opened (after a vendor command that
 * makes it re-enumerate: once it is back). On success the first bytes of `buffer` (up to `size`)
 * receive the 18-byte USB device descriptor; `buffer` may be null when `size` is 0. Otherwise returns
 * USBCAM_ERROR_NO_DEVICE, USBCAM_ERROR_ACCESS or another error code. */
int32_t CheckBulkDriver(uint8_t* buffer, uint32_t size);

/* A short English name of a result code ("no device", ...); never null. */
const char* UsbCam_ErrorName(int32_t code);

#ifdef __cplusplus
}
#endif

#endif
