# Shared by take and take-german (sourced, not run): the simulated camera the pictures are taken on,
# an Xvfb screen that ends with the script, Tarsel started on it, and the helpers that grab the window,
# click in it and read the profile.
# Needs from the caller: BUILD (the build tree), PROG (the program folder), OUT (where pictures go).

# shots_camera FOLDER: a fresh simulated camera in FOLDER, plugged in as a disk, and the environment
# that shows it to the program.
shots_camera() {
  SHOTS_CAMERA=$1
  mkdir -p "$SHOTS_CAMERA"
  "$BUILD/toolbin/cardgen" "$SHOTS_CAMERA" "$PROG/Tarsel.INI" >/dev/null
  # The camera starts as a disk: the webcam is out, the microphone with it.
  rm -f "$SHOTS_CAMERA/camera-plugged" "$SHOTS_CAMERA/camera-plugged.microphone"
  : >"$SHOTS_CAMERA/device-events"
  export TARSEL_SYSROOT=$SHOTS_CAMERA/sysroot
  export TARSEL_DEVICE_EVENTS=$SHOTS_CAMERA/device-events
  export TARSEL_CAMSIM_CONTROL=$SHOTS_CAMERA/camera-plugged
  export GST_PLUGIN_PATH=$BUILD/gst-plugins
  export GST_REGISTRY=$SHOTS_CAMERA/gst-registry.bin
}

# The camera turns into a webcam: its disk goes, the webcam and its microphone come.
shots_webcam() { "$BUILD/toolbin/cardgen" --camera webcam "$SHOTS_CAMERA" "$PROG/Tarsel.INI" >/dev/null; }

# shots_display NUMBER: an Xvfb screen :NUMBER; it and Tarsel end with the script, and so does the
# folder SHOTS_TMP when the caller names one.
shots_display() {
  export DISPLAY=:$1
  Xvfb "$DISPLAY" -screen 0 1280x900x24 -wr -nolisten tcp >/dev/null 2>&1 &
  XVFB=$!
  TARSEL=""
  trap shots_cleanup EXIT
  sleep 1
}
# Waits for both to be gone, so that the same display number can be taken again right after.
shots_cleanup() {
  [ -n "${TARSEL:-}" ] && { kill "$TARSEL" 2>/dev/null; wait "$TARSEL" 2>/dev/null; } || true
  [ -n "${XVFB:-}" ] && { kill "$XVFB" 2>/dev/null; wait "$XVFB" 2>/dev/null; } || true
  TARSEL="" XVFB=""
  [ -z "${SHOTS_TMP:-}" ] || rm -rf "$SHOTS_TMP"
}

# shots_start SECONDS: starts Tarsel, waits for its window and then SECONDS more; sets WIN.
shots_start() {
  QT_QPA_PLATFORM=xcb "$PROG/Tarsel" >/dev/null 2>&1 &
  TARSEL=$!
  WIN=$(xdotool search --sync --onlyvisible --pid "$TARSEL" | head -1)
  sleep "$1"
  shots_window
}
# The window's place on the screen: X, Y, WIDTH, HEIGHT.
shots_window() { eval "$(xdotool getwindowgeometry --shell "$WIN")"; }
# grab NAME: the window with a margin that shows its outline, into OUT/NAME.
grab() { QT_QPA_PLATFORM=xcb "$BUILD/toolbin/xgrab" "$OUT/$1" $((X - 12)) $((Y - 12)) $((WIDTH + 24)) $((HEIGHT + 24)); }
# click X Y [SECONDS]: a click at X,Y in the window, then a pause.
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep "${3:-0.8}"; }
# profile SECTION KEY: the value in the program's profile.
profile() { sed -n "/^\[$1\]/,/^\[/p" "$PROG/Tarsel.INI" | sed -n "s/^$2=//p" | head -1 | tr -d '\r'; }
