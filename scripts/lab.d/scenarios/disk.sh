# The camera's disk personality on the real kernel (sourced by the guest's boot.sh, as root; Tarsel
# runs as the ordinary user). The camera is a USB mass-storage gadget on dummy_hcd whose INQUIRY
# vendor and product are the profile's; its card is the virtual disk /dev/vdb, and a second USB disk
# of another maker is /dev/vdc. Every wait is bounded and fails naming what did not happen.

ALBUM=/home/$LAB_USER/.local/share/tarsel/WorkTemp
TARSEL_PID=""
MONITOR_PID=""
BUS_MONITOR_PID=""

lab_scenario_cleanup() {
  [ -n "$TARSEL_PID" ] && kill -9 "$TARSEL_PID" 2>/dev/null
  [ -n "$MONITOR_PID" ] && kill "$MONITOR_PID" 2>/dev/null
  [ -n "$BUS_MONITOR_PID" ] && kill "$BUS_MONITOR_PID" 2>/dev/null
  [ -n "$LAB_XVFB_PID" ] && kill "$LAB_XVFB_PID" 2>/dev/null
  lab_gadget_remove_all
  return 0
}

# Copies the selected grid entries into FOLDER through the save-as button and its dialog, as a user
# would: the dialog's file name field takes a path; only its folder counts.
copy_selection_to() {
  local dest=$1 dlg
  click_button "${LAB_SELECTALL[@]}"
  sleep 1
  click_button "${LAB_SAVEAS[@]}"
  until_ok 120 "the \"Copy All Files To\" dialog" has_window_named "Copy All Files To"
  dlg=$(window_named "Copy All Files To")
  sleep 1
  LAB_SHOTS=$((${LAB_SHOTS:-0} + 1))
  lab_screenshot "copy-dialog-$LAB_SHOTS"
  lab_x windowfocus --sync "$dlg"
  lab_x key ctrl+a
  lab_x type --delay 30 "$dest/copy"
  sleep 0.5
  lab_screenshot "copy-dialog-$LAB_SHOTS-typed"
  lab_x key Return
}

# The camera's files (name and checksum, computed on the host from the card it wrote).
card_names() { awk '{ print $2 }' /lab/guest/card.sha256; }
all_copied_to() {
  local folder=$1 sum name
  while read -r sum name; do
    [ -f "$folder/$name" ] || return 1
    [ "$(sha256sum <"$folder/$name" | cut -d' ' -f1)" = "$sum" ] || return 1
  done </lab/guest/card.sha256
  ! compgen -G "$folder/*.??????" >/dev/null
}
thumbnails() { compgen -G "$ALBUM/_thumb/*.thm" | wc -l; }
enough_thumbnails() { [ "$(thumbnails)" -ge "$1" ]; }
mounted_volume_of() { awk -v d="/dev/$1" '$1 ~ "^" d "[0-9]*$" { print $2; exit }' /proc/mounts; }
disk_mounted() { local d; d=$(lab_disk_of "$1") && [ -n "$(mounted_volume_of "$d")" ]; }
disk_gone() { ! lab_disk_of "$1" >/dev/null; }
disk_present() { lab_disk_of "$1" >/dev/null; }
# plug_camera DISK_WAIT MOUNT_SECONDS MOUNT_WAIT: plugs the camera in, waits (naming the wait that
# fails) for the kernel's disk of the camera and then for UDisks2 to mount its card; sets CAM_DISK
# and CARD.
plug_camera() {
  lab_gadget_plug camera "${UDCS[0]}"
  until_ok 120 "$1" disk_present "$LAB_CAM_VENDOR"
  CAM_DISK=$(lab_disk_of "$LAB_CAM_VENDOR")
  echo "LAB: camera disk $CAM_DISK: vendor '$(cat /sys/block/$CAM_DISK/device/vendor)' model '$(cat /sys/block/$CAM_DISK/device/model)' removable $(cat /sys/block/$CAM_DISK/removable)"
  until_ok "$2" "$3" disk_mounted "$LAB_CAM_VENDOR"
  CARD=$(mounted_volume_of "$CAM_DISK")
}

# --------------------------------------------------------------------------------------------------
lab_step "the camera and a second USB disk as gadgets on dummy_hcd (not plugged in)"
lab_gadget_modules
lab_gadget_make camera "$LAB_CAM_VENDOR" "$LAB_CAM_PRODUCT" /dev/vdb CAM0000001 || lab_fail "configfs gadget of the camera"
lab_gadget_make other "$LAB_OTHER_VENDOR" "$LAB_OTHER_PRODUCT" /dev/vdc STK0000001 || lab_fail "configfs gadget of the second disk"
UDCS=($(ls /sys/class/udc))
[ "${#UDCS[@]}" -ge 2 ] || lab_fail "dummy_hcd gave ${#UDCS[@]} device controllers, not 2"
# What udev tells its listeners, for the record (the order and kinds of events a plug gives).
udevadm monitor --udev --property --subsystem-match=usb --subsystem-match=block --subsystem-match=scsi \
  >/lab/out/udev-events.log 2>&1 &
MONITOR_PID=$!
# What Tarsel asks UDisks2 and what comes back as errors, for the record.
dbus-monitor --system "type='method_call',interface='org.freedesktop.UDisks2.Filesystem'" "type='error'" \
  >/lab/out/dbus-udisks.log 2>&1 &
BUS_MONITOR_PID=$!
lab_ok "controllers ${UDCS[*]}"

lab_step "desktop: Xvfb"
lab_xvfb
lab_ok

lab_step "Tarsel starts without a camera: the start-up box"
T0=$(date +%s)
lab_as_user tarsel >/lab/out/tarsel.log 2>&1 &
TARSEL_PID=$!
until_ok 300 "a message box of Tarsel" has_other_window
lab_ok "box \"$(lab_x getwindowname "$(other_windows | head -n1)")\" after $(($(date +%s) - T0)) s"
lab_screenshot 01-no-camera-box

lab_step "the camera is plugged in while the box is open; UDisks2 mounts its card at Tarsel's request"
T0=$(date +%s)
plug_camera "the kernel's disk with the camera's INQUIRY strings" 90 "the camera's card mounted"
lab_ok "$CAM_DISK at $CARD after $(($(date +%s) - T0)) s"
lab_screenshot 02-camera-plugged-box-open
has_other_window || lab_fail "the start-up box went away by itself"

lab_step "the box answered: the tree and the card's thumbnails appear"
lab_x windowfocus --sync "$(other_windows | head -n1)" key Return
until_ok 120 "the main window" has_main_window
T0=$(date +%s)
until_ok 300 "thumbnails of the card's pictures in the album's cache" enough_thumbnails "$LAB_PICTURES"
sleep 2
lab_ok "$(thumbnails) thumbnails after $(($(date +%s) - T0)) s"
lab_screenshot 03-tree-and-thumbnails

lab_step "copy the card's files to the album"
T0=$(date +%s)
copy_selection_to "$ALBUM"
until_ok 300 "every file of the camera folder copied whole into the album" all_copied_to "$ALBUM"
until_ok 60 "the copy's progress to close" no_other_window
lab_ok "$(card_names | wc -l) files in $(($(date +%s) - T0)) s"
lab_screenshot 04-copied-to-album

lab_step "the camera is pulled in the middle of copying a large file"
lab_as_user mkdir -p "$ALBUM/pulled"
# The first copy left the whole card in the page cache, and the kernel keeps serving an open file's
# cached pages after its disk is gone: that copy would finish whole. A person's large file is mostly
# read for the first time, from the card: drop the cache so it is.
sync
echo 3 >/proc/sys/vm/drop_caches
copy_selection_to "$ALBUM/pulled"
big_file_half_written() {
  local f
  for f in "$ALBUM/pulled/$LAB_BIG_FILE".??????; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -ge $((4 * 1024 * 1024)) ] && return 0
  done
  [ -f "$ALBUM/pulled/$LAB_BIG_FILE" ] && lab_fail "the large file was copied completely before it could be pulled"
  return 1
}
until_ok 600 "the large file's copy under way" big_file_half_written
PROGRESS=$(other_windows | tr '\n' ' ')
lab_gadget_pull camera
T0=$(date +%s)
until_ok 120 "the kernel to drop the camera's disk" disk_gone "$LAB_CAM_VENDOR"
# The progress window closes and one message box reports what could not be copied.
new_box() {
  local w
  for w in $(other_windows); do [[ " $PROGRESS " == *" $w "* ]] || { echo "$w"; return 0; }; done
  return 1
}
has_new_box() { new_box >/dev/null; }
sleep 2
lab_screenshot 05-pulled
until_ok 120 "a message about the copy that failed" has_new_box
sleep 3
lab_screenshot 05-pulled-mid-copy
BOXES=$(other_windows | wc -l)
[ "$BOXES" -eq 1 ] || lab_fail "$BOXES windows besides the main one after the pull, not one message box"
[ ! -e "$ALBUM/pulled/$LAB_BIG_FILE" ] || lab_fail "a partial $LAB_BIG_FILE was left in the album"
! compgen -G "$ALBUM/pulled/*.??????" >/dev/null || lab_fail "a temporary file was left in the album: $(ls "$ALBUM/pulled")"
COPIED=0
while read -r sum name; do
  [ -f "$ALBUM/pulled/$name" ] || continue
  [ "$(sha256sum <"$ALBUM/pulled/$name" | cut -d' ' -f1)" = "$sum" ] || lab_fail "$name in the album differs from the card's"
  COPIED=$((COPIED + 1))
done </lab/guest/card.sha256
lab_ok "box after $(($(date +%s) - T0)) s; $COPIED whole files copied before the pull, no partial file"

lab_step "the message answered, the window keeps working"
lab_x windowfocus --sync "$(new_box)" key Return
until_ok 30 "the message box to close" no_other_window
sleep 5
no_other_window || lab_fail "another window opened after the message: $(for w in $(other_windows); do lab_x getwindowname "$w"; done)"
has_main_window || lab_fail "the main window went away"
volume_released() { [ -z "$(awk -v d="/dev/$CAM_DISK" '$1 ~ "^" d "[0-9]*$"' /proc/mounts)" ]; }
if lab_wait 60 volume_released; then echo "LAB: the mount of the pulled card was cleaned up"; else
  echo "LAB: the pulled card's mount is still listed: $(grep "/dev/$CAM_DISK" /proc/mounts)"; fi
lab_ok
lab_screenshot 06-after-the-message

lab_step "the camera is plugged in again: found again"
T0=$(date +%s)
plug_camera "the camera's disk back" 180 "the camera's card mounted again"
sleep 5
lab_ok "$CAM_DISK at $CARD after $(($(date +%s) - T0)) s"
lab_screenshot 07-plugged-again

lab_step "a second USB disk of another maker: Tarsel leaves it alone, the camera root stays on the camera"
lab_gadget_plug other "${UDCS[1]}"
until_ok 120 "the second disk" disk_present "$LAB_OTHER_VENDOR"
OTHER_DISK=$(lab_disk_of "$LAB_OTHER_VENDOR")
sleep 8
[ -z "$(mounted_volume_of "$OTHER_DISK")" ] || lab_fail "Tarsel had the second disk ($OTHER_DISK) mounted"
# A desktop would mount it for the user; then it has a drive letter of its own too.
lab_as_user udisksctl mount --no-user-interaction -b "/dev/${OTHER_DISK}1" >/lab/out/udisksctl.log 2>&1 ||
  { cat /lab/out/udisksctl.log; lab_fail "udisksctl mount of the second disk"; }
sleep 3
lab_as_user mkdir -p "$ALBUM/after"
T0=$(date +%s)
copy_selection_to "$ALBUM/after"
until_ok 600 "every file of the camera folder copied from the camera again" all_copied_to "$ALBUM/after"
until_ok 60 "the copy's progress to close" no_other_window
[ ! -e "$ALBUM/after/OTHER001.JPG" ] || lab_fail "the second disk's files were copied instead of the camera's"
lab_ok "second disk $OTHER_DISK at $(mounted_volume_of "$OTHER_DISK"); the camera's $(card_names | wc -l) files copied in $(($(date +%s) - T0)) s"
lab_screenshot 08-second-disk

lab_step "quit: the thumbnail cache is emptied, the album kept"
click_button "${LAB_CLOSE[@]}"
ended() { ! kill -0 "$TARSEL_PID" 2>/dev/null; }
lab_wait 60 ended || lab_fail "Tarsel did not end within 60 s of a click on its close button"
RC=0
wait "$TARSEL_PID" || RC=$?
TARSEL_PID=""
[ "$RC" -eq 0 ] || { tail -n 40 /lab/out/tarsel.log; lab_fail "Tarsel ended with status $RC"; }
[ ! -e "$ALBUM/_thumb" ] || lab_fail "the thumbnail cache is still there: $(ls "$ALBUM/_thumb" | wc -l) files"
all_copied_to "$ALBUM" || lab_fail "the album lost files at exit"
lab_ok "status 0"
lab_scenario_cleanup
