# Shared by scripts/check-package and scripts/lab (sourced, not run): the mirror this machine installs
# from, a pristine Debian 12 base root made once by debootstrap, and what both do to a copy of it.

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

# debian_sources ROOT MIRROR: points ROOT's apt at what a Debian 12 installation uses (the release, its
# updates and the security archive) and gives it the host's name servers.
debian_sources() {
  local root=$1 mirror=$2
  cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian*}/debian-security bookworm-security main
SOURCES
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}

# debian_chroot ROOT COMMAND...: runs the command inside ROOT without the host's environment.
debian_chroot() {
  local root=$1; shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

# release_mounts_below DIR: unmounts what a run that was killed left mounted below DIR, so that
# deleting DIR never reaches through a mount.
release_mounts_below() {
  awk -v r="$(readlink -m "$1")" 'index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r | xargs -r -n1 umount -l
}
