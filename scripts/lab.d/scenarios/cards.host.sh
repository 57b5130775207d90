# The cards scenario's host side (sourced by scripts/lab): two cards of today's files made in code
# (HEIC through libheif's encoder, PNG, a DNG and a CR3 with embedded previews, MP4 and MOV through
# FFmpeg), one for a USB card reader of other strings, one for the machine's own SD slot (QEMU's
# sdhci-pci with an sd-card).

# The disk scenario's helpers: profile values, button centres, FAT card images.
source "$LAB_REPO/scripts/lab.d/scenarios/disk.host.sh"

lab_scenario_prepare() {
  local run=$1 prog=$LAB_SCRATCH/machine/root/usr/lib/tarsel cardgen
  cardgen=$(lab_cardgen) || lab_fail "the card generator (cardgen) did not build (see $LAB_SCRATCH/cardgen-build.log)"
  QT_QPA_PLATFORM=offscreen "$cardgen" --today "$run/reader" >"$run/cardgen.log" 2>&1 ||
    { cat "$run/cardgen.log" >&2; lab_fail "cardgen --today"; }
  # The SD card: the same kinds under names of their own, so that their thumbnails are told apart.
  mkdir -p "$run/sd/DCIM/101TODAY"
  local f
  for f in "$run/reader/DCIM/100TODAY/"*; do
    cp "$f" "$run/sd/DCIM/101TODAY/SD$(basename "$f")"
  done
  local media=$run/reader/DCIM/100TODAY
  (cd "$media" && find . -maxdepth 1 -type f -printf "%f\0" | sort -z | xargs -0 sha256sum --) >"$run/share/guest/card.sha256"
  lab_fat_image "$run/reader.img" 64 PHONE "$run/reader" || lab_fail "the reader card's FAT image"
  lab_fat_image "$run/sd.img" 64 SDCARD "$run/sd" || lab_fail "the SD card's FAT image"

  local view_w view_h
  read -r view_w view_h < <(lab_bmp_size "$prog/skin/DscView.bmp")
  cat >>"$run/share/guest/settings.sh" <<SETTINGS
LAB_READER_VENDOR='Generic-'
LAB_READER_PRODUCT='SD/MMC Reader'
LAB_VIEW_SIZE='${view_w}x$view_h'
LAB_SELECTALL=($(lab_button_centre "$prog" BTN_DSC_SELECTALL))
LAB_SAVEAS=($(lab_button_centre "$prog" BTN_DSC_SAVEAS))
LAB_CLOSE=($(lab_button_centre "$prog" BTN_CLOSE))
LAB_CARD_FILES=$(find "$media" -maxdepth 1 -type f | wc -l)
SETTINGS
  LAB_QEMU_EXTRA=(-drive "file=$run/reader.img,format=raw,if=virtio,snapshot=on"
                  -device sdhci-pci -device "sd-card,drive=sdcard"
                  -drive "id=sdcard,file=$run/sd.img,format=raw,if=none,snapshot=on")
}
