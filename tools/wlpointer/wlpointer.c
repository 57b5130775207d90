// wlpointer: moves and clicks a pointer on a Wayland compositor that offers virtual pointers
// (sway and other wlroots compositors), the way a user's mouse would: the events go through the
// compositor to whichever window is under the pointer. For end-to-end tests on a headless
// compositor, which has no input devices of its own.
//
//   wlpointer X Y WIDTH HEIGHT [click]
//
// Moves the pointer to X,Y of an output of WIDTH x HEIGHT (the output's logical pixels) and, with
// "click", presses and releases the left button there. Exits 0 when the compositor took every
// request, 2 on wrong arguments, 3 without a compositor, 4 when it offers no virtual pointer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "virtual-pointer-unstable-v1-client-protocol.h"

enum { kButtonLeft = 0x110 };  // BTN_LEFT of linux/input-event-codes.h

static struct zwlr_virtual_pointer_manager_v1* g_manager;
static struct wl_seat* g_seat;

static void OnGlobal(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    g_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (strcmp(interface, wl_seat_interface.name) == 0 && !g_seat)
    g_seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
}

static void OnGlobalRemove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

static uint32_t NowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Gives the compositor and the window under the pointer time to take one step before the next.
static void Pause(int ms) {
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static int ParseUint(const char* text, uint32_t* out) {
  char* end = NULL;
  const long v = strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > 1000000) return 0;
  *out = (uint32_t)v;
  return 1;
}

int main(int argc, char** argv) {
  uint32_t x, y, width, height;
  const int click = argc == 6 && strcmp(argv[5], "click") == 0;
  if ((argc != 5 && !click) || !ParseUint(argv[1], &x) || !ParseUint(argv[2], &y) || !ParseUint(argv[3], &width) ||
      !ParseUint(argv[4], &height) || width == 0 || height == 0 || x >= width || y >= height) {
    fprintf(stderr, "usage: wlpointer X Y WIDTH HEIGHT [click]   (0 <= X < WIDTH, 0 <= Y < HEIGHT)\n");
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "wlpointer: no Wayland compositor (WAYLAND_DISPLAY)\n");
    return 3;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, NULL);
  wl_display_roundtrip(display);
  if (!g_manager) {
    fprintf(stderr, "wlpointer: the compositor offers no virtual pointer\n");
    wl_display_disconnect(display);
    return 4;
  }
  struct zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_manager, g_seat);
  // The new device reaches the windows first (the seat gains a pointer), then the pointer moves.
  wl_display_roundtrip(display);
  Pause(150);
  zwlr_virtual_pointer_v1_motion_absolute(pointer, NowMs(), x, y, width, height);
  zwlr_virtual_pointer_v1_frame(pointer);
  wl_display_roundtrip(display);
  Pause(150);
  if (click) {
    zwlr_virtual_pointer_v1_button(pointer, NowMs(), kButtonLeft, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    Pause(80);
    zwlr_virtual_pointer_v1_button(pointer, NowMs(), kButtonLeft, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    Pause(150);
  }
  const int failed = wl_display_get_error(display);
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(g_manager);
  if (g_seat) wl_seat_destroy(g_seat);
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  if (failed) fprintf(stderr, "wlpointer: the compositor refused a request (error %d)\n", failed);
  return failed ? 5 : 0;
}
