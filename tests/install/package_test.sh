#!/usr/bin/env bash
# The Debian package CPack makes from the existing build: its file list and the dependencies
# dpkg-shlibdeps computed. Usage: package_test.sh BUILD_DIR ICON_NAME
set -euo pipefail
build=$1
name=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$tmp"/tarsel_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no package made"
dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/files"
for f in ./usr/lib/tarsel/Tarsel ./usr/lib/tarsel/tarsel-check ./usr/lib/tarsel/Tarsel.INI \
         "./usr/lib/tarsel/PC" ./usr/lib/tarsel/USB_CAM.INI ./usr/lib/tarsel/libframepick.so \
         ./usr/lib/tarsel/libhires.so ./usr/lib/tarsel/skin/DscView.bmp ./usr/lib/tarsel/translations/de/translate.txt \
         ./usr/bin/tarsel ./usr/bin/tarsel-check ./usr/share/applications/$name.desktop \
         ./usr/share/metainfo/$name.metainfo.xml ./usr/share/icons/hicolor/48x48/apps/$name.png \
         ./usr/share/icons/hicolor/scalable/apps/$name.svg ./usr/lib/udev/rules.d/70-tarsel-camera.rules; do
  grep -qxF "$f" "$tmp/files" || fail "the package lacks $f"
done
if grep -v '^\./usr/' "$tmp/files" | grep -qv '^\./$'; then fail "files outside /usr: $(grep -v '^\./usr/' "$tmp/files")"; fi
if grep -q "WorkTemp\|_thumb\|/tests/\|gtest" "$tmp/files"; then fail "build or test leftovers in the package"; fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Computed from the binaries' libraries, not listed by hand in the build files.
for lib in libqt6widgets6 libqt6dbus6 libgstreamer1.0-0 libavformat59 libswscale6 libjpeg62-turbo libudev1 libusb-1.0-0; do
  case "$depends" in *"$lib"*) ;; *) fail "Depends lacks $lib" ;; esac
done
case "$depends" in *xdg-utils*) ;; *) fail "Depends lacks xdg-utils" ;; esac
dpkg-deb -I "$deb" postinst >/dev/null || fail "no postinst"
echo "package: ok"
