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
