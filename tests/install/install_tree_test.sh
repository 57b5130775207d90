#!/usr/bin/env bash
# The install tree: cmake --install from the existing build into a temporary prefix, the files a
# desktop and a package need, their validators, then the installed Tarsel started on a simulated
# camera disk with a read-only program folder: the album must appear in XDG_DATA_HOME and the view
# must cache the camera folder's thumbnails there. A data folder that is a file gives a clear
# message and no crash.
# Usage: install_tree_test.sh BUILD_DIR ICON_NAME
set -euo pipefail
build=$1
name=$2
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  chmod -R u+w "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
prog=$prefix/lib/tarsel

# The program folder holds everything the program reads beside itself.
for f in Tarsel tarsel-check Tarsel.INI "PC Camera.ini" USB_CAM.INI libframepick.so libhires.so \
         skin/DscView.bmp skin/Click.wav translations/de/translate.txt; do
  [ -f "$prog/$f" ] || fail "program folder lacks $f"
done
# Every skin bitmap with its double-resolution variant beside it, for screens above 100 %.
bitmaps=0
while IFS= read -r -d '' bmp; do
  bitmaps=$((bitmaps + 1))
  doubled="${bmp%.*}@2x.${bmp##*.}"
  [ -f "$doubled" ] || fail "the skin lacks ${doubled#"$prog/"}"
done < <(find "$prog/skin" -type f \( -iname '*.bmp' -o -iname '*.jpg' \) ! -name '*@2x.*' -print0)
[ "$bitmaps" -gt 0 ] || fail "the installed skin holds no bitmap"
for f in bin/tarsel bin/tarsel-check; do
  [ -L "$prefix/$f" ] || fail "$f is not a launcher link"
done
[ "$(readlink -f "$prefix/bin/tarsel")" = "$(readlink -f "$prog/Tarsel")" ] || fail "bin/tarsel does not start the program"
ls "$prefix"/lib/udev/rules.d/*.rules >/dev/null 2>&1 || fail "no udev rule installed"
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$name.png
  [ -f "$png" ] || fail "no ${size}px icon"
  # PNG width and height sit in the IHDR chunk at bytes 16..23.
  [ "$(od --endian=big -An -tu4 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //;s/ $//')" = "$size $size" ] \
    || fail "the ${size}px icon has another size"
done
grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/$name.svg" || fail "no scalable icon"
readelf -d "$prog/Tarsel" | grep -q 'R.*PATH.*\$ORIGIN' || fail "Tarsel does not look for its libraries beside itself"
if ldd "$prog/Tarsel" | grep -q "not found"; then fail "Tarsel has unresolved libraries: $(ldd "$prog/Tarsel" | grep 'not found')"; fi

desktop-file-validate "$prefix/share/applications/$name.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$prefix/share/metainfo/$name.metainfo.xml" >/dev/null || fail "metainfo"
"$prefix/bin/tarsel-check" skin >/dev/null || fail "tarsel-check on the installed skin"

# --help and --version answer on the terminal and exit, with no display to open a window on.
for option in --help --version; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$prefix/bin/tarsel" "$option" 2>"$tmp/option.err") ||
    { cat "$tmp/option.err" >&2; fail "tarsel $option did not exit with status 0"; }
  case "$option:$out" in
    --help:"Usage: tarsel "*) ;;
    --version:Tarsel\ [0-9]*.[0-9]*.[0-9]*) ;;
    *) fail "tarsel $option printed: $out" ;;
  esac
done

# A simulated camera card, and a user who cannot write the program folder.
"$build/toolbin/cardgen" "$tmp/sim" "$prog/Tarsel.INI" >/dev/null
user=$tmp/user
mkdir -p "$user"
chmod 755 "$tmp" "$prefix" "$tmp/sim"
chmod 777 "$user"
chmod -R a-w "$prog"
run=()
if [ "$(id -u)" -eq 0 ]; then
  # root may write anything: start the program as an ordinary user, as after a package install.
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi

start() {  # start LOG XDG_DATA_HOME: the installed program through its launcher, in the background
  env HOME="$user" TMPDIR="$user" XDG_DATA_HOME="$2" TARSEL_SYSROOT="$tmp/sim/sysroot" QT_QPA_PLATFORM=offscreen \
    "${run[@]}" "$prefix/bin/tarsel" >"$1" 2>&1 &
  pids+=($!)
}
wait_for() {  # wait_for SECONDS COMMAND...: polls until the command succeeds
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.5
  done
}

data=$user/data
start "$tmp/run.log" "$data"
pid=${pids[-1]}
thumbs() { compgen -G "$data/tarsel/WorkTemp/_thumb/*.thm" >/dev/null; }
wait_for 90 thumbs || { cat "$tmp/run.log" >&2; fail "no thumbnail cached in the album under XDG_DATA_HOME"; }
kill -0 "$pid" 2>/dev/null || { cat "$tmp/run.log" >&2; fail "Tarsel ended by itself"; }
[ ! -e "$prog/WorkTemp" ] || fail "the album was made in the program folder"
kill "$pid"; wait "$pid" 2>/dev/null || true

# XDG_DATA_HOME naming a file: a clear message, the program keeps running.
echo "a file" >"$user/notafolder"
start "$tmp/bad.log" "$user/notafolder"
pid=${pids[-1]}
said() { grep -q "is not a folder" "$tmp/bad.log"; }
wait_for 90 said || { cat "$tmp/bad.log" >&2; fail "no message about the data folder"; }
sleep 1
kill -0 "$pid" 2>/dev/null || { cat "$tmp/bad.log" >&2; fail "Tarsel ended after the message"; }
kill "$pid"; wait "$pid" 2>/dev/null || true
[ "$(cat "$user/notafolder")" = "a file" ] || fail "the file in the way was changed"
echo "install tree: ok"
