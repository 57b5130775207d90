#!/usr/bin/env bash
# Tarsel under a Wayland compositor, with Qt's wayland platform: a headless sway (wlroots) on the
# CPU renderer, the simulated camera as a disk, the pointer worked through the compositor
# (toolbin/wlpointer) and screenshots taken by the compositor (grim).
#
#   wayland_e2e.sh BUILD_DIR [SHOT_100 SHOT_200]
#
# Checks: the window shows at its skin's size; outside its mask the desktop shows through (the
# outline is kept); a click on a round skin button's corner, outside its circle, presses nothing,
# a click on its middle does; the enhancement button opens its dialog above the window; with the
# output at scale 2 the window is drawn at twice the pixels and a button's caption and bitmap are
# as sharp per pixel as at scale 1 (within 10 %). With SHOT_100 and SHOT_200 the two screenshots of
# the window with its dialog are written there (tools/screenshots/take puts them in the README).
# Exits 77 (skipped) when the compositor or Qt's wayland platform is not installed, or when the
# compositor cannot start on this machine.
set -euo pipefail
build=$(cd "$1" && pwd)
shot100=${2:-}
shot200=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in sway swaymsg grim python3; do command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps)"; done
qtplugins=$(find /usr/lib -path '*qt6/plugins/platforms/libqwayland-generic.so' 2>/dev/null | head -1)
[ -n "$qtplugins" ] || skip "Qt's wayland platform (qt6-wayland) is not installed (scripts/install-deps)"
[ -x "$build/toolbin/wlpointer" ] || skip "toolbin/wlpointer was not built (no wayland-client development files)"

tmp=$(mktemp -d)
sway_pid=""
tarsel_pid=""
cleanup() {
  [ -n "$tarsel_pid" ] && kill "$tarsel_pid" 2>/dev/null && wait "$tarsel_pid" 2>/dev/null || true
  [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"

# sway will not run as root: the compositor runs as nobody, in a runtime folder of its own that the
# program (whoever runs the test) reaches by its socket's full path.
run=()
runtime=$tmp/run
mkdir -p "$runtime"
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$runtime"
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
chmod 700 "$runtime"
cat >"$tmp/sway.conf" <<'CONF'
output HEADLESS-1 resolution 1280x900 position 0 0 scale 1 bg #4f6d8f solid_color
focus_follows_mouse no
CONF
chmod 644 "$tmp/sway.conf"
env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 "${run[@]}" sway -c "$tmp/sway.conf" >"$tmp/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 100); do
  socket=$(find "$runtime" -maxdepth 1 -name 'wayland-*' ! -name '*.lock' -type s 2>/dev/null | head -1)
  ipc=$(find "$runtime" -maxdepth 1 -name 'sway-ipc.*.sock' -type s 2>/dev/null | head -1)
  [ -n "$socket" ] && [ -n "$ipc" ] && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "${socket:-}" ] || [ -z "${ipc:-}" ]; then
  cat "$tmp/sway.log"
  skip "the compositor (sway, headless) did not start on this machine"
fi
export WAYLAND_DISPLAY=$socket SWAYSOCK=$ipc
sm() { swaymsg "$@" >/dev/null; }
sm output HEADLESS-1 resolution 1280x900 scale 1

# The simulated camera, plugged in as a disk; a writable copy of the program beside its skin.
bin=$build/bin
"$build/toolbin/cardgen" "$tmp/cam" "$bin/Tarsel.INI" >/dev/null
rm -f "$tmp/cam/camera-plugged" "$tmp/cam/camera-plugged.microphone"
: >"$tmp/cam/device-events"
prog=$tmp/prog
mkdir -p "$prog"
cp -a "$bin/." "$prog/"
rm -rf "$prog/WorkTemp"
profile() { sed -n "/^\[$1\]/,/^\[/p" "$prog/Tarsel.INI" | sed -n "s/^$2=//p" | head -1 | tr -d '\r'; }
# A BMP's width and height (bytes 18..25 of the file).
bmp_size() { od -An -t d4 -j 18 -N 8 "$1" | awk '{print $1, ($2 < 0 ? -$2 : $2)}'; }
read -r skin_w skin_h <<<"$(bmp_size "$prog/$(profile DSC_VIEW Background | tr '\\' /)")"

mkdir -p "$tmp/home" "$tmp/apprun"
chmod 700 "$tmp/apprun"
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/apprun XDG_DATA_HOME=$tmp/home/data
export TARSEL_SYSROOT=$tmp/cam/sysroot TARSEL_DEVICE_EVENTS=$tmp/cam/device-events
export TARSEL_CAMSIM_CONTROL=$tmp/cam/camera-plugged
export GST_PLUGIN_PATH=$build/gst-plugins GST_REGISTRY=$tmp/gst-registry.bin GST_REGISTRY_FORK=no
export QT_QPA_PLATFORM=wayland
unset DISPLAY QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
# A whole run of the program meets leaks in the desktop libraries it does not own; the unit tests
# check leaks.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
start_tarsel() {  # start_tarsel LOG: the program on the compositor, its window up and settled
  "$prog/Tarsel" >"$1" 2>&1 &
  tarsel_pid=$!
  tarsel_log=$1
  wait_windows 1
  sleep 3  # the drive search and the first thumbnails
}
stop_tarsel() { kill "$tarsel_pid" 2>/dev/null; wait "$tarsel_pid" 2>/dev/null || true; tarsel_pid=""; }

# The compositor's tree as "x y width height" of each of the program's windows, the focused one first.
windows() {
  swaymsg -t get_tree | python3 -c '
import json, sys
pid = int(sys.argv[1])
found = []
def walk(n):
    if n.get("pid") == pid and n.get("type") in ("con", "floating_con"):
        r = n["rect"]
        found.append((not n.get("focused"), r["x"], r["y"], r["width"], r["height"]))
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin))
for f in sorted(found):
    print(*f[1:])
' "$tarsel_pid"
}
wait_windows() {  # wait_windows COUNT: until the program shows COUNT windows
  for _ in $(seq 150); do
    kill -0 "$tarsel_pid" 2>/dev/null || { cat "$tarsel_log"; fail "Tarsel ended"; }
    [ "$(windows | wc -l)" -ge "$1" ] && return 0
    sleep 0.2
  done
  cat "$tarsel_log"
  fail "Tarsel did not show $1 window(s) under the compositor"
}
shot() { grim -t ppm "$1"; }  # the whole output, as the compositor composes it
ppm() { python3 "$here/ppm.py" "$@"; }
click() { "$build/toolbin/wlpointer" "$1" "$2" 1280 900 click || fail "wlpointer $1 $2"; sleep 1.5; }
margin=16
crop() {  # crop PPM OUT SCALE: the window and its dialog with a margin, as PNG
  local x0 y0 x1 y1
  x0=$(( (dx < wx ? dx : wx) - margin )); y0=$(( (dy < wy ? dy : wy) - margin ))
  x1=$(( (dx + dw > wx + ww ? dx + dw : wx + ww) + margin )); y1=$(( (dy + dh > wy + wh ? dy + dh : wy + wh) + margin ))
  ppm crop "$1" "$2" "$3" $x0 $y0 $((x1 - x0)) $((y1 - y0))
}
# open_dialog PPM: clicks the enhancement button, waits for its dialog above the window (sets
# dx dy dw dh) and takes PPM.
open_dialog() {
  IFS=, read -r ex ey <<<"$(profile BTN_DSC_ENHANCEMENT Location)"
  click $((wx + ex + 20)) $((wy + ey + 15))
  wait_windows 2
  read -r dx dy dw dh <<<"$(windows | head -1)"
  echo "dialog at $dx,$dy, ${dw}x$dh"
  [ "$dw" -lt "$ww" ] && [ "$dh" -lt "$wh" ] || fail "the focused window is not the dialog"
  sleep 1
  shot "$1"
}
IFS=, read -r bx by <<<"$(profile BTN_DSC_SAVEAS Location)"
IFS=, read -r cx cy cw ch <<<"$(profile BTN_DSC_SAVEAS CaptionRect)"
read -r bw bh <<<"$(bmp_size "$prog/$(profile BTN_DSC_SAVEAS Normal | tr '\\' /)")"

# At 100 %.
start_tarsel "$tmp/tarsel1.log"
read -r wx wy ww wh <<<"$(windows | head -1)"
echo "main window at $wx,$wy, ${ww}x$wh (skin ${skin_w}x$skin_h)"
[ "$ww" = "$skin_w" ] && [ "$wh" = "$skin_h" ] || fail "the window is ${ww}x$wh, its skin ${skin_w}x$skin_h"
shot "$tmp/alone1.ppm"
# The window's corner is outside its mask: the desktop's colour, not the window's.
desktop=79,109,143
[ "$(ppm pixel "$tmp/alone1.ppm" "$wx" "$wy")" = "$desktop" ] \
  || fail "the window's corner is not see-through: $(ppm pixel "$tmp/alone1.ppm" "$wx" "$wy")"
[ "$(ppm pixel "$tmp/alone1.ppm" $((wx + ww / 2)) $((wy + wh / 2)))" != "$desktop" ] || fail "the window is not drawn"
# The window alone, cut out, for the comparison at 200 %.
ppm cut "$tmp/alone1.ppm" "$tmp/w1.ppm" 1 "$wx" "$wy" "$ww" "$wh"
# The pointer works the window through the compositor. The round logo button's corner lies outside
# its circle and presses nothing.
IFS=, read -r lx ly <<<"$(profile BTN_LOGO Location)"
click $((wx + lx + 1)) $((wy + ly + 1))
[ "$(windows | wc -l)" = 1 ] || fail "a click outside the logo button's circle opened a window"
open_dialog "$tmp/dialog1.ppm"
# The dialog's top shows the dialog: it differs from the same place without it.
[ "$(ppm pixel "$tmp/dialog1.ppm" $((dx + dw / 2)) $((dy + 5)))" != "$(ppm pixel "$tmp/alone1.ppm" $((dx + dw / 2)) $((dy + 5)))" ] \
  || fail "the dialog is not above the window"
[ -z "$shot100" ] || crop "$tmp/dialog1.ppm" "$shot100" 1
stop_tarsel

# At 200 %: an output of twice the pixels at scale 2, the same size in logical pixels. The program,
# started on it, draws its window at twice the pixels.
sm output HEADLESS-1 resolution 2560x1800 scale 2
start_tarsel "$tmp/tarsel2.log"
read -r wx wy ww wh <<<"$(windows | head -1)"
[ "$ww" = "$skin_w" ] && [ "$wh" = "$skin_h" ] || fail "at scale 2 the window is ${ww}x$wh logical pixels"
shot "$tmp/alone2.ppm"
[ "$(ppm size "$tmp/alone2.ppm")" = "2560 1800" ] || fail "the screenshot at scale 2 is $(ppm size "$tmp/alone2.ppm")"
ppm cut "$tmp/alone2.ppm" "$tmp/w2.ppm" 2 "$wx" "$wy" "$ww" "$wh"
# Drawn at twice the pixels, not a 100 % picture with its pixels doubled by the compositor...
detail=$(ppm detail "$tmp/w2.ppm" $((2 * bx)) $((2 * by)) $((2 * bw)) $((2 * bh)))
echo "share of 2x2 blocks with detail in a button at 200 %: $detail"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.05 else 1)" "$detail" \
  || fail "the window at 200 % is a 100 % picture made larger"
# ...and as sharp: a captioned button, its caption and its bitmap (without the caption).
ppm sharpness text "$tmp/w1.ppm" "$tmp/w2.ppm" $((bx + cx)) $((by + cy)) "$cw" "$ch" \
  || fail "the caption is less sharp at 200 %"
ppm sharpness bitmap "$tmp/w1.ppm" "$tmp/w2.ppm" "$bx" "$by" "$bw" "$bh" $((bx + cx)) $((by + cy)) "$cw" "$ch" \
  || fail "the button's bitmap is less sharp at 200 %"
if [ -n "$shot200" ]; then
  open_dialog "$tmp/dialog2.ppm"
  crop "$tmp/dialog2.ppm" "$shot200" 2
fi
stop_tarsel
echo "PASS"
