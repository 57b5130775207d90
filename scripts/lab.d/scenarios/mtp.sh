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
udevadm monitor --udev --property --subsystem-match=usb >/lab/out/udev-events.log 2>&1 &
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
  echo "### gphoto2 $a" >>/lab/out/gphoto2-cli.log
  lab_as_user timeout 120 gphoto2 --port usb: $a >>/lab/out/gphoto2-cli.log 2>&1
  echo "### status $?" >>/lab/out/gphoto2-cli.log
done
lab_as_user timeout 120 gphoto2 --port usb: --storage-info --debug --debug-logfile=/tmp/gphoto2-debug.log >/dev/null 2>&1
lab_ok "$(grep -c '^### status 0' /lab/out/gphoto2-cli.log) of 4 ran"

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
