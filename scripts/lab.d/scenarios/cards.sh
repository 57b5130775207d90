# Other cameras' cards on the real kernel (sourced by the guest's boot.sh, as root; Tarsel runs as
# the ordinary user): a USB card reader of other strings (a mass-storage gadget on dummy_hcd serving
# /dev/vdb) holding a card of today's files, and a card in the machine's SD slot (mmcblk through
# sdhci-pci). Tarsel shows each by its DCIM folder, makes every thumbnail, copies the reader's card
# into the album and, the second time, copies nothing and asks nothing. Every wait is bounded.

ALBUM=/home/$LAB_USER/.local/share/tarsel/WorkTemp
SETTINGS_INI=/home/$LAB_USER/.config/tarsel/Tarsel.INI
TARSEL_PID=""
MONITOR_PID=""

lab_scenario_cleanup() {
  [ -n "$TARSEL_PID" ] && kill -9 "$TARSEL_PID" 2>/dev/null
  [ -n "$MONITOR_PID" ] && kill "$MONITOR_PID" 2>/dev/null
  [ -n "$LAB_XVFB_PID" ] && kill "$LAB_XVFB_PID" 2>/dev/null
  lab_gadget_remove_all
  return 0
}

copy_selection_to() {
  local dest=$1 dlg
  click_button "${LAB_SELECTALL[@]}"
  sleep 1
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
all_copied_to() {
  local folder=$1 sum name
  while read -r sum name; do
    [ -f "$folder/$name" ] || return 1
    [ "$(sha256sum <"$folder/$name" | cut -d' ' -f1)" = "$sum" ] || return 1
  done </lab/guest/card.sha256
  ! compgen -G "$folder/*.??????" >/dev/null
}
thumbnails_of() { compgen -G "$ALBUM/_thumb/$1*.thm" | wc -l; }
enough_thumbnails_of() { [ "$(thumbnails_of "$1")" -ge "$2" ]; }
mounted_volume_of() { awk -v d="/dev/$1" '$1 ~ "^" d "p?[0-9]*$" { print $2; exit }' /proc/mounts; }
reader_mounted() { local d; d=$(lab_disk_of "$LAB_READER_VENDOR") && [ -n "$(mounted_volume_of "$d")" ]; }
reader_present() { lab_disk_of "$LAB_READER_VENDOR" >/dev/null; }
sd_mounted() { [ -n "$(mounted_volume_of mmcblk0)" ]; }
album_stamps() { (cd "$ALBUM" && find . -maxdepth 1 -type f -printf '%f %s %T@\n' | sort); }

# --------------------------------------------------------------------------------------------------
lab_step "the card reader as a gadget on dummy_hcd (not plugged in); the SD slot"
lab_gadget_modules
lab_gadget_make reader "$LAB_READER_VENDOR" "$LAB_READER_PRODUCT" /dev/vdb RDR0000001 || lab_fail "configfs gadget of the reader"
UDCS=($(ls /sys/class/udc))
udevadm monitor --udev --property --subsystem-match=block --subsystem-match=mmc >/lab/out/udev-events.log 2>&1 &
MONITOR_PID=$!
SD_BOUND=""
modprobe sdhci-pci 2>/dev/null; modprobe mmc_block 2>/dev/null
if lab_wait 30 test -e /sys/block/mmcblk0; then
  SD_BOUND=yes
  echo "LAB: SD card: mmcblk0 type '$(cat /sys/block/mmcblk0/device/type)' removable $(cat /sys/block/mmcblk0/removable), no vendor file: $([ -e /sys/block/mmcblk0/device/vendor ] && echo no || echo yes)"
else
  echo "LAB: the guest kernel bound no SD card: $(dmesg | grep -iE 'mmc|sdhci' | tail -n 5 | tr '\n' ' ')"
fi
lab_ok "controllers ${UDCS[*]}; SD card ${SD_BOUND:-not bound}"

lab_step "desktop: Xvfb"
lab_xvfb
lab_ok

lab_step "Tarsel starts with no camera of either kind mounted: the start-up box"
lab_as_user tarsel >/lab/out/tarsel.log 2>&1 &
TARSEL_PID=$!
until_ok 300 "a message box of Tarsel" has_other_window
lab_screenshot 01-no-camera-box
lab_x windowfocus --sync "$(other_windows | head -n1)" key Return
until_ok 120 "the main window" has_main_window
lab_ok

lab_step "the reader of other strings with a card of today's files, mounted as a desktop would"
lab_gadget_plug reader "${UDCS[0]}"
until_ok 120 "the reader's disk" reader_present
RDISK=$(lab_disk_of "$LAB_READER_VENDOR")
echo "LAB: reader disk $RDISK: vendor '$(cat /sys/block/$RDISK/device/vendor)' model '$(cat /sys/block/$RDISK/device/model)'"
sleep 3
[ -z "$(mounted_volume_of "$RDISK")" ] || lab_fail "Tarsel mounted a card it was not asked to mount"
lab_as_user udisksctl mount --no-user-interaction -b "/dev/${RDISK}1" >/lab/out/udisksctl.log 2>&1 ||
  { cat /lab/out/udisksctl.log; lab_fail "udisksctl mount of the reader's card"; }
T0=$(date +%s)
until_ok 300 "a thumbnail of every file of the reader's card (HEIC, PNG, DNG, CR3, MP4, MOV)" \
  enough_thumbnails_of "" "$LAB_CARD_FILES"
sleep 2
lab_ok "$(thumbnails_of "") thumbnails $(($(date +%s) - T0)) s after the mount"
lab_screenshot 02-reader-card

lab_step "the reader's card copied into the album"
T0=$(date +%s)
copy_selection_to "$ALBUM"
until_ok 300 "every file of the card copied whole into the album" all_copied_to "$ALBUM"
until_ok 60 "the copy's progress to close" no_other_window
lab_ok "$LAB_CARD_FILES files in $(($(date +%s) - T0)) s"
lab_screenshot 03-copied

lab_step "copied again: nothing is copied and nothing is asked"
BEFORE=$(album_stamps)
copy_selection_to "$ALBUM"
sleep 8
lab_screenshot 04-copied-again
no_other_window || lab_fail "a window asked something on the second copy: $(for w in $(other_windows); do lab_x getwindowname "$w"; done)"
[ "$(album_stamps)" = "$BEFORE" ] || lab_fail "the second copy changed the album: $(diff <(echo "$BEFORE") <(album_stamps) | tr '\n' ' ')"
lab_ok "the album unchanged, no question"

if [ -n "$SD_BOUND" ]; then
  lab_step "the SD slot's card: Tarsel mounts it (the user's setting) once the reader is pulled"
  lab_as_user mkdir -p "$(dirname "$SETTINGS_INI")"
  printf '[CARDS]\nMount=1\n' | lab_as_user tee "$SETTINGS_INI" >/dev/null
  lab_gadget_pull reader
  until_ok 120 "the kernel to drop the reader" bash -c "! ls /sys/block | grep -qx $RDISK"
  T0=$(date +%s)
  until_ok 180 "the SD card mounted at Tarsel's request" sd_mounted
  until_ok 300 "a thumbnail of every file of the SD card" enough_thumbnails_of SD "$LAB_CARD_FILES"
  sleep 2
  lab_ok "mounted at $(mounted_volume_of mmcblk0); $(thumbnails_of SD) thumbnails $(($(date +%s) - T0)) s after the pull"
  lab_screenshot 05-sd-card
fi

lab_step "quit"
click_button "${LAB_CLOSE[@]}"
ended() { ! kill -0 "$TARSEL_PID" 2>/dev/null; }
lab_wait 60 ended || lab_fail "Tarsel did not end within 60 s of a click on its close button"
RC=0
wait "$TARSEL_PID" || RC=$?
TARSEL_PID=""
[ "$RC" -eq 0 ] || { tail -n 40 /lab/out/tarsel.log; lab_fail "Tarsel ended with status $RC"; }
lab_ok "status 0"
lab_scenario_cleanup
