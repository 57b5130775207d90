#!/usr/bin/env bash
# The Debian package CPack makes from the existing build: its file list, the dependencies
# dpkg-shlibdeps computed, and that packing it again gives the same bytes. Usage: package_test.sh BUILD_DIR ICON_NAME
set -euo pipefail
build=$1
name=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$tmp"/tarsel_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no package made"
# Packed again a second later, the package is the same to the byte: no time of packaging inside.
sleep 1
cpack --config "$build/CPackConfig.cmake" -B "$tmp/again" >"$tmp/cpack-again.log" 2>&1 || { cat "$tmp/cpack-again.log" >&2; fail "cpack, again"; }
cmp -s "$deb" "$tmp/again/$(basename "$deb")" || fail "the package is not reproducible: packed again a second later it differs"
rm -rf "$tmp/again"
dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/files"
for f in ./usr/lib/tarsel/Tarsel ./usr/lib/tarsel/tarsel-check ./usr/lib/tarsel/Tarsel.INI \
         "./usr/lib/tarsel/PC" ./usr/lib/tarsel/USB_CAM.INI ./usr/lib/tarsel/libframepick.so \
         ./usr/lib/tarsel/libhires.so ./usr/lib/tarsel/skin/DscView.bmp ./usr/lib/tarsel/translations/de/translate.txt \
         ./usr/bin/tarsel ./usr/bin/tarsel-check ./usr/share/applications/$name.desktop \
         ./usr/share/metainfo/$name.metainfo.xml ./usr/share/icons/hicolor/48x48/apps/$name.png \
         ./usr/share/icons/hicolor/scalable/apps/$name.svg ./usr/lib/udev/rules.d/70-tarsel-camera.rules \
         ./usr/share/doc/tarsel/copyright ./usr/share/doc/tarsel/changelog.gz ./usr/share/man/man1/tarsel.1.gz \
         ./usr/share/man/man1/tarsel-check.1.gz; do
  grep -qxF "$f" "$tmp/files" || fail "the package lacks $f"
done
# Each skin bitmap travels with its double-resolution variant.
skin_bitmaps=$(grep -E '^\./usr/lib/tarsel/skin/.*\.(bmp|jpg)$' "$tmp/files" | grep -v '@2x\.' || true)
[ -n "$skin_bitmaps" ] || fail "the package holds no skin bitmap"
while IFS= read -r f; do
  grep -qxF "${f%.*}@2x.${f##*.}" "$tmp/files" || fail "the package lacks ${f%.*}@2x.${f##*.}"
done <<<"$skin_bitmaps"
if grep -v '^\./usr/' "$tmp/files" | grep -qv '^\./$'; then fail "files outside /usr: $(grep -v '^\./usr/' "$tmp/files")"; fi
if grep -q "WorkTemp\|_thumb\|/tests/\|gtest" "$tmp/files"; then fail "build or test leftovers in the package"; fi

# Modes as Debian wants them: the two programs executable, shared libraries and data not.
dpkg-deb -c "$deb" | awk '$6 ~ /^\.\/usr\/lib\/tarsel\/(Tarsel|tarsel-check|libframepick\.so|libhires\.so|Tarsel\.INI)$/ { print $6, $1 }' \
  | sort >"$tmp/modes"
printf '%s\n' "./usr/lib/tarsel/Tarsel -rwxr-xr-x" "./usr/lib/tarsel/Tarsel.INI -rw-r--r--" \
  "./usr/lib/tarsel/libframepick.so -rw-r--r--" "./usr/lib/tarsel/libhires.so -rw-r--r--" \
  "./usr/lib/tarsel/tarsel-check -rwxr-xr-x" | sort | diff - "$tmp/modes" >&2 || fail "file modes"

dpkg-deb -x "$deb" "$tmp/x"
# The changelog's newest entry is this version (a native package: changelog.gz), and the manual
# pages are real roff, both compressed as Debian wants.
version=$(dpkg-deb -f "$deb" Version)
head -n1 <(gzip -dc "$tmp/x/usr/share/doc/tarsel/changelog.gz") | grep -q "^tarsel ($version) " \
  || fail "the changelog's newest entry is not version $version"
gzip -dc "$tmp/x/usr/share/man/man1/tarsel.1.gz" | grep -q -- '\\-\\-version' || fail "tarsel(1) does not list --version"
gzip -dc "$tmp/x/usr/share/man/man1/tarsel.1.gz" | grep -q -- '\\-\\-help' || fail "tarsel(1) does not list --help"
for page in tarsel tarsel-check; do
  gzip -dc "$tmp/x/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH $(echo "$page" | tr a-z A-Z) 1 .*$version" \
    || fail "manual page $page(1) lacks its title line with version $version"
done
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/" "$tmp/x/usr/share/doc/tarsel/copyright" \
  || fail "the copyright file is not in the machine-readable format"
# Installed binaries carry no symbol table.
for b in Tarsel tarsel-check libframepick.so libhires.so; do
  if readelf -S "$tmp/x/usr/lib/tarsel/$b" | grep -q ' \.symtab '; then fail "$b is not stripped"; fi
done
# The private libraries live in the program folder: no linker-cache call in the maintainer scripts.
dpkg-deb -e "$deb" "$tmp/control"
[ -x "$tmp/control/postinst" ] && [ -x "$tmp/control/postrm" ] || fail "no postinst or postrm"
if grep -q ldconfig "$tmp/control/postinst" "$tmp/control/postrm"; then fail "a maintainer script calls ldconfig"; fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Computed from the binaries' libraries, not listed by hand in the build files.
for lib in libqt6widgets6 libqt6dbus6 libgstreamer1.0-0 libavformat59 libswscale6 libjpeg62-turbo libudev1 libusb-1.0-0; do
  case "$depends" in *"$lib"*) ;; *) fail "Depends lacks $lib" ;; esac
done
# Loaded at run time, so listed by hand: the mail and opener scripts, the GStreamer plugins, the skin's font.
for pkg in xdg-utils gstreamer1.0-plugins-base gstreamer1.0-plugins-good fonts-dejavu-core; do
  case ", $depends," in *", $pkg,"*) ;; *) fail "Depends lacks $pkg" ;; esac
done
dpkg-deb -I "$deb" postinst >/dev/null || fail "no postinst"
echo "package: ok"
