# Helpers shared by the lab's guest scripts (sourced). Each step is announced on the serial console
# (the host prints the last console lines when a run fails) and in /lab/out/steps; a failure writes
# the verdict naming the step and ends the scenario.
LAB_STEP=""
LAB_FAILED=""
LAB_T0=$(cut -d' ' -f1 /proc/uptime)

lab_uptime() { cut -d' ' -f1 /proc/uptime; }
lab_step() {
  LAB_STEP=$1
  echo "LAB-STEP $(lab_uptime) $1"
  echo "START $(lab_uptime) $1" >>/lab/out/steps
}
lab_ok() {
  echo "LAB-OK   $(lab_uptime) ${1:-}"
  echo "OK $(lab_uptime) $LAB_STEP${1:+: $1}" >>/lab/out/steps
}
lab_fail() {
  LAB_FAILED=1
  echo "LAB-FAIL $(lab_uptime) $LAB_STEP: $*"
  echo "FAIL $LAB_STEP: $*" >/lab/out/result
  echo "FAIL $(lab_uptime) $LAB_STEP: $*" >>/lab/out/steps
  if declare -F lab_scenario_cleanup >/dev/null; then lab_scenario_cleanup || true; fi
  lab_keep_service_logs
  sync
  echo o >/proc/sysrq-trigger
  sleep 30
  exit 1
}
# The guest's service logs go back with the run.
lab_keep_service_logs() { mkdir -p /lab/out/services && cp /tmp/*.log /lab/out/services/ 2>/dev/null; return 0; }
# lab_wait SECONDS COMMAND...: polls every half second until the command succeeds.
lab_wait() {
  local end=$(($(date +%s) + $1)); shift
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.5
  done
}

# --- USB mass-storage gadgets on dummy_hcd: a real USB device as the guest's USB host sees it -------
LAB_GADGETS=/sys/kernel/config/usb_gadget
lab_gadget_modules() {
  modprobe dummy_hcd num=2 && modprobe libcomposite && modprobe usb_f_mass_storage ||
    lab_fail "the USB gadget modules did not load"
  mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config ||
    lab_fail "configfs could not be mounted"
  [ -d "$LAB_GADGETS" ] || lab_fail "no $LAB_GADGETS after loading libcomposite"
}
# lab_gadget_make NAME VENDOR PRODUCT BACKING SERIAL: a disk whose INQUIRY vendor (8 characters) and
# product (16) are as given, on the backing block device, not yet plugged in.
lab_gadget_make() {
  local g=$LAB_GADGETS/$1
  mkdir -p "$g" || return 1
  echo 0x1d6b >"$g/idVendor"
  echo 0x0104 >"$g/idProduct"
  mkdir -p "$g/strings/0x409"
  echo "$5" >"$g/strings/0x409/serialnumber"
  echo "$2" >"$g/strings/0x409/manufacturer"
  echo "$3" >"$g/strings/0x409/product"
  mkdir -p "$g/functions/mass_storage.0"
  echo 1 >"$g/functions/mass_storage.0/lun.0/removable"
  printf '%-8.8s%-16.16s%-4.4s' "$2" "$3" "1.00" >"$g/functions/mass_storage.0/lun.0/inquiry_string"
  echo "$4" >"$g/functions/mass_storage.0/lun.0/file"
  mkdir -p "$g/configs/c.1"
  echo 100 >"$g/configs/c.1/MaxPower"
  ln -s "$g/functions/mass_storage.0" "$g/configs/c.1/" 2>/dev/null || true
}
# lab_gadget_plug NAME UDC / lab_gadget_pull NAME: what a person does with the cable.
lab_gadget_plug() { echo "$2" >"$LAB_GADGETS/$1/UDC"; }
lab_gadget_pull() { echo "" >"$LAB_GADGETS/$1/UDC"; }
# The kernel name of the disk whose INQUIRY vendor is given ("sda"); empty while there is none.
lab_disk_of() {
  local b
  for b in /sys/block/sd*; do
    [ -e "$b/device/vendor" ] || continue
    [ "$(tr -d ' \n' <"$b/device/vendor")" = "$1" ] && { basename "$b"; return 0; }
  done
  return 1
}
lab_gadget_remove_all() {
  local g
  for g in "$LAB_GADGETS"/*/; do
    [ -d "$g" ] || continue
    echo "" >"$g/UDC" 2>/dev/null || true
    rm -f "$g"/configs/c.1/mass_storage.0
    rmdir "$g"/configs/c.1/strings/* "$g"/configs/c.1 "$g"/functions/mass_storage.0 "$g"/strings/0x409 "$g" 2>/dev/null || true
  done
}

# --- The desktop: Xvfb, screenshots, the ordinary user -------------------------------------------
LAB_DISPLAY=:1
# Xvfb keeps its screen in a file (XWD format); the host turns the copies into PNG pictures.
lab_xvfb() {
  mkdir -p /tmp/fb
  Xvfb "$LAB_DISPLAY" -screen 0 1280x900x24 -fbdir /tmp/fb -nolisten tcp -ac >/tmp/xvfb.log 2>&1 &
  LAB_XVFB_PID=$!
  lab_wait 60 test -S "/tmp/.X11-unix/X${LAB_DISPLAY#:}" || { cat /tmp/xvfb.log; lab_fail "Xvfb did not start"; }
}
lab_screenshot() {
  cp /tmp/fb/Xvfb_screen0 "/lab/out/$1.xwd" && echo "LAB: screenshot $1"
}
lab_x() { DISPLAY=$LAB_DISPLAY xdotool "$@"; }
# lab_as_user VAR=VALUE... COMMAND...: runs as the ordinary user with a login's environment.
lab_as_user() {
  runuser -u "$LAB_USER" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="/home/$LAB_USER" USER="$LAB_USER" \
    LOGNAME="$LAB_USER" LANG=C.UTF-8 XDG_RUNTIME_DIR=/run/user/1000 DISPLAY="$LAB_DISPLAY" "$@"
}

# --- Tarsel as its user sees it (the scenarios set TARSEL_PID, ALBUM and LAB_VIEW_SIZE) -------------
tarsel_alive() { [ -n "$TARSEL_PID" ] && kill -0 "$TARSEL_PID" 2>/dev/null; }
tarsel_died() {
  local rc=0
  wait "$TARSEL_PID" || rc=$?
  TARSEL_PID=""
  echo "LAB: Tarsel's output:"; tail -n 40 /lab/out/tarsel.log
  lab_fail "Tarsel ended (status $rc) while waiting for: $1"
}
# What the console should show when a wait fails: Tarsel's state and windows, the album's folders.
diagnose() {
  local w t
  echo "LAB: Tarsel's windows:"
  for w in $(lab_x search --onlyvisible --class Tarsel 2>/dev/null); do
    echo "  $w '$(lab_x getwindowname "$w" 2>/dev/null)' $(window_size "$w")"
  done
  if tarsel_alive; then
    for t in /proc/[0-9]*; do
      [ "$(cat "$t/comm" 2>/dev/null)" = Tarsel ] || continue
      echo "LAB: Tarsel $(basename "$t"): $(awk '/^State/ { print $2, $3 }' "$t/status"); threads:"
      for w in "$t"/task/*; do echo "  $(cat "$w/comm") $(awk '{ print $3 }' "$w/stat") $(cat "$w/wchan" 2>/dev/null)"; done
    done
  fi
  echo "LAB: album:"; ls -laR "$ALBUM" 2>&1 | grep -v '\.thm$' | head -40
}
# until SECONDS WHAT COMMAND...: waits for the command to succeed while Tarsel lives.
until_ok() {
  local secs=$1 what=$2; shift 2
  local end=$(($(date +%s) + secs))
  until "$@"; do
    tarsel_alive || tarsel_died "$what"
    [ "$(date +%s)" -lt "$end" ] || { lab_screenshot "failed"; diagnose; lab_fail "$what: not within $secs s"; }
    sleep 0.5
  done
}

# Tarsel's visible top-level windows with a title (tooltips have none); the main window is the one of
# a view's size.
named_windows() {
  local w
  for w in $(lab_x search --onlyvisible --class Tarsel 2>/dev/null); do
    [ -n "$(lab_x getwindowname "$w" 2>/dev/null)" ] && echo "$w"
  done
}
window_size() { lab_x getwindowgeometry --shell "$1" 2>/dev/null | awk -F= '/^WIDTH/ { w = $2 } /^HEIGHT/ { h = $2 } END { print w "x" h }'; }
main_window() {
  local w
  for w in $(named_windows); do is_view_size "$(window_size "$w")" && { echo "$w"; return 0; }; done
  return 1
}
other_windows() {
  local w
  for w in $(named_windows); do is_view_size "$(window_size "$w")" || echo "$w"; done
}
# The main window has the size of the view it shows: the still-camera view's, or the live view's.
is_view_size() { [ "$1" = "$LAB_VIEW_SIZE" ] || { [ -n "${LAB_LIVE_SIZE:-}" ] && [ "$1" = "$LAB_LIVE_SIZE" ]; }; }
has_main_window() { main_window >/dev/null; }
has_other_window() { [ -n "$(other_windows)" ]; }
no_other_window() { [ -z "$(other_windows)" ]; }
window_named() {
  local w
  for w in $(named_windows); do [ "$(lab_x getwindowname "$w")" = "$1" ] && { echo "$w"; return 0; }; done
  return 1
}
has_window_named() { window_named "$1" >/dev/null; }

# A click on a skin button: its centre relative to the main window.
click_button() {
  local w x y
  w=$(main_window) || lab_fail "no main window to click in"
  eval "$(lab_x getwindowgeometry --shell "$w")"
  x=$((X + $1)); y=$((Y + $2))
  lab_x mousemove "$x" "$y" sleep 0.4 click 1 sleep 0.3 mousemove 0 0
}
