# A phone that speaks MTP, on the guest's own USB stack (sourced by the guest's boot.sh, as root;
# the programs that use it run as the ordinary user). A configfs gadget with a FunctionFS function on
# dummy_hcd is served by Debian's umtp-responder from the phone's storage (/dev/vdb, made on the
# host); the guest's libgphoto2 sees a real MTP device over usbfs. Every wait is bounded and fails
# naming what did not happen.

PHONE=/srv/phone
BURST=/srv/burst
UMTPRD_PID=""
HOLDER_PID=""
PROBE=/lab/guest/camprobe

lab_scenario_cleanup() {
  [ -n "$HOLDER_PID" ] && { pkill -TERM -P "$HOLDER_PID"; kill "$HOLDER_PID"; } 2>/dev/null
  [ -n "${TARSEL_PID:-}" ] && kill -9 "$TARSEL_PID" 2>/dev/null
  pkill -u "$LAB_USER" -x gthumb 2>/dev/null
  [ -n "${SESSION_BUS_PID:-}" ] && kill "$SESSION_BUS_PID" 2>/dev/null
  [ -n "${LAB_XVFB_PID:-}" ] && kill "$LAB_XVFB_PID" 2>/dev/null
  phone_pull
  return 0
}

PHONE_GADGET=$LAB_GADGETS/phone
# phone_make STORAGE LABEL: the gadget and umtp-responder's settings for one storage, not plugged in.
phone_make() {
  local g=$PHONE_GADGET
  mkdir -p "$g/strings/0x409" "$g/configs/c.1/strings/0x409" "$g/functions/ffs.mtp" || return 1
  echo 0x1d6b >"$g/idVendor"
  echo 0x0100 >"$g/idProduct"
  echo "LAB0000007" >"$g/strings/0x409/serialnumber"
  echo "Lab" >"$g/strings/0x409/manufacturer"
  echo "$LAB_PHONE_MODEL" >"$g/strings/0x409/product"
  echo "MTP" >"$g/configs/c.1/strings/0x409/configuration"
  echo 120 >"$g/configs/c.1/MaxPower"
  [ -e "$g/configs/c.1/ffs.mtp" ] || ln -s "$g/functions/ffs.mtp" "$g/configs/c.1/"
  mkdir -p /dev/ffs-mtp /etc/umtprd
  mountpoint -q /dev/ffs-mtp || mount -t functionfs mtp /dev/ffs-mtp || return 1
  cat >/etc/umtprd/umtprd.conf <<CONF
loop_on_disconnect 0
storage "$1" "$2" "rw"
manufacturer "Lab"
product "$LAB_PHONE_MODEL"
serial "LAB0000007"
firmware_version "7.0"
interface "MTP"
usb_vendor_id 0x1D6B
usb_product_id 0x0100
usb_class 0x6
usb_subclass 0x1
usb_protocol 0x1
usb_dev_version 0x3008
usb_functionfs_mode 0x1
usb_dev_path "/dev/ffs-mtp/ep0"
usb_epin_path "/dev/ffs-mtp/ep1"
usb_epout_path "/dev/ffs-mtp/ep2"
usb_epint_path "/dev/ffs-mtp/ep3"
usb_max_packet_size 0x200
CONF
}
# phone_plug / phone_pull: the responder started and the gadget bound; then both undone, as a pulled
# cable (or a phone switched off) leaves the host.
phone_plug() {
  # Debian 12's responder needs the lab's lock shim to keep answering libgphoto2 (see the shim).
  LD_PRELOAD=/lab/guest/umtprd-relock.so umtprd -conf /etc/umtprd/umtprd.conf >>/tmp/umtprd.log 2>&1 &
  UMTPRD_PID=$!
  lab_wait 20 test -e /dev/ffs-mtp/ep1 || { cat /tmp/umtprd.log; lab_fail "umtp-responder did not open its endpoints"; }
  echo "$(ls /sys/class/udc | head -n1)" >"$PHONE_GADGET/UDC"
}
phone_pull() {
  [ -n "$UMTPRD_PID" ] && kill "$UMTPRD_PID" 2>/dev/null && wait "$UMTPRD_PID" 2>/dev/null
  UMTPRD_PID=""
  [ -w "$PHONE_GADGET/UDC" ] && echo "" >"$PHONE_GADGET/UDC" 2>/dev/null
  return 0
}
phone_on_bus() {
  local d
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/idVendor" 2>/dev/null)" = 1d6b ] && [ "$(cat "$d/idProduct" 2>/dev/null)" = 0100 ] && return 0
  done
  return 1
}
phone_off_bus() { ! phone_on_bus; }
probe() { lab_as_user TARSEL_GPHOTO_LOG=/tmp/camprobe-gphoto.log "$PROBE" "$@"; }
probe_ok() { probe "$@" >/tmp/probe.out 2>>/tmp/probe.err; }
storage_of() { awk '$1 == "storage" { print $2; exit }' /tmp/probe.out; }

# --------------------------------------------------------------------------------------------------
lab_step "the phone's storage and a gadget with an MTP function on dummy_hcd"
mkdir -p "$PHONE" "$BURST"
mount /dev/vdb "$PHONE" || lab_fail "the phone's storage /dev/vdb did not mount"
mount /dev/vdc "$BURST" || lab_fail "the burst storage /dev/vdc did not mount"
modprobe dummy_hcd && modprobe libcomposite && modprobe usb_f_fs || lab_fail "the USB gadget modules did not load"
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config || lab_fail "configfs"
phone_make "$PHONE" "Internal shared storage" || lab_fail "the phone's configfs gadget"
# The lab's user stands for the user at the seat: logind would grant it the device (uaccess); the
# guest runs no logind, so it joins the group libgphoto2's rules give PTP devices.
usermod -aG plugdev "$LAB_USER"
udevadm monitor --udev --property --subsystem-match=usb >$LAB_OUT/udev-events.log 2>&1 &
lab_ok "$(ls /sys/class/udc)"

lab_step "plugged in: the kernel sees a PTP-class USB device"
phone_plug
lab_wait 30 phone_on_bus || { dmesg | tail -n 20; lab_fail "no USB device 1d6b:0100 on the host side"; }
udevadm settle --timeout=30
lab_ok "$(for d in /sys/bus/usb/devices/*; do [ "$(cat "$d/idProduct" 2>/dev/null)" = 0100 ] && echo "$(basename "$d") $(cat "$d/product")"; done)"

lab_step "the camera store finds the phone by libgphoto2's list and names it by its model"
probe_ok --wait 60 devices || { cat /tmp/probe.out /tmp/probe.err; lab_fail "camprobe devices"; }
cat /tmp/probe.out
grep -q "^device usb:[0-9]*,[0-9]* \"$LAB_PHONE_MODEL\"$" /tmp/probe.out || lab_fail "no device named \"$LAB_PHONE_MODEL\": $(head -n1 /tmp/probe.out)"
grep -q '^storage store_[0-9a-f]* "Internal shared storage"' /tmp/probe.out || lab_fail "no storage \"Internal shared storage\""
STORE=$(storage_of)
lab_ok "$STORE"

lab_step "libgphoto2's own tool on the phone (for the record)"
for a in --auto-detect --summary --storage-info --list-files; do
  echo "### gphoto2 $a" >>$LAB_OUT/gphoto2-cli.log
  lab_as_user timeout 120 gphoto2 --port usb: $a >>$LAB_OUT/gphoto2-cli.log 2>&1
  echo "### status $?" >>$LAB_OUT/gphoto2-cli.log
done
lab_as_user timeout 120 gphoto2 --port usb: --storage-info --debug --debug-logfile=/tmp/gphoto2-debug.log >/dev/null 2>&1
lab_ok "$(grep -c '^### status 0' $LAB_OUT/gphoto2-cli.log) of 4 ran"

lab_step "the camera folder as the store lists it: every file with its size and time"
probe_ok ls "$STORE/DCIM/Camera" || { cat /tmp/probe.out /tmp/probe.err; lab_fail "camprobe ls"; }
cat /tmp/probe.out
while read -r name size mtime; do
  grep -q "^entry f $size ${mtime%.*} $name\$" /tmp/probe.out || lab_fail "$name ($size bytes, time ${mtime%.*}) is not listed so"
done </lab/guest/phone.list
lab_ok "$(wc -l </lab/guest/phone.list) files"

lab_step "each file fetched whole, byte for byte"
mkdir -p /tmp/fetched && chown "$LAB_USER" /tmp/fetched
while read -r sum name; do
  probe_ok get "$STORE/DCIM/Camera" "$name" "/tmp/fetched/$name" || { cat /tmp/probe.out /tmp/probe.err; lab_fail "camprobe get $name"; }
  [ "$(sha256sum <"/tmp/fetched/$name" | cut -d' ' -f1)" = "$sum" ] || lab_fail "$name differs from the phone's"
done </lab/guest/phone.sha256
rm -rf /tmp/fetched
lab_ok

lab_step "a picture's preview: the device's thumbnail, or the file's head with its EXIF thumbnail"
if probe_ok preview "$STORE/DCIM/Camera" IMG_20260105_120000.jpg /tmp/preview.jpg; then
  PREVIEW="the device's own ($(stat -c %s /tmp/preview.jpg) bytes)"
else
  PREVIEW="none from the device ($(cat /tmp/probe.out))"
fi
probe_ok head "$STORE/DCIM/Camera" IMG_20260105_120000.jpg 65536 /tmp/head.bin || { cat /tmp/probe.out; lab_fail "camprobe head"; }
cmp -n 65536 /tmp/head.bin "$PHONE/DCIM/Camera/IMG_20260105_120000.jpg" || lab_fail "the head is not the file's first 64 KiB"
lab_ok "$PREVIEW; head $(stat -c %s /tmp/head.bin) bytes"

lab_step "a file deleted through the store is gone from the phone"
probe_ok rm "$STORE/Pictures/Screenshots" Screenshot_20260105.jpg || { cat /tmp/probe.out /tmp/probe.err; lab_fail "camprobe rm"; }
[ ! -e "$PHONE/Pictures/Screenshots/Screenshot_20260105.jpg" ] || lab_fail "the file is still on the phone's storage"
lab_ok

lab_step "held by another program: the store names it"
lab_as_user gphoto2 --port usb: --wait-event=120s >/tmp/gphoto2-hold.log 2>&1 &
HOLDER_PID=$!
sleep 5
probe --wait 15 devices >/tmp/probe.out 2>>/tmp/probe.err
cat /tmp/probe.out
# runuser's child is the holder: it goes first, then runuser with it.
pkill -TERM -P "$HOLDER_PID" 2>/dev/null; kill "$HOLDER_PID" 2>/dev/null; wait "$HOLDER_PID" 2>/dev/null; HOLDER_PID=""
grep -q '^busy ".*" held by "gphoto2"$' /tmp/probe.out || lab_fail "no busy line naming gphoto2: $(cat /tmp/probe.out)"
lab_ok "$(grep '^busy' /tmp/probe.out)"

lab_step "the holder gone, the store opens the phone again"
probe_ok --wait 60 devices || { cat /tmp/probe.out /tmp/probe.err; lab_fail "camprobe devices after the holder ended"; }
lab_ok "$(head -n1 /tmp/probe.out)"

lab_step "pulled in the middle of a read: the store says gone, within its bound"
T0=$(date +%s)
probe get "$STORE/DCIM/Camera" "$LAB_BIG_CLIP" /tmp/big.mp4 >/tmp/probe.out 2>>/tmp/probe.err &
PROBE_PID=$!
lab_wait 60 test -s /tmp/big.mp4 || { cat /tmp/probe.out /tmp/probe.err; lab_fail "the read of the big clip did not start"; }
sleep 1
phone_pull
lab_wait 60 sh -c "! kill -0 $PROBE_PID 2>/dev/null" || lab_fail "camprobe still runs 60 s after the pull"
wait "$PROBE_PID"; rc=$?
cat /tmp/probe.out
[ "$rc" -eq 1 ] && grep -q '^error gone' /tmp/probe.out || lab_fail "the read did not end as gone (status $rc)"
lab_ok "after $(($(date +%s) - T0)) s, $(stat -c %s /tmp/big.mp4) of $(stat -c %s "$PHONE/DCIM/Camera/$LAB_BIG_CLIP") bytes"
lab_wait 30 phone_off_bus || lab_fail "the phone is still on the bus"

# --------------------------------------------------------------------------------------------------
# Tarsel itself, as its user sees it: started before the phone, which it then shows, thumbnails,
# copies from, deletes on and notices the pull of.
ALBUM=/home/$LAB_USER/.local/share/tarsel/WorkTemp
TARSEL_PID=""
CAMERA=$PHONE/DCIM/Camera

# The centre of the grid's cell `index` (the cells run down each column first), in the main window.
cell_centre() {
  local rows=${LAB_GRID[4]}
  echo "$((LAB_GRID[0] + ($1 / rows) * LAB_GRID[2] + LAB_GRID[2] / 2)) $((LAB_GRID[1] + ($1 % rows) * LAB_GRID[3] + LAB_GRID[3] / 2))"
}
# click_cell INDEX [ctrl]: selects the cell, or with ctrl adds it to the selection.
click_cell() {
  local w x y
  w=$(main_window) || lab_fail "no main window to click in"
  eval "$(lab_x getwindowgeometry --shell "$w")"
  read -r x y < <(cell_centre "$1")
  if [ "${2:-}" = ctrl ]; then
    lab_x mousemove $((X + x)) $((Y + y)) sleep 0.3 keydown ctrl click 1 keyup ctrl sleep 0.3
  else
    lab_x mousemove $((X + x)) $((Y + y)) sleep 0.3 click 1 sleep 0.3
  fi
}
copy_selection_into() {
  local dest=$1 dlg
  click_button "${LAB_SAVEAS[@]}"
  until_ok 120 "the \"Copy All Files To\" dialog" has_window_named "Copy All Files To"
  dlg=$(window_named "Copy All Files To")
  sleep 1
  lab_x windowfocus --sync "$dlg"
  lab_x key ctrl+a
  lab_x type --delay 30 "$dest/copy"
  sleep 0.5
  lab_x key Return
}
sum_of() { awk -v n="$1" '$2 == n { print $1 }' /lab/guest/phone.sha256; }
same_as_phone() { [ -f "$ALBUM/$1" ] && [ "$(sha256sum <"$ALBUM/$1" | cut -d' ' -f1)" = "$(sum_of "$1")" ]; }
copied_whole() { local n; for n in "$@"; do same_as_phone "$n" || return 1; done; }
no_temporary_in_album() { ! compgen -G "$ALBUM/*.??????" >/dev/null; }
thumbnail_of() { [ -s "$ALBUM/_thumb/$1.thm" ]; }
thumbnails_of() { local n; for n in "$@"; do thumbnail_of "$n" || return 1; done; }
big_copy_running() {
  local t
  t=$(compgen -G "$ALBUM/$LAB_BIG_CLIP.??????" | head -n1)
  [ -n "$t" ] && [ "$(stat -c %s "$t" 2>/dev/null || echo 0)" -ge $((4 << 20)) ]
}
boxes() { other_windows | wc -l; }
one_box() { [ "$(boxes)" -eq 1 ] && ! big_copy_running; }
quit_tarsel() {
  click_button "${LAB_CLOSE[@]}"
  ended() { ! kill -0 "$TARSEL_PID" 2>/dev/null; }
  lab_wait 60 ended || lab_fail "Tarsel did not end within 60 s of a click on its close button"
  local rc=0
  wait "$TARSEL_PID" || rc=$?
  TARSEL_PID=""
  [ "$rc" -eq 0 ] || { tail -n 40 $LAB_OUT/tarsel.log; lab_fail "Tarsel ended with status $rc"; }
}

# The first-screen clock reads the screen from the file Xvfb keeps it in (-fbdir); the screenshots
# still come from the X server itself (lab_screenshot).
mtp_xvfb() {
  mkdir -p /tmp/fb
  Xvfb "$LAB_DISPLAY" -screen 0 1280x900x24 -fbdir /tmp/fb -nolisten tcp -ac >/tmp/xvfb.log 2>&1 &
  LAB_XVFB_PID=$!
  lab_wait 60 test -S "/tmp/.X11-unix/X${LAB_DISPLAY#:}" || { cat /tmp/xvfb.log; lab_fail "Xvfb did not start"; }
}

lab_step "desktop: Xvfb; Tarsel starts with no phone plugged in: the start-up box"
mtp_xvfb
rm -rf "/home/$LAB_USER/.local/share/tarsel"
lab_as_user TARSEL_GPHOTO_LOG=/tmp/tarsel-gphoto.log tarsel >$LAB_OUT/tarsel.log 2>&1 &
TARSEL_PID=$!
until_ok 300 "the start-up box" has_other_window
lab_screenshot 10-started-without-phone
lab_x windowfocus --sync "$(other_windows | head -n1)" key Return
until_ok 120 "the main window alone" no_other_window
lab_ok

EXPECTED_THUMBS=(IMG_20260105_120000.jpg IMG_20260105_120100.jpg IMG_20260105_120200.jpg IMG_20260105_120300.jpg
                 IMG_20260105_120400.jpg IMG_20260105_120500.jpg IMG_20260105_121000.heic VID_20260105_130000.mp4)
lab_step "the phone plugged in: Tarsel shows it by its model, walks into its camera folder and thumbnails it"
T0=$(date +%s)
phone_plug
until_ok 180 "a thumbnail of each of the phone's pictures and of its clip" thumbnails_of "${EXPECTED_THUMBS[@]}"
sleep 2
no_other_window || lab_fail "a box came with the phone: $(for w in $(other_windows); do lab_x getwindowname "$w"; done)"
lab_screenshot 11-phone-shown
lab_ok "$(compgen -G "$ALBUM/_thumb/*.thm" | wc -l) thumbnails $(($(date +%s) - T0)) s after the plug"

# The camera folder in the grid's order: IMG_..120000 .. 120500, IMG_..121000.heic, VID_..130000.mp4,
# VID_..140000.mp4.
lab_step "two pictures and the clip copied into the album, byte for byte"
click_cell 0
click_cell 1 ctrl
click_cell 7 ctrl
sleep 1
lab_screenshot 12-selected
T0=$(date +%s)
copy_selection_into "$ALBUM"
until_ok 300 "the two pictures and the clip whole in the album" \
  copied_whole IMG_20260105_120000.jpg IMG_20260105_120100.jpg VID_20260105_130000.mp4
until_ok 60 "the copy's progress to close" no_other_window
no_temporary_in_album || lab_fail "a temporary file was left in the album: $(ls "$ALBUM")"
[ "$(find "$ALBUM" -maxdepth 1 -type f | wc -l)" -eq 3 ] || lab_fail "the album holds other files: $(ls "$ALBUM")"
[ "$(stat -c %Y "$ALBUM/VID_20260105_130000.mp4")" = "$(stat -c %Y "$CAMERA/VID_20260105_130000.mp4")" ] ||
  lab_fail "the clip's copy has another time than the phone's"
lab_screenshot 13-copied
lab_ok "3 files in $(($(date +%s) - T0)) s, with the phone's times"

lab_step "a picture deleted after the question"
click_cell 2
click_button "${LAB_DELETE[@]}"
until_ok 60 "the question before the delete" has_other_window
sleep 1
lab_screenshot 14-delete-question
lab_x windowfocus --sync "$(other_windows | head -n1)" key Return
until_ok 120 "the picture gone from the phone's storage" test ! -e "$CAMERA/IMG_20260105_120200.jpg"
until_ok 60 "the question to close" no_other_window
sleep 2
for n in IMG_20260105_120000.jpg IMG_20260105_120100.jpg IMG_20260105_120300.jpg; do
  [ -e "$CAMERA/$n" ] || lab_fail "$n went too"
done
lab_screenshot 15-deleted
lab_ok

# One picture fewer: the big clip is the grid's cell 7 now.
lab_step "pulled in the middle of a copy: no partial file, one message"
click_cell 7
sleep 1
copy_selection_into "$ALBUM"
until_ok 300 "the big clip's copy under way" big_copy_running
lab_screenshot 16-copying
phone_pull
T0=$(date +%s)
until_ok 120 "one message after the pull" one_box
sleep 5
[ "$(boxes)" -eq 1 ] || lab_fail "$(boxes) windows after the pull: $(for w in $(other_windows); do lab_x getwindowname "$w"; done)"
lab_screenshot 17-pulled-message
[ ! -e "$ALBUM/$LAB_BIG_CLIP" ] && no_temporary_in_album || lab_fail "a partial file is in the album: $(ls -la "$ALBUM")"
lab_x windowfocus --sync "$(other_windows | head -n1)" key Return
until_ok 60 "the message to close" no_other_window
sleep 5
no_other_window || lab_fail "a second message came: $(for w in $(other_windows); do lab_x getwindowname "$w"; done)"
lab_screenshot 18-after-the-pull
copied_whole IMG_20260105_120000.jpg IMG_20260105_120100.jpg VID_20260105_130000.mp4 || lab_fail "the earlier copies changed"
lab_ok "the message $(($(date +%s) - T0)) s after the pull; the album as before"

lab_step "quit"
quit_tarsel
lab_ok "status 0"

# --------------------------------------------------------------------------------------------------
# The first screen of a folder of 500 pictures on the phone, Tarsel against gThumb on the same
# device: from the program's start (gThumb: from the mount its desktop makes, then its start) to the
# moment its screen is complete, by the same clock (firstscreen, on Xvfb's own screen).
LAB_FIRSTSCREEN=/lab/guest/firstscreen
# A screen unchanged this long is complete: longer than the longest pause of either program while
# it lists the folder (an emulated machine lists 500 files slowly).
QUIET_MS=45000
LAB_FB=/tmp/fb/Xvfb_screen0
# first_screen NAME T0: the first-screen clock's answer for the program started at T0 (ms).
first_screen() {
  echo "$1: $LAB_FIRSTSCREEN $LAB_FB $2 $QUIET_MS 400000" >>$LAB_OUT/firstscreen.log
  "$LAB_FIRSTSCREEN" "$LAB_FB" "$2" "$QUIET_MS" 400000 2>>$LAB_OUT/firstscreen.log
}
lab_now_ms() { date +%s%3N; }
# The phone on its other storage: the burst folder alone.
phone_make "$BURST" "Internal shared storage" || lab_fail "the burst storage's gadget"
lab_as_user dbus-daemon --session --address=unix:path=/run/user/1000/bus --nofork --nopidfile >/tmp/session-bus.log 2>&1 &
SESSION_BUS_PID=$!
export LAB_SESSION_BUS=unix:path=/run/user/1000/bus
lab_wait 30 test -S /run/user/1000/bus || lab_fail "the session bus did not start"
as_session() { lab_as_user DBUS_SESSION_BUS_ADDRESS=$LAB_SESSION_BUS "$@"; }
gvfs_stop() {
  local p
  for p in $(pgrep -u "$LAB_USER" -f '^/usr/libexec/gvfs'); do kill "$p" 2>/dev/null; done
  lab_wait 20 sh -c "! pgrep -u $LAB_USER -f '^/usr/libexec/gvfs' >/dev/null"
}
# The phone's device node, and whether a process has it open.
phone_node() {
  local d
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/idProduct" 2>/dev/null)" = 0100 ] && [ "$(cat "$d/idVendor" 2>/dev/null)" = 1d6b ] &&
      printf '/dev/bus/usb/%03d/%03d\n' "$(cat "$d/busnum")" "$(cat "$d/devnum")" && return 0
  done
  return 1
}
phone_holders() {
  local node f
  node=$(phone_node) || return 0
  for f in /proc/[0-9]*/fd/*; do [ "$(readlink "$f" 2>/dev/null)" = "$node" ] && echo "${f%/fd/*}"; done | sort -u |
    while read -r p; do echo "$(cat "$p/comm" 2>/dev/null)($(basename "$p"))"; done
}
phone_free() { [ -z "$(phone_holders)" ]; }
mtp_root() { as_session gio mount -li 2>/dev/null | awk -F= '/activation_root=(mtp|gphoto2):/ { print $2; exit }'; }

lab_step "the 500-picture storage plugged in"
phone_plug
lab_wait 30 phone_on_bus || lab_fail "the phone is not on the bus"
udevadm settle --timeout=30
lab_ok "$(udevadm info -q property -p "$(for d in /sys/bus/usb/devices/*; do [ "$(cat "$d/idProduct" 2>/dev/null)" = 0100 ] && echo "$d"; done | head -n1)" | grep -E 'ID_MTP_DEVICE|ID_GPHOTO2' | tr '\n' ' ')"

tarsel_first_screen() {
  rm -rf "$ALBUM/_thumb"
  lab_wait 30 phone_free || lab_fail "another program still holds the phone: $(phone_holders | tr '\n' ' ')"
  local t0 out
  t0=$(lab_now_ms)
  lab_as_user tarsel >>$LAB_OUT/tarsel-bench.log 2>&1 &
  TARSEL_PID=$!
  out=$(first_screen "tarsel run $1" "$t0")
  echo "tarsel run $1: $out" >>$LAB_OUT/firstscreen.log
  lab_screenshot "20-tarsel-first-screen-$1"
  [ "$(compgen -G "$ALBUM/_thumb/*.thm" | wc -l)" -ge 12 ] || { diagnose; lab_fail "Tarsel's first screen has no 12 thumbnails: $out"; }
  quit_tarsel
  [ "${out%% *}" = first ] || lab_fail "Tarsel's screen did not settle: $out"
  TARSEL_MS+=($(echo "$out" | awk '{ print $2 }'))
}

GTHUMB_MS=()
gthumb_first_screen() {
  rm -rf "/home/$LAB_USER/.cache/thumbnails" "/home/$LAB_USER/.cache/gthumb"
  local t0 out root folder pid
  t0=$(lab_now_ms)
  # As a desktop does when the phone is opened in it: its volume mounted, then the program started
  # on the folder.
  root=$(mtp_root)
  [ -n "$root" ] || { as_session gio mount -li >$LAB_OUT/gio-volumes.log 2>&1; lab_fail "no MTP or gphoto2 volume for the phone (gio mount -li in gio-volumes.log)"; }
  as_session timeout 120 gio mount "$root" >>$LAB_OUT/gio-mount.log 2>&1 || lab_fail "gio mount $root failed: $(tail -n 2 $LAB_OUT/gio-mount.log)"
  # The camera folder at the root (gphoto2's one storage), or in the first storage (MTP's).
  if as_session gio info "${root%/}/DCIM" >/dev/null 2>&1; then
    folder="${root%/}/DCIM/Burst"
  else
    folder=$(as_session gio list -u "$root" | head -n1)
    folder="${folder%/}/DCIM/Burst"
  fi
  as_session gio info "$folder" >/dev/null 2>>$LAB_OUT/gio-mount.log || lab_fail "no folder $folder (gio-mount.log)"
  echo "gThumb on $folder" >>$LAB_OUT/firstscreen.log
  as_session gthumb "$folder" >>$LAB_OUT/gthumb.log 2>&1 &
  pid=$!
  out=$(first_screen "gthumb run $1" "$t0")
  echo "gthumb run $1: $out" >>$LAB_OUT/firstscreen.log
  lab_screenshot "21-gthumb-first-screen-$1"
  kill "$pid" 2>/dev/null; pkill -u "$LAB_USER" -x gthumb 2>/dev/null; wait "$pid" 2>/dev/null
  as_session timeout 60 gio mount -u "$root" >>$LAB_OUT/gio-mount.log 2>&1
  gvfs_stop
  [ "${out%% *}" = first ] || lab_fail "gThumb's screen did not settle: $out"
  GTHUMB_MS+=($(echo "$out" | awk '{ print $2 }'))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
TARSEL_MS=()
lab_step "first screen of the 500 pictures: Tarsel and gThumb in turn, $LAB_BENCH_RUNS runs each"
for i in $(seq 1 "$LAB_BENCH_RUNS"); do
  tarsel_first_screen "$i"
  gthumb_first_screen "$i"
  echo "LAB: run $i: Tarsel ${TARSEL_MS[-1]} ms, gThumb ${GTHUMB_MS[-1]} ms"
done
T_MED=$(median "${TARSEL_MS[@]}")
G_MED=$(median "${GTHUMB_MS[@]}")
echo "tarsel ${TARSEL_MS[*]} median $T_MED" >>$LAB_OUT/firstscreen.log
echo "gthumb ${GTHUMB_MS[*]} median $G_MED" >>$LAB_OUT/firstscreen.log
lab_ok "Tarsel ${TARSEL_MS[*]} ms (median $T_MED), gThumb ${GTHUMB_MS[*]} ms (median $G_MED): ratio $(awk -v t="$T_MED" -v g="$G_MED" 'BEGIN { printf "%.2f", t / g }')"
kill "$SESSION_BUS_PID" 2>/dev/null
phone_pull
