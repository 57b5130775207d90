# The disk scenario's host side (sourced by scripts/lab): the camera's card and a second USB disk as
# disk images that the guest serves as USB mass-storage devices, and the settings the guest scenario
# needs (the camera's identity, where the buttons are).

# ini_value FILE SECTION KEY: first match, names without regard to case, as the program reads them.
lab_ini_value() {
  awk -F= -v s="[$2]" -v k="$3" '/^\[/ { in_s = (toupper($0) == toupper(s)) }
    in_s && toupper($1) == toupper(k) { sub(/^[^=]*=/, ""); print; exit }' "$1" | tr -d '\r'
}
lab_bmp_size() { od -An -td4 -j18 -N8 "$1" | awk '{ h = $2 < 0 ? -$2 : $2; print $1, h }'; }
# The centre of a skin button: its place in the profile, its size that of its normal bitmap.
lab_button_centre() {
  local prog=$1 section=$2 loc w h
  loc=$(lab_ini_value "$prog/Tarsel.INI" "$section" Location | tr -d ' ')
  read -r w h < <(lab_bmp_size "$prog/$(lab_ini_value "$prog/Tarsel.INI" "$section" Normal | tr '\\' /)")
  echo "$((${loc%,*} + w / 2)) $((${loc#*,} + h / 2))"
}

# lab_fat_image IMAGE MIB LABEL FOLDER: a disk as a card comes from a camera: an MBR with one FAT
# partition from 1 MiB on, holding the folder's contents.
lab_fat_image() {
  local img=$1 mib=$2 label=$3 folder=$4
  rm -f "$img"
  truncate -s "${mib}M" "$img"
  python3 - "$img" "$mib" <<'PY'
import struct, sys
path, mib = sys.argv[1], int(sys.argv[2])
start, count = 2048, mib * 2048 - 2048
entry = struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", 0x0E, b"\xfe\xff\xff", start, count)
with open(path, "r+b") as f:
    f.seek(440); f.write(struct.pack("<I", 0x7A53CA4D) + b"\0\0" + entry + b"\0" * 48 + b"\x55\xaa")
PY
  mkfs.fat -F 16 -n "$label" --offset 2048 "$img" $((mib * 1024 - 1024)) >/dev/null || return 1
  (cd "$folder" && MTOOLS_SKIP_CHECK=1 mcopy -s -m -i "$img@@1M" ./* ::/) || return 1
}

# The card generator: the package build's, or (a package given with --deb, this tree never packaged)
# one built alone into build/lab-tools.
lab_cardgen() {
  local built=$LAB_REPO/build/package/toolbin/cardgen tools=$LAB_REPO/build/lab-tools
  if [ -x "$built" ]; then echo "$built"; return 0; fi
  { cmake -S "$LAB_REPO" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSEL_TESTS=OFF &&
    cmake --build "$tools" --target cardgen -j"${TARSEL_JOBS:-$(nproc)}"; } >"$LAB_SCRATCH/cardgen-build.log" 2>&1 ||
    { tail -n 20 "$LAB_SCRATCH/cardgen-build.log" >&2; return 1; }
  echo "$tools/toolbin/cardgen"
}

lab_scenario_prepare() {
  local run=$1 prog=$LAB_SCRATCH/machine/root/usr/lib/tarsel cardgen
  cardgen=$(lab_cardgen) || lab_fail "the card generator (cardgen) did not build (see $LAB_SCRATCH/cardgen-build.log)"
  local vendor product
  vendor=$(lab_ini_value "$prog/Tarsel.INI" WINNT VID)
  product=$(lab_ini_value "$prog/Tarsel.INI" WINNT PID)
  [ -n "$vendor" ] && [ -n "$product" ] || lab_fail "the installed profile has no [WINNT] VID and PID"

  QT_QPA_PLATFORM=offscreen "$cardgen" "$run/cardgen" "$prog/Tarsel.INI" >"$run/cardgen.log" 2>&1 ||
    { cat "$run/cardgen.log" >&2; lab_fail "cardgen"; }
  # The folder the tree selects when the camera is found: the card's last folder. What the scenario
  # copies and checks is that folder's files.
  local media=$run/cardgen/card/DCIM/100MEDIA/TRIP
  [ -d "$media" ] || lab_fail "cardgen no longer writes DCIM/100MEDIA/TRIP: the scenario's folder must follow the card"
  # A clip large enough that pulling the camera in the middle of its copy is easy to time: a real clip
  # followed by padding its index does not cover, as a camera that stopped writing would leave it.
  { cat "$run/cardgen/card/DCIM/100MEDIA/MOV00010.AVI"; head -c $((48 * 1024 * 1024)) /dev/zero; } >"$media/MOV00113.AVI"
  (cd "$media" && find . -maxdepth 1 -type f -printf "%f\0" | sort -z | xargs -0 sha256sum --) >"$run/share/guest/card.sha256"
  local pictures
  pictures=$(find "$media" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.bmp' \) | wc -l)
  lab_fat_image "$run/card.img" 128 CAMERA "$run/cardgen/card" || lab_fail "the camera card's FAT image"

  # The second disk: another maker's stick, with a camera-like folder of its own so that a mix-up
  # would show in what gets copied.
  mkdir -p "$run/other/DCIM/100MEDIA/TRIP"
  cp "$run/cardgen/card/DCIM/100MEDIA/DSC00006.JPG" "$run/other/DCIM/100MEDIA/TRIP/OTHER001.JPG"
  echo "not the camera" >"$run/other/README.TXT"
  lab_fat_image "$run/other.img" 32 STICK "$run/other" || lab_fail "the second disk's FAT image"

  local view_w view_h
  read -r view_w view_h < <(lab_bmp_size "$prog/skin/DscView.bmp")
  cat >>"$run/share/guest/settings.sh" <<SETTINGS
LAB_CAM_VENDOR='$vendor'
LAB_CAM_PRODUCT='$product'
LAB_OTHER_VENDOR='STICKCO'
LAB_OTHER_PRODUCT='FLASH DRIVE'
LAB_VIEW_SIZE='${view_w}x$view_h'
LAB_SELECTALL=($(lab_button_centre "$prog" BTN_DSC_SELECTALL))
LAB_SAVEAS=($(lab_button_centre "$prog" BTN_DSC_SAVEAS))
LAB_CLOSE=($(lab_button_centre "$prog" BTN_CLOSE))
LAB_BIG_FILE=MOV00113.AVI
LAB_PICTURES=$pictures
SETTINGS
  LAB_QEMU_EXTRA=(-drive "file=$run/card.img,format=raw,if=virtio,snapshot=on"
                  -drive "file=$run/other.img,format=raw,if=virtio,snapshot=on")
}
