# Shared by scripts/check-package and scripts/lab (sourced, not run): the mirror this machine installs
# from and a pristine Debian 12 base root made once by debootstrap.

# Prints the mirror this machine installs from (one-line or deb822 sources), the main archive if none.
debian_mirror() {
  local m
  m=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -oE '^(deb|URIs:) +https?://[^ ]+/debian/?( |$)' | head -n1 | awk '{print $2}' || true)
  echo "${m:-http://deb.debian.org/debian}"
}

# debian_base DIR MIRROR LOG: makes DIR a minimal Debian 12 root unless it already is one. A run that
# was cut short leaves only DIR.tmp behind, which the next run starts again from scratch.
debian_base() {
  local dir=$1 mirror=$2 log=$3
  [ -x "$dir/usr/bin/apt-get" ] && return 0
  rm -rf --one-file-system "$dir" "$dir.tmp"
  mkdir -p "$(dirname "$dir")"
  timeout 1800 debootstrap --variant=minbase bookworm "$dir.tmp" "$mirror" >"$log" 2>&1 || { tail -n 20 "$log" >&2; return 1; }
  mv "$dir.tmp" "$dir"
}
