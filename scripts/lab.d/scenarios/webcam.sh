# The camera's webcam personality on the real kernel (sourced by the guest's boot.sh, as root; Tarsel
# runs as the ordinary user). The camera's disk is the mass-storage gadget of the disk scenario; its
# webcam is labcam, a USB device served over USB/IP on the loopback and attached to vhci-hcd, so that
# uvcvideo, snd-usb-audio and usbfs meet it as they meet a camera on a cable. A personality switch is
# what the camera does: one device leaves the bus, the other arrives.

ALBUM=/home/$LAB_USER/.local/share/tarsel/WorkTemp
TARSEL_PID=""
LABCAM_PID=""
LABCAM_BUSID=1-1
VENDOR_LOG=/lab/out/labcam-requests.log

lab_scenario_cleanup() {
  [ -n "$TARSEL_PID" ] && kill -9 "$TARSEL_PID" 2>/dev/null
  webcam_detach 2>/dev/null
  [ -n "$LABCAM_PID" ] && kill "$LABCAM_PID" 2>/dev/null
  [ -n "$LAB_XVFB_PID" ] && kill "$LAB_XVFB_PID" 2>/dev/null
  lab_gadget_remove_all
  return 0
}

# --- the webcam personality ----------------------------------------------------------------------
# The USB/IP link's kernel threads (vhci_rx, vhci_tx) stand in for the host controller, which on a
# real computer completes transfers in interrupts, ahead of every program: they run in a real-time
# class below labcam's, so that a busy guest delays Tarsel, not the bus. They are made anew at every
# attach.
USBIP_LINK_REALTIME='for p in $(pgrep -x vhci_rx) $(pgrep -x vhci_tx); do chrt -f -p 40 "$p"; done'
webcam_attach() {
  usbip attach -r 127.0.0.1 -b "$LABCAM_BUSID" >>/tmp/usbip.log 2>&1 && eval "$USBIP_LINK_REALTIME" >>/tmp/usbip.log 2>&1
}
# The vhci port the camera is on; empty while it is off the bus.
webcam_port() { usbip port 2>/dev/null | awk '/^Port/ { p = $2 } /'"$LAB_WEBCAM_VID:$LAB_WEBCAM_PID"'/ { sub(":", "", p); print p; exit }'; }
webcam_detach() { local p; p=$(webcam_port); [ -z "$p" ] || usbip detach -p "$p" >>/tmp/usbip.log 2>&1; }
# The camera's USB device in sysfs (its ids as USB_CAM.INI has them).
webcam_usb() {
  local d
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/idVendor" 2>/dev/null)" = "$LAB_WEBCAM_VID" ] && [ "$(cat "$d/idProduct" 2>/dev/null)" = "$LAB_WEBCAM_PID" ] &&
      { echo "$d"; return 0; }
  done
  return 1
}
# The capture node uvcvideo made for it (index 0; index 1 is its metadata node). Found by the USB
# device it belongs to: the node's name in sysfs is not the product's name ("USB PC Camera: USB PC
# Camera"); the driver's card name, which GStreamer shows, is.
webcam_video() {
  local v usb
  for v in /sys/class/video4linux/video*; do
    [ "$(cat "$v/index" 2>/dev/null)" = 0 ] || continue
    usb=$(readlink -f "$v/device/..")
    [ "$(cat "$usb/idVendor" 2>/dev/null)" = "$LAB_WEBCAM_VID" ] && [ "$(cat "$usb/idProduct" 2>/dev/null)" = "$LAB_WEBCAM_PID" ] &&
      { echo "/dev/$(basename "$v")"; return 0; }
  done
  return 1
}
webcam_present() { webcam_video >/dev/null; }
webcam_gone() { ! webcam_usb >/dev/null; }
# The ALSA card snd-usb-audio made for its microphone.
webcam_card() { awk -v n="$LAB_WEBCAM_NAME" 'index($0, n) && /^ *[0-9]+ / { print $1; exit }' /proc/asound/cards; }
webcam_has_card() { [ -n "$(webcam_card)" ]; }
cpu_ticks() { awk '/^cpu / { print $2 + $3 + $4 + $6 + $7 + $8, $5 }' /proc/stat; }

# measure_stream LABEL WIDTH HEIGHT FORMAT FPS: frames v4l2-ctl takes in 10 s and the guest's CPU use.
measure_stream() {
  local label=$1 w=$2 h=$3 fmt=$4 fps=$5 dev busy0 idle0 busy1 idle1 t0 t1 got
  dev=$(webcam_video)
  v4l2-ctl -d "$dev" --set-fmt-video="width=$w,height=$h,pixelformat=$fmt" --set-parm="$fps" >/dev/null ||
    lab_fail "v4l2-ctl could not set $w x $h $fmt at $fps"
  read -r busy0 idle0 < <(cpu_ticks)
  t0=$(date +%s.%N)
  timeout 40 v4l2-ctl -d "$dev" --stream-mmap=4 --stream-count=$((fps * 10)) --stream-to=/dev/null \
    >"/lab/out/stream-$label.log" 2>&1 || lab_fail "v4l2-ctl streaming $label: $(tail -c 300 "/lab/out/stream-$label.log")"
  t1=$(date +%s.%N)
  read -r busy1 idle1 < <(cpu_ticks)
  # v4l2-ctl reports the rate of each second of streaming; the first one includes the start.
  got=$(grep -o '[0-9.]* fps' "/lab/out/stream-$label.log" | awk -v f="$fps" 'NR > 1 { s += $1; n++ } END { if (n) printf "%.1f fps, %.1f", s / n, 100 * s / n / f; else print "no rate" }')
  MEASURE="$label: $((fps * 10)) frames in $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s with the start, $got % of $fps/s while streaming, guest CPU $(awk -v b=$((busy1 - busy0)) -v i=$((idle1 - idle0)) 'BEGIN { printf "%.0f", 100 * b / (b + i) }') %"
  echo "$MEASURE" >>/lab/out/measurements.txt
}

# --------------------------------------------------------------------------------------------------
lab_step "the webcam personality: labcam on USB/IP, attached to vhci-hcd"
modprobe vhci-hcd || lab_fail "vhci-hcd did not load"
# labcam stands in for the camera's own hardware, which keeps its pace however busy the computer is:
# it runs before everything else in the guest (a real-time class), so a busy emulated processor
# delays the drivers and Tarsel, as on a real machine, but never the device's clock.
chrt -f 50 /lab/guest/labcam --busid "$LABCAM_BUSID" --vid "$LAB_WEBCAM_VID" --pid "$LAB_WEBCAM_PID" \
  --product "$LAB_WEBCAM_NAME" --log "$VENDOR_LOG" --stats /lab/out/labcam-stats.txt \
  --reattach "usbip attach -r 127.0.0.1 -b $LABCAM_BUSID >>/tmp/usbip.log 2>&1 && { $USBIP_LINK_REALTIME; } >>/tmp/usbip.log 2>&1" \
  >/tmp/labcam.log 2>&1 &
LABCAM_PID=$!
lab_wait 60 grep -q ready /tmp/labcam.log || { cat /tmp/labcam.log; lab_fail "labcam did not start"; }
usbip list -r 127.0.0.1 >/lab/out/usbip-list.txt 2>&1 || { cat /lab/out/usbip-list.txt; lab_fail "usbip list of labcam"; }
webcam_attach || { cat /tmp/usbip.log; lab_fail "usbip attach"; }
webcam_diagnose() {
  echo "LAB: video nodes:"; for v in /sys/class/video4linux/*; do echo "  $v '$(cat "$v/name")' index $(cat "$v/index")"; done
  echo "LAB: sound cards:"; cat /proc/asound/cards
  echo "LAB: USB interfaces of the camera:"
  for i in /sys/bus/usb/devices/*:*; do echo "  $(basename "$i") class $(cat "$i/bInterfaceClass") driver $(basename "$(readlink "$i/driver")" 2>/dev/null)"; done
  dmesg >/lab/out/dmesg.txt; cp /tmp/labcam.log /lab/out/ 2>/dev/null
}
lab_wait 60 webcam_present || { webcam_diagnose; lab_fail "uvcvideo made no capture node named \"$LAB_WEBCAM_NAME\""; }
lab_wait 60 webcam_has_card || { webcam_diagnose; lab_fail "snd-usb-audio made no card for the microphone"; }
VIDEO=$(webcam_video)
USBDEV=$(webcam_usb)
{
  echo "== lsusb -v"; lsusb -v -d "$LAB_WEBCAM_VID:$LAB_WEBCAM_PID" 2>&1
  echo "== drivers"; for i in "$USBDEV":*; do echo "$(basename "$i") $(basename "$(readlink "$i/driver" 2>/dev/null)")"; done
  echo "== v4l2-ctl --all"; v4l2-ctl -d "$VIDEO" --all
  echo "== formats"; v4l2-ctl -d "$VIDEO" --list-formats-ext
  echo "== controls"; v4l2-ctl -d "$VIDEO" --list-ctrls-menus
  echo "== the USB/IP link's threads"; for p in $(pgrep -x vhci_rx) $(pgrep -x vhci_tx); do chrt -p "$p"; done
  echo "== sound"; cat /proc/asound/cards
  echo "== udev"; udevadm info "$VIDEO"; udevadm info "$USBDEV"
} >/lab/out/webcam-kernel.txt 2>&1
dmesg >/lab/out/dmesg-attach.txt
usermod -a -G video,audio "$LAB_USER"
lab_as_user /lab/guest/gstdevices >/lab/out/gst-devices.txt 2>&1
# The kernel names the node "PRODUCT: FUNCTION" (the camera names its video function); Tarsel finds
# the camera by the USB product string, which must be the profile's name.
CARD_NAME=$(v4l2-ctl -d "$VIDEO" --info | sed -n 's/^[[:space:]]*Card type[[:space:]]*: //p' | head -n1)
[ "$(cat "$USBDEV/product")" = "$LAB_WEBCAM_NAME" ] || lab_fail "the camera's USB product is \"$(cat "$USBDEV/product")\", not the profile's \"$LAB_WEBCAM_NAME\""
lab_ok "$VIDEO (card \"$CARD_NAME\", sysfs name \"$(cat "/sys/class/video4linux/$(basename "$VIDEO")/name")\"), sound card $(webcam_card), $(basename "$USBDEV")"

lab_step "uvcvideo streams: frames delivered and the guest's CPU use"
measure_stream yuyv-320x240-15 320 240 YUYV 15
M1=$MEASURE
measure_stream yuyv-640x480-30 640 480 YUYV 30
M2=$MEASURE
measure_stream mjpeg-640x480-30 640 480 MJPG 30
lab_ok "$M1; $M2; $MEASURE"

lab_step "snd-usb-audio records the microphone"
timeout 20 arecord -D "plughw:$(webcam_card),0" -f S16_LE -r 16000 -c 1 -d 3 /lab/out/microphone.wav \
  >/tmp/arecord.log 2>&1 || { cat /tmp/arecord.log; lab_fail "arecord from the camera's microphone"; }
lab_check_file /lab/out/microphone.wav "the microphone's recording"
lab_ok "$(stat -c %s /lab/out/microphone.wav) bytes"

lab_step "the camera leaves the bus (USB/IP detach)"
webcam_detach
lab_wait 60 webcam_gone || lab_fail "the camera's USB device is still there after usbip detach"
lab_ok

# --- Tarsel ---------------------------------------------------------------------------------------
# The pixels of the live view's camera rectangle in the X server's picture of the screen, as one
# checksum: two different checksums a second apart mean the preview moves.
camera_rect_sum() {
  local f=/tmp/camera-rect.xwd w X Y hdr ncol bpl bpp data y
  w=$(main_window) || return 1
  eval "$(lab_x getwindowgeometry --shell "$w")"
  lab_xwd "$f" || return 1
  hdr=$(od -An -tu4 --endian=big -j0 -N4 "$f" | tr -d ' ')
  bpp=$(($(od -An -tu4 --endian=big -j44 -N4 "$f" | tr -d ' ') / 8))
  bpl=$(od -An -tu4 --endian=big -j48 -N4 "$f" | tr -d ' ')
  ncol=$(od -An -tu4 --endian=big -j76 -N4 "$f" | tr -d ' ')
  data=$((hdr + ncol * 12))
  for ((y = Y + 80 + 8; y < Y + 80 + 480; y += 16)); do
    tail -c +$((data + y * bpl + (X + 24) * bpp + 1)) "$f" | head -c $((640 * bpp))
  done | md5sum | cut -c1-12
}
live_view_shown() { local w; w=$(main_window) && [ "$(window_size "$w")" = "$LAB_LIVE_SIZE" ]; }
dsc_view_shown() { local w; w=$(main_window) && [ "$(window_size "$w")" = "$LAB_VIEW_SIZE" ]; }
preview_moves() {
  local a b
  a=$(camera_rect_sum) || return 1
  sleep 1.2
  b=$(camera_rect_sum) || return 1
  [ "$a" != "$b" ]
}
press() { lab_x key --delay 150 "$@"; sleep 0.6; }
focus_window_named() {
  until_ok 60 "the window \"$1\"" has_window_named "$1"
  lab_x windowfocus --sync "$(window_named "$1")"
  sleep 1
}
thumbnails() { compgen -G "$ALBUM/_thumb/*.thm" | wc -l; }
enough_thumbnails() { [ "$(thumbnails)" -ge "$1" ]; }
disk_present() { lab_disk_of "$1" >/dev/null; }
disk_gone() { ! lab_disk_of "$1" >/dev/null; }

lab_step "what a desktop gives the user at the seat"
# The package's rule tags the camera's USB device "uaccess", which logind turns into an ACL for the
# user at the seat. The lab runs no logind (no seat), so the test grants the same through a group,
# and the user is in the groups of the video and sound nodes, which logind would also open to it.
cat >/etc/udev/rules.d/71-tarsel-lab-camera.rules <<RULE
SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="$LAB_WEBCAM_VID", ATTR{idProduct}=="$LAB_WEBCAM_PID", GROUP="plugdev", MODE="0660"
RULE
[ -f /lib/udev/rules.d/70-tarsel-camera.rules ] || lab_fail "the package installed no 70-tarsel-camera.rules"
udevadm control --reload
getent group plugdev >/dev/null || groupadd -r plugdev
usermod -a -G plugdev,video,audio "$LAB_USER"
lab_gadget_modules
lab_gadget_make camera "$LAB_CAM_VENDOR" "$LAB_CAM_PRODUCT" /dev/vdb CAM0000001 || lab_fail "configfs gadget of the camera"
UDCS=($(ls /sys/class/udc))
lab_xvfb
lab_ok "groups of $LAB_USER: $(id -nG "$LAB_USER")"

lab_step "Tarsel in the still-camera view with the camera's card"
lab_gadget_plug camera "${UDCS[0]}"
lab_wait 120 disk_present "$LAB_CAM_VENDOR" || lab_fail "the camera's disk did not appear"
T0=$(date +%s)
# GStreamer's warnings, and what the camera's and the microphone's elements say as they start, go to
# Tarsel's log.
lab_as_user GST_DEBUG="2,v4l2src:4,alsa:4,tarselsound:6" GST_DEBUG_NO_COLOR=1 tarsel >/lab/out/tarsel.log 2>&1 &
TARSEL_PID=$!
# No desktop mounts the card before Tarsel starts: Tarsel asks UDisks2 itself and may show its
# start-up box first, which the user answers.
some_window() { has_main_window || has_other_window; }
until_ok 300 "a window of Tarsel" some_window
if ! has_main_window || has_other_window; then
  sleep 2
  lab_screenshot 01-start-up-box
  lab_x windowfocus --sync "$(other_windows | head -n1)" key Return
fi
until_ok 300 "the still-camera view" dsc_view_shown
until_ok 300 "thumbnails of the card's pictures" enough_thumbnails "$LAB_PICTURES"
sleep 2
lab_ok "after $(($(date +%s) - T0)) s"
lab_screenshot 01-dsc-view

# The stand-in camera dropped off the guest's bus (the host starved the machine): whatever Tarsel
# shows about it is answered, the camera is plugged in again and the preview must come back.
lab_step_recover() {
  local i w
  lab_screenshot "dropped-$((++LAB_DROPS))"
  for ((i = 0; i < 10; i++)); do
    w=$(other_windows | head -n1)
    [ -n "$w" ] || break
    lab_x windowfocus --sync "$w" key Escape 2>/dev/null
    sleep 1
    [ "$(other_windows | head -n1)" = "$w" ] && lab_x windowfocus --sync "$w" key Return 2>/dev/null
    sleep 1
  done
  webcam_detach
  until_ok 60 "the dropped camera to leave the bus" webcam_gone
  webcam_attach || { cat /tmp/usbip.log; lab_fail "usbip attach after the camera dropped"; }
  until_ok 60 "uvcvideo's node of the camera, back" webcam_present
  until_ok 120 "the live view, back" live_view_shown
  until_ok 120 "the preview back after the camera dropped" preview_moves
  until_ok 60 "no window but the main one" no_other_window
  echo "LAB: the stand-in camera is back and the preview moves"
}
LAB_DROPS=0

# The album's recordings, one name a line.
recordings() { compgen -G "$ALBUM/VIDEO*.AVI" || true; }
# A recording that was not in the list BEFORE (one name a line); empty while there is none.
new_recording() { comm -13 <(echo "$1" | sort) <(recordings | sort) | tail -n1; }
has_new_recording() { [ -n "$(new_recording "$1")" ]; }
size_settled() {
  local a b
  a=$(stat -c %s "$VIDEO_FILE" 2>/dev/null) || return 1
  sleep 1
  b=$(stat -c %s "$VIDEO_FILE" 2>/dev/null) || return 1
  [ "$a" = "$b" ]
}

step_switch_to_webcam() {
  lab_gadget_pull camera
  until_ok 60 "the camera's disk to leave" disk_gone "$LAB_CAM_VENDOR"
  T0=$(date +%s)
  webcam_usb >/dev/null || webcam_attach || { cat /tmp/usbip.log; lab_fail "usbip attach"; }
  until_ok 60 "uvcvideo's node of the camera" webcam_present
  until_ok 120 "the live view" live_view_shown
  until_ok 120 "a moving preview in the camera rectangle" preview_moves
  lab_ok "live view with a moving preview $(($(date +%s) - T0)) s after the webcam arrived"
  lab_screenshot 02-live-view
}
lab_retried_step "the camera switches to its webcam personality: the disk leaves, the webcam arrives" step_switch_to_webcam

step_format_640() {
  click_button "${LAB_FORMAT[@]}"
  focus_window_named "Video Format"
  lab_screenshot 03-video-format
  press Tab
  lab_screenshot 03-video-format-tab1
  press Tab
  lab_screenshot 03-video-format-tab2
  press 6
  lab_screenshot 03-video-format-640
  press Return
  until_ok 60 "the format sheet to close" no_other_window
  sleep 3
  until_ok 120 "the preview back after the format change" preview_moves
  FMT=$(v4l2-ctl -d "$(webcam_video)" --get-fmt-video 2>&1 | awk -F: '/Width\/Height|Pixel Format/ { gsub(/^ +/, "", $2); printf "%s ", $2 }')
  lab_ok "the driver's format now: $FMT"
  lab_screenshot 04-640x480
}
lab_retried_step "Video Format: the format sheet, then 640 x 480" step_format_640

step_video_source() {
  local before after dlg
  before=$(v4l2-ctl -d "$(webcam_video)" --get-ctrl brightness 2>&1)
  click_button "${LAB_SOURCE[@]}"
  focus_window_named "Properties"
  lab_screenshot 05-video-source
  # The first slider is the driver's first control, brightness: a click on its handle gives it the
  # keyboard, End moves it to its largest value.
  dlg=$(window_named "Properties")
  eval "$(lab_x getwindowgeometry --shell "$dlg")"
  lab_x mousemove $((X + 276)) $((Y + 56)) click 1 sleep 0.5 mousemove 0 0
  press End
  sleep 1
  after=$(v4l2-ctl -d "$(webcam_video)" --get-ctrl brightness 2>&1)
  lab_screenshot 05-video-source-changed
  [ "$after" != "$before" ] || lab_fail "brightness read back with v4l2-ctl unchanged: $after"
  grep -q "control brightness" "$VENDOR_LOG" || lab_fail "the camera received no brightness request"
  press Escape
  until_ok 60 "the controls dialog to close" no_other_window
  lab_ok "v4l2-ctl: $before -> $after; the camera: $(grep 'control brightness' "$VENDOR_LOG" | tail -n1)"
}
lab_retried_step "Video source: the driver's controls; a change reaches the driver" step_video_source

step_flicker() {
  local seen
  : >/tmp/usbip.log
  # Only requests from now on count: a repeated step must send its own.
  seen=$(wc -l <"$VENDOR_LOG" 2>/dev/null || echo 0)
  vendor_logged() { tail -n +$((seen + 1)) "$VENDOR_LOG" 2>/dev/null | grep -q "vendor request 116 value [0-9]* index 0 length 0"; }
  click_button "${LAB_SETTING[@]}"
  focus_window_named "Setting Dialog"
  lab_screenshot 06-settings
  press Tab
  lab_screenshot 06-settings-tab1
  press space
  lab_screenshot 06-settings-checked
  T0=$(date +%s)
  lab_camera_leaves_on_purpose
  press Return
  until_ok 30 "the vendor request 116 at the camera" vendor_logged
  tail -n +$((seen + 1)) "$VENDOR_LOG" | grep -q "vendor request 116 value 2 index 0 length 0" || [ "$LAB_DROPS" -gt 0 ] ||
    lab_fail "the flicker command reached the camera as $(tail -n +$((seen + 1)) "$VENDOR_LOG" | grep 'request 116'), not 116/2/0/0"
  until_ok 30 "the camera to leave the bus" webcam_gone
  until_ok 30 "the camera back on the bus" webcam_present
  until_ok 60 "the settings sheet to close" no_other_window
  until_ok 60 "the preview back by itself" preview_moves
  lab_ok "request logged ($(tail -n +$((seen + 1)) "$VENDOR_LOG" | grep 'request 116' | tail -n1)); preview back $(($(date +%s) - T0)) s after OK"
  lab_screenshot 07-after-flicker
}
lab_retried_step "Settings: the flicker command, the camera re-enumerates, the preview returns by itself" step_flicker

step_snapshot() {
  local before snap
  before=$(compgen -G "$ALBUM/IMAGE*.BMP"; compgen -G "$ALBUM/*/IMAGE*.BMP")
  snapshot_made() { [ -n "$(new_snapshot)" ]; }
  new_snapshot() { comm -13 <(echo "$before" | sort) <({ compgen -G "$ALBUM/IMAGE*.BMP"; compgen -G "$ALBUM/*/IMAGE*.BMP"; } | sort) | head -n1; }
  click_button "${LAB_SNAPSHOT[@]}"
  until_ok 30 "IMAGEnn.BMP in the work folder" snapshot_made
  snap=$(new_snapshot)
  sleep 1
  lab_check_file "$snap" "the snapshot"
  [ "$(head -c 2 "$snap")" = BM ] || lab_fail "$snap is not a BMP"
  cp "$snap" /lab/out/snapshot.bmp
  lab_ok "$(basename "$snap"), $(stat -c %s "$snap") bytes"
  lab_screenshot 08-snapshot
}
lab_retried_step "a snapshot gives a BMP of the scene" step_snapshot

# After the record dialog Tarsel asks for a last OK before it starts ("Press OK to start capture
# image!").
confirm_recording() {
  no_record_dialog() { ! has_window_named "Video Record"; }
  until_ok 30 "the record dialog to close" no_record_dialog
  until_ok 30 "the box that starts the recording" has_other_window
  lab_screenshot "09-start-box-$((++LAB_RECORDINGS))"
  lab_keep LAB_RECORDINGS
  lab_x windowfocus --sync "$(other_windows | head -n1)" key Return
  until_ok 30 "the box to close" no_other_window
}

# The emulated guest converts 640 x 480 frames at a third of the camera's rate: the recordings are
# made at 320 x 240, which it keeps up with, so every flash of the camera is in the clip.
step_format_320() {
  click_button "${LAB_FORMAT[@]}"
  focus_window_named "Video Format"
  press Tab
  press Tab
  press 3
  lab_screenshot 09-video-format-320
  press Return
  until_ok 60 "the format sheet to close" no_other_window
  sleep 3
  until_ok 120 "the preview back after the format change" preview_moves
  FMT=$(v4l2-ctl -d "$(webcam_video)" --get-fmt-video 2>&1 | awk -F: '/Width\/Height|Pixel Format/ { gsub(/^ +/, "", $2); printf "%s ", $2 }')
  case "$FMT" in 320/240*) ;; *) lab_fail "the driver's format is $FMT, not 320 x 240" ;; esac
  lab_ok "the driver's format now: $FMT"
}
lab_retried_step "Video Format: back to 320 x 240 for the recordings" step_format_320

step_recording() {
  local before
  before=$(recordings)
  click_button "${LAB_RECORD[@]}"
  focus_window_named "Video Record"
  # The rate slider starts at 7: eight steps to the right give 15.
  press Tab Tab Right Right Right Right Right Right Right Right
  lab_screenshot 09-record-dialog
  press Return
  confirm_recording
  until_ok 30 "the recording's file" has_new_recording "$before"
  VIDEO_FILE=$(new_recording "$before")
  sleep 10
  lab_screenshot 09-recording
  click_button "${LAB_STOPRECORD[@]}"
  until_ok 60 "the recording to be finished" size_settled
  sleep 2
  lab_check_file "$VIDEO_FILE" "the 10 s recording"
  cp "$VIDEO_FILE" /lab/out/recording.avi
  lab_check_file /lab/out/recording.avi "the 10 s recording's copy"
  lab_keep VIDEO_FILE
  lab_ok "$(basename "$VIDEO_FILE"), $(stat -c %s "$VIDEO_FILE") bytes"
}
lab_retried_step "a 10 s recording with sound at 15 frames a second" step_recording

step_pulled() {
  local before boxes message
  before=$(recordings)
  click_button "${LAB_RECORD[@]}"
  focus_window_named "Video Record"
  press Return
  confirm_recording
  until_ok 30 "the second recording's file" has_new_recording "$before"
  PULLED_FILE=$(new_recording "$before")
  sleep 4
  lab_camera_leaves_on_purpose
  webcam_detach
  until_ok 60 "the camera to leave the bus" webcam_gone
  until_ok 60 "a message about the lost camera" has_other_window
  sleep 3
  lab_screenshot 10-pulled-while-recording
  boxes=$(other_windows | wc -l)
  [ "$boxes" -eq 1 ] || lab_fail "$boxes windows besides the main one after the pull, not one message"
  message=$(lab_x getwindowname "$(other_windows | head -n1)")
  lab_x windowfocus --sync "$(other_windows | head -n1)" key Return
  until_ok 30 "the message to close" no_other_window
  # The clip is finalised while the message is open; it must still be there, whole, afterwards.
  [ -f "$PULLED_FILE" ] || lab_fail "the clip of the pulled camera, $(basename "$PULLED_FILE"), is gone"
  VIDEO_FILE=$PULLED_FILE
  until_ok 60 "the pulled camera's clip to be finished" size_settled
  lab_check_file "$PULLED_FILE" "the pulled camera's clip"
  cp "$PULLED_FILE" /lab/out/pulled.avi
  lab_check_file /lab/out/pulled.avi "the pulled camera's clip's copy"
  lab_keep PULLED_FILE
  lab_ok "message box \"$message\"; $(basename "$PULLED_FILE"), $(stat -c %s "$PULLED_FILE") bytes"
}
lab_retried_step "the camera pulled in the middle of a recording: a playable AVI and one message" step_pulled

lab_step "back to the disk: the still-camera view with the card"
T0=$(date +%s)
lab_gadget_plug camera "${UDCS[0]}"
until_ok 120 "the camera's disk" disk_present "$LAB_CAM_VENDOR"
until_ok 120 "the still-camera view" dsc_view_shown
sleep 5
lab_ok "after $(($(date +%s) - T0)) s"
lab_screenshot 11-back-to-disk
lab_scenario_cleanup
