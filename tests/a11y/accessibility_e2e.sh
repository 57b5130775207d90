#!/usr/bin/env bash
# Runs accessibility_e2e.py on Tarsel from the build tree BUILD_DIR, as a screen reader would meet
# it: an X server (Xvfb), a D-Bus session with the accessibility bus, the simulated camera as a webcam.
# Exits 77 (skipped) when the AT-SPI client library is not installed.
# Usage: accessibility_e2e.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
"$PY" -c "import pyatspi" 2>/dev/null || { echo "python3-pyatspi is not installed"; exit 77; }
launcher=
for l in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$l" ] && launcher=$l && break
done
[ -n "$launcher" ] || { echo "at-spi2-core is not installed"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bin=$build/bin
# A fresh simulated camera, plugged in as a webcam; the album in the temporary folder.
"$build/toolbin/cardgen" "$tmp/cam" "$bin/Tarsel.INI" >/dev/null
: >"$tmp/cam/device-events"
"$build/toolbin/cardgen" --camera webcam "$tmp/cam" "$bin/Tarsel.INI" >/dev/null
prog=$tmp/prog
mkdir -p "$prog"
# The program folder must be writable for the album: a copy of the program beside its skin.
cp -a "$bin/." "$prog/"
rm -rf "$prog/WorkTemp"

export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/data XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export TARSEL_SYSROOT=$tmp/cam/sysroot TARSEL_DEVICE_EVENTS=$tmp/cam/device-events
export TARSEL_CAMSIM_CONTROL=$tmp/cam/camera-plugged
# Plugins are scanned in the process: a sanitizer build of the simulator plugin cannot load in the
# separate scanner program.
export GST_PLUGIN_PATH=$build/gst-plugins GST_REGISTRY=$tmp/gst-registry.bin GST_REGISTRY_FORK=no
export NO_AT_BRIDGE=0 QT_ACCESSIBILITY=1
# A whole run of the program meets leaks in the desktop libraries (GLib, PulseAudio) it does not own;
# this test is about what a screen reader meets. The unit tests check leaks.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
unset QT_QPA_PLATFORM

inner=$tmp/inner.sh
cat >"$inner" <<INNER
set -e
"$launcher" --launch-immediately &
launcher_pid=\$!
trap 'kill \$launcher_pid 2>/dev/null || true' EXIT
sleep 1
"$PY" "$here/accessibility_e2e.py" "$prog/Tarsel"
INNER
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$inner"
