# Helpers shared by the lab's guest scripts (sourced). Each step is announced on the serial console
# (the host prints the last console lines when a run fails) and in $LAB_OUT/steps; a failure writes
# the verdict naming the step and ends the scenario.
LAB_OUT=${LAB_OUT:-/lab/out}
LAB_STEP=""
LAB_FAILED=""
LAB_T0=$(cut -d' ' -f1 /proc/uptime)
# Set while a step runs in a subshell of lab_retried_step: a failure there only ends the attempt.
LAB_ATTEMPT=""

lab_uptime() { cut -d' ' -f1 /proc/uptime; }
lab_step() {
  LAB_STEP=$1
  echo "LAB-STEP $(lab_uptime) $1"
  echo "START $(lab_uptime) $1" >>"$LAB_OUT/steps"
}
lab_ok() {
  echo "LAB-OK   $(lab_uptime) ${1:-}"
  echo "OK $(lab_uptime) $LAB_STEP${1:+: $1}" >>"$LAB_OUT/steps"
}
lab_fail() {
  if [ -n "$LAB_ATTEMPT" ]; then
    # An attempt of a step that may be repeated: its caller judges the failure.
    echo "LAB-ATTEMPT-FAILED $(lab_uptime) $LAB_STEP: $*"
    echo "$*" >"$LAB_ATTEMPT"
    exit 1
  fi
  LAB_FAILED=1
  echo "LAB-FAIL $(lab_uptime) $LAB_STEP: $*"
  echo "FAIL $LAB_STEP: $*" >"$LAB_OUT/result"
  echo "FAIL $(lab_uptime) $LAB_STEP: $*" >>"$LAB_OUT/steps"
  if declare -F lab_scenario_cleanup >/dev/null; then lab_scenario_cleanup || true; fi
  lab_keep_service_logs
  sync
  lab_power_off
  exit 1
}
# Only the lab machine is powered off (its first process is the lab's own); anywhere else, as in the
# tests of these helpers, a failure just ends the script.
lab_power_off() {
  [ -x /sbin/tarsel-lab-init ] && [ "$(cat /proc/1/cmdline 2>/dev/null | tr '\0' ' ')" = "/bin/sh /sbin/tarsel-lab-init " ] || return 0
  echo o >/proc/sysrq-trigger
  sleep 30
}
# lab_check_file FILE WHAT: a step that names a file reports it only when it is there and not empty.
lab_check_file() {
  [ -n "$1" ] || lab_fail "$2: no file"
  [ -f "$1" ] || lab_fail "$2: $1 does not exist"
  [ -s "$1" ] || lab_fail "$2: $1 is empty"
}
# The guest's service logs go back with the run.
lab_keep_service_logs() { mkdir -p "$LAB_OUT/services" && cp /tmp/*.log "$LAB_OUT/services/" 2>/dev/null; return 0; }
# --- Steps the host's load can spoil ---------------------------------------------------------------
# A host busy beside the emulated machine can starve it so long that a USB/IP device (the webcam
# stand-in) leaves the guest's bus: vhci_hcd then logs one of these and drops the device. That is the
# host's doing, not the product's.
# (A device that leaves the bus on purpose, pulled or re-enumerating, closes its connection instead,
# which may also reset it or fail a send: those messages are no sign of starvation.)
LAB_USBIP_DROPPED='vhci_hcd: (cannot find a urb|connection timed out with pending urbs|received pdu size|unknown pdu)|recv xbuf|total length of iso packets'
# lab_usbip_dropped_since SINCE [UNTIL]: the kernel's log lines from the uptime SINCE (to UNTIL) that
# show a USB/IP device dropped; empty when none.
# A line already reported (LAB_DROPPED_SEEN, its time) is not reported again.
LAB_DROPPED_SEEN=0
lab_usbip_dropped_since() {
  dmesg 2>/dev/null | awk -v t="$1" -v u="${2:-}" -v seen="$LAB_DROPPED_SEEN" -v re="$LAB_USBIP_DROPPED" '
    /^\[/ { ts = substr($0, 2, index($0, "]") - 2) + 0
            if (ts >= t - 1 && ts > seen && (u == "" || ts <= u + 0) && $0 ~ re) print }'
}
# In a step run by lab_retried_step: from now on the step takes the camera off the bus itself, so the
# kernel's log no longer tells of starvation.
lab_camera_leaves_on_purpose() { [ -z "${LAB_ON_PURPOSE_FILE:-}" ] || lab_uptime >"$LAB_ON_PURPOSE_FILE"; }
# lab_keep VAR...: in a step run by lab_retried_step, hands the variables on to the steps after it.
lab_keep() {
  local v
  [ -n "${LAB_KEEP_FILE:-}" ] || return 0
  for v in "$@"; do printf '%s=%q\n' "$v" "${!v}" >>"$LAB_KEEP_FILE"; done
}
# lab_retried_step NAME FUNCTION: runs a step (in a subshell: its variables reach later steps only
# through lab_keep). When it fails and the kernel's log shows that the stand-in camera dropped off the
# bus meanwhile, the scenario says so, has the camera brought back (its lab_step_recover) and runs
# the step once more; any other failure is the step's. A camera dropped during a step that passed
# anyway is brought back before the next one.
lab_retried_step() {
  local name=$1 fn=$2 attempt since reason dropped
  for attempt in 1 2; do
    if [ "$attempt" = 1 ]; then lab_step "$name"; else lab_step "$name (again)"; fi
    since=$(lab_uptime)
    LAB_KEEP_FILE=$(mktemp)
    LAB_ON_PURPOSE_FILE=$(mktemp)
    local failed_file
    failed_file=$(mktemp)
    if (LAB_ATTEMPT=$failed_file; "$fn"); then
      source "$LAB_KEEP_FILE"
      dropped=$(lab_usbip_dropped_since "$since" "$(cat "$LAB_ON_PURPOSE_FILE")")
      rm -f "$LAB_KEEP_FILE" "$failed_file" "$LAB_ON_PURPOSE_FILE"
      LAB_KEEP_FILE="" LAB_ON_PURPOSE_FILE=""
      if [ -n "$dropped" ]; then
        lab_note_dropped "$dropped" "after the step had passed"
        lab_step_recover
      fi
      return 0
    fi
    reason=$(cat "$failed_file")
    dropped=$(lab_usbip_dropped_since "$since" "$(cat "$LAB_ON_PURPOSE_FILE")")
    rm -f "$LAB_KEEP_FILE" "$failed_file" "$LAB_ON_PURPOSE_FILE"
    LAB_KEEP_FILE="" LAB_ON_PURPOSE_FILE=""
    [ -n "$reason" ] || reason="the step ended without saying why"
    [ -n "$dropped" ] || lab_fail "$reason"
    [ "$attempt" = 1 ] || lab_fail "$reason; the stand-in camera dropped off the guest's bus again ($(echo "$dropped" | tail -n1))"
    lab_note_dropped "$dropped" "the step failed: $reason"
    lab_step_recover
  done
}
lab_note_dropped() {
  # The time as the kernel wrote it: printed as a number, awk keeps six digits, and a line whose time
  # was rounded down would be reported again.
  LAB_DROPPED_SEEN=$(echo "$1" | tail -n1 | awk '{ s = substr($0, 2, index($0, "]") - 2); gsub(/ /, "", s); print s }')
  echo "LAB: the stand-in camera dropped off the guest's bus ($2); the host starved the emulated machine:"
  echo "$1" | sed 's/^/LAB:   /'
  echo "DROPPED $(lab_uptime) $LAB_STEP: $(echo "$1" | tail -n1)" >>"$LAB_OUT/steps"
}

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
lab_xvfb() {
  Xvfb "$LAB_DISPLAY" -screen 0 1280x900x24 -nolisten tcp -ac >/tmp/xvfb.log 2>&1 &
  LAB_XVFB_PID=$!
  lab_wait 60 test -S "/tmp/.X11-unix/X${LAB_DISPLAY#:}" || { cat /tmp/xvfb.log; lab_fail "Xvfb did not start"; }
}
# lab_xwd FILE: the screen as the X server has it, whole (XWD format). A copy of Xvfb's frame-buffer
# file taken while it draws mixes two or three frames of a moving preview.
lab_xwd() { xwd -root -silent -display "$LAB_DISPLAY" >"$1" 2>/dev/null; }
# The host turns the XWD pictures into PNG.
lab_screenshot() {
  lab_xwd "$LAB_OUT/$1.xwd" && echo "LAB: screenshot $1"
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
  if [ -n "$LAB_ATTEMPT" ]; then
    # A step's subshell cannot wait for the scenario's child: its caller sees Tarsel gone.
    echo "LAB: Tarsel's output:"; tail -n 40 "$LAB_OUT/tarsel.log"
    lab_fail "Tarsel ended while waiting for: $1"
  fi
  wait "$TARSEL_PID" || rc=$?
  TARSEL_PID=""
  echo "LAB: Tarsel's output:"; tail -n 40 "$LAB_OUT/tarsel.log"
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
