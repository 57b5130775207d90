# The MTP scenario's host side (sourced by scripts/lab): a phone's camera folder made in code
# (phonegen: JPEG pictures with EXIF thumbnails, an MP4 clip; heif-enc: a HEIC picture), written into
# a disk image that the guest's umtp-responder serves as the phone's storage, a second storage of 500
# pictures whose first screen is timed, and the tools and settings the guest scenario needs (where
# the buttons and the grid's cells are).

source "$LAB_REPO/scripts/lab.d/scenarios/disk.host.sh"  # lab_ini_value, lab_bmp_size, lab_button_centre

lab_scenario_prepare() {
  local run=$1 prog=$LAB_SCRATCH/machine/root/usr/lib/tarsel toolbin=$LAB_REPO/build/package/toolbin
  local t
  for t in phonegen camprobe; do
    [ -x "$toolbin/$t" ] || lab_fail "no $toolbin/$t: the package build makes it (scripts/package)"
  done
  command -v heif-enc >/dev/null || lab_fail "no heif-enc on the host (scripts/install-deps --lab)"
  local phone=$run/phone camera=$run/phone/DCIM/Camera
  QT_QPA_PLATFORM=offscreen "$toolbin/phonegen" "$phone" --pictures 6 >"$run/phonegen.log" 2>&1 ||
    { cat "$run/phonegen.log" >&2; lab_fail "phonegen"; }
  heif-enc -q 60 -o "$camera/IMG_20260105_121000.heic" "$camera/IMG_20260105_120000.jpg" >"$run/heif-enc.log" 2>&1 ||
    { cat "$run/heif-enc.log" >&2; lab_fail "heif-enc"; }
  touch -d '2026-01-05 12:10:00 UTC' "$camera/IMG_20260105_121000.heic"
  # A clip large enough that pulling the phone in the middle of its copy is easy to time: the real
  # clip followed by padding, as a camera that stopped writing would leave it.
  { cat "$camera/VID_20260105_130000.mp4"; head -c $((96 * 1024 * 1024)) /dev/zero; } >"$camera/VID_20260105_140000.mp4"
  touch -d '2026-01-05 14:00:00 UTC' "$camera/VID_20260105_140000.mp4"
  # Files a phone keeps elsewhere, and the 500-picture folder whose first screen is timed.
  mkdir -p "$phone/Download" "$phone/Pictures/Screenshots"
  cp "$camera/IMG_20260105_120100.jpg" "$phone/Pictures/Screenshots/Screenshot_20260105.jpg"
  QT_QPA_PLATFORM=offscreen "$toolbin/phonegen" "$run/burst" --pictures 500 --size 1600x1200 --clip-seconds 1 \
    >>"$run/phonegen.log" 2>&1 || { tail -n 5 "$run/phonegen.log" >&2; lab_fail "phonegen of the 500 pictures"; }
  mkdir -p "$run/burst-storage/DCIM" && mv "$run/burst/DCIM/Camera" "$run/burst-storage/DCIM/Burst"
  rm -f "$run/burst-storage/DCIM/Burst/"*.mp4
  (cd "$camera" && find . -maxdepth 1 -type f -printf "%f\0" | sort -z | xargs -0 sha256sum --) >"$run/share/guest/phone.sha256"
  (cd "$camera" && find . -maxdepth 1 -type f -printf "%f %s %T@\n" | sort) >"$run/share/guest/phone.list"

  # The phone's storages as ext4 disks, written from the folders without mounting anything.
  local mib
  mib=$(( $(du -sm "$phone" | cut -f1) * 13 / 10 + 32 ))
  mkfs.ext4 -q -F -L phone -d "$phone" "$run/phone.img" "${mib}M" >"$run/mkfs.log" 2>&1 ||
    { cat "$run/mkfs.log" >&2; lab_fail "mkfs.ext4 of the phone's storage"; }
  mib=$(( $(du -sm "$run/burst-storage" | cut -f1) * 13 / 10 + 32 ))
  mkfs.ext4 -q -F -L burst -d "$run/burst-storage" "$run/burst.img" "${mib}M" >>"$run/mkfs.log" 2>&1 ||
    { cat "$run/mkfs.log" >&2; lab_fail "mkfs.ext4 of the burst storage"; }
  rm -rf "$run/burst" "$run/burst-storage"
  cp "$toolbin/camprobe" "$run/share/guest/camprobe"
  gcc -shared -fPIC -O2 -o "$run/share/guest/umtprd-relock.so" "$LAB_REPO/scripts/lab.d/phone/umtprd-relock.c" -ldl ||
    lab_fail "the umtp-responder lock shim"
  gcc -O2 -o "$run/share/guest/firstscreen" "$LAB_REPO/scripts/lab.d/phone/firstscreen.c" || lab_fail "the first-screen clock"

  local view_w view_h cell_w cell_h grid
  read -r view_w view_h < <(lab_bmp_size "$prog/skin/DscView.bmp")
  read -r cell_w cell_h < <(lab_bmp_size "$prog/$(lab_ini_value "$prog/Tarsel.INI" WORKAREA FrameNormal | tr '\\' /)")
  grid=$(lab_ini_value "$prog/Tarsel.INI" WORKAREA Location | tr -d ' ')
  cat >>"$run/share/guest/settings.sh" <<SETTINGS
LAB_VIEW_SIZE='${view_w}x$view_h'
LAB_PHONE_MODEL='Lab Phone 7'
LAB_BIG_CLIP=VID_20260105_140000.mp4
LAB_SELECTALL=($(lab_button_centre "$prog" BTN_DSC_SELECTALL))
LAB_SAVEAS=($(lab_button_centre "$prog" BTN_DSC_SAVEAS))
LAB_DELETE=($(lab_button_centre "$prog" BTN_DSC_DELETE))
LAB_CLOSE=($(lab_button_centre "$prog" BTN_CLOSE))
LAB_GRID=(${grid%,*} ${grid#*,} $cell_w $cell_h $(lab_ini_value "$prog/Tarsel.INI" WORKAREA Rows))
LAB_BENCH_RUNS=${LAB_BENCH_RUNS:-3}
SETTINGS
  LAB_QEMU_EXTRA=(-drive "file=$run/phone.img,format=raw,if=virtio,snapshot=on"
                  -drive "file=$run/burst.img,format=raw,if=virtio,snapshot=on")
}
