# The lab's virtual machine (sourced by scripts/lab): a Debian 12 root made from Debian packages only,
# with the Debian kernel, its modules and initramfs, the desktop services a user's session relies on,
# and Tarsel installed from its package. Made once under $LAB_SCRATCH/machine and kept; a later run
# only reinstalls Tarsel when the package changed. Every stage is built under a temporary name and
# renamed when complete, so a run cut short is simply redone.
#
# Needs from the caller: LAB_SCRATCH, LAB_REPO, lab_step NAME, lab_fail MESSAGE, lab_ok MESSAGE.

# What the guest carries beyond the base root. Changing this list rebuilds the machine.
LAB_GUEST_PACKAGES=(
  linux-image-amd64 kmod udev dbus udisks2 polkitd
  xvfb xauth xdotool x11-apps procps util-linux
  usbip v4l-utils alsa-utils gstreamer1.0-alsa
  umtp-responder gphoto2 gthumb gvfs-backends libglib2.0-bin
)
LAB_USER=camuser

# The initramfs only has to find the root disk: virtio's block device and ext4. Listing just those
# keeps it small, quick to make and quick to unpack on an emulated processor.
LAB_INITRAMFS_MODULES=(virtio_pci virtio_blk ext4)

lab_machine_recipe() {
  { printf '%s\n' "${LAB_GUEST_PACKAGES[@]}" "${LAB_INITRAMFS_MODULES[@]}"; cat "$LAB_REPO/scripts/lab.d/guest/init"; } |
    sha256sum | cut -c1-16
}
lab_initramfs_config() {
  local root=$1
  mkdir -p "$root/etc/initramfs-tools/conf.d"
  echo "MODULES=list" >"$root/etc/initramfs-tools/conf.d/tarsel-lab"
  printf '%s\n' "${LAB_INITRAMFS_MODULES[@]}" >"$root/etc/initramfs-tools/modules"
}

# Commands run inside a root with debian_chroot; lab_mount_chroot gives them /proc, /sys and /dev/pts
# for the maintainer scripts that want them.
lab_mount_chroot() {
  local root=$1
  mount -t proc proc "$root/proc" && LAB_MOUNTS+=("$root/proc")
  mount -t sysfs sysfs "$root/sys" && LAB_MOUNTS+=("$root/sys")
  mount -t devpts -o newinstance devpts "$root/dev/pts" && LAB_MOUNTS+=("$root/dev/pts")
}
lab_umount_all() {
  local i
  for ((i = ${#LAB_MOUNTS[@]} - 1; i >= 0; i--)); do
    umount "${LAB_MOUNTS[i]}" 2>/dev/null || umount -l "${LAB_MOUNTS[i]}" 2>/dev/null || true
  done
  LAB_MOUNTS=()
}

# lab_machine_system: the base root and the guest's own packages, made once.
lab_machine_system() {
  local machine=$LAB_SCRATCH/machine mirror recipe t0
  mkdir -p "$machine"
  mirror=${LAB_MIRROR:-$(debian_mirror)}
  recipe=$(lab_machine_recipe)

  lab_step "machine: Debian 12 base root (debootstrap, once)"
  t0=$SECONDS
  if [ ! -x "$LAB_SCRATCH/base/usr/bin/apt-get" ] && [ -x /var/tmp/tarsel-check-package/base/usr/bin/apt-get ]; then
    # scripts/check-package made the same base already: a copy saves the download.
    rm -rf --one-file-system "$LAB_SCRATCH/base.tmp"
    cp -a /var/tmp/tarsel-check-package/base "$LAB_SCRATCH/base.tmp" && mv "$LAB_SCRATCH/base.tmp" "$LAB_SCRATCH/base"
  fi
  if [ ! -x "$LAB_SCRATCH/base/usr/bin/apt-get" ]; then
    debian_base "$LAB_SCRATCH/base" "$mirror" "$LAB_SCRATCH/debootstrap.log" ||
      lab_fail "debootstrap from $mirror (see $LAB_SCRATCH/debootstrap.log)"
    lab_ok "base root made in $((SECONDS - t0)) s"
  else
    lab_ok "kept"
  fi

  lab_step "machine: kernel, udev, D-Bus, polkit, UDisks2, Xvfb"
  local root=$machine/root
  if [ "$(cat "$root/.lab-recipe" 2>/dev/null)" != "$recipe" ]; then
    t0=$SECONDS
    release_mounts_below "$machine"
    rm -rf --one-file-system "$root" "$root.tmp" "$machine/root.img" "$machine/root.stamp"
    cp -a "$LAB_SCRATCH/base" "$root.tmp"
    debian_sources "$root.tmp" "$mirror"
    echo tarsel-lab >"$root.tmp/etc/hostname"
    echo "/dev/vda / ext4 rw 0 1" >"$root.tmp/etc/fstab"
    lab_initramfs_config "$root.tmp"
    lab_mount_chroot "$root.tmp"
    debian_chroot "$root.tmp" timeout 900 apt-get update -q >"$machine/apt-update.log" 2>&1 ||
      { lab_umount_all; tail -n 20 "$machine/apt-update.log" >&2; lab_fail "apt-get update in the guest root"; }
    debian_chroot "$root.tmp" timeout 1800 apt-get install -y -q --no-install-recommends "${LAB_GUEST_PACKAGES[@]}" \
      >"$machine/apt-system.log" 2>&1 ||
      { lab_umount_all; tail -n 30 "$machine/apt-system.log" >&2; lab_fail "apt-get install of the guest packages (see $machine/apt-system.log)"; }
    debian_chroot "$root.tmp" apt-get clean
    lab_umount_all
    # An ordinary user, and what its desktop session would grant it: logind makes the user at the
    # seat "active", which lets it mount removable disks through UDisks2; the guest runs no logind,
    # so polkit is told so for this user.
    debian_chroot "$root.tmp" useradd --create-home --shell /bin/bash --uid 1000 "$LAB_USER"
    mkdir -p "$root.tmp/etc/polkit-1/rules.d"
    cat >"$root.tmp/etc/polkit-1/rules.d/50-tarsel-lab.rules" <<RULES
// The lab's user stands for the user at the seat, whom logind would make "active".
polkit.addRule(function(action, subject) {
  if (subject.user == "$LAB_USER" && action.id.indexOf("org.freedesktop.udisks2.") == 0)
    return polkit.Result.YES;
});
RULES
    install -m 0755 "$LAB_REPO/scripts/lab.d/guest/init" "$root.tmp/sbin/tarsel-lab-init"
    echo "$recipe" >"$root.tmp/.lab-recipe"
    mv "$root.tmp" "$root"
    lab_ok "guest root made in $((SECONDS - t0)) s ($(du -sm "$root" | cut -f1) MiB)"
  else
    lab_ok "kept"
  fi
}

# lab_package_digest DEB: what the package installs and runs (control data, maintainer scripts, every
# file's path, kind, mode, link target and contents), without the times inside it: the same product
# packed at another time gives the same digest.
lab_package_digest() {
  local dir
  dir=$(mktemp -d)
  dpkg-deb -x "$1" "$dir/data" && dpkg-deb -e "$1" "$dir/control" || { rm -rf "$dir"; return 1; }
  (cd "$dir" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) | sha256sum | cut -c1-16
  rm -rf "$dir"
}

# lab_machine DEB: makes or refreshes the machine with that package of Tarsel installed; sets
# LAB_KERNEL, LAB_INITRD, LAB_ROOT_IMAGE.
lab_machine() {
  local deb=$1 machine=$LAB_SCRATCH/machine root=$LAB_SCRATCH/machine/root recipe debsum t0
  lab_machine_system
  recipe=$(lab_machine_recipe)
  debsum=$(lab_package_digest "$deb") || lab_fail "dpkg-deb cannot read $deb"

  lab_step "machine: Tarsel from its package"
  if [ "$(cat "$root/.lab-tarsel" 2>/dev/null)" != "$debsum" ]; then
    t0=$SECONDS
    cp "$deb" "$root/tmp/tarsel.deb"
    lab_mount_chroot "$root"
    # The package's dependencies come with it (no recommended packages: they must be complete); the
    # package lists are refreshed only when what they name can no longer be fetched.
    { debian_chroot "$root" timeout 1800 apt-get install -y -q --no-install-recommends --reinstall /tmp/tarsel.deb ||
      { debian_chroot "$root" timeout 900 apt-get update -q &&
        debian_chroot "$root" timeout 1800 apt-get install -y -q --no-install-recommends --reinstall /tmp/tarsel.deb; }
    } >"$machine/apt-tarsel.log" 2>&1 ||
      { lab_umount_all; tail -n 30 "$machine/apt-tarsel.log" >&2; lab_fail "apt-get install of the Tarsel package (see $machine/apt-tarsel.log)"; }
    debian_chroot "$root" apt-get clean
    lab_umount_all
    rm -f "$root/tmp/tarsel.deb"
    echo "$debsum" >"$root/.lab-tarsel"
    lab_ok "reinstalled in $((SECONDS - t0)) s"
  else
    lab_ok "installed package unchanged ($(debian_chroot "$root" dpkg-query -W -f='${Version}' tarsel))"
  fi

  lab_step "machine: root disk image, kernel and initramfs"
  LAB_ROOT_IMAGE=$machine/root.img
  local stamp="$recipe $debsum"
  if [ "$(cat "$machine/root.stamp" 2>/dev/null)" != "$stamp" ] || [ ! -f "$LAB_ROOT_IMAGE" ]; then
    t0=$SECONDS
    local mib
    mib=$(( $(du -sm "$root" | cut -f1) * 13 / 10 + 256 ))
    rm -f "$LAB_ROOT_IMAGE.tmp" "$machine/root.stamp"
    # Written from the folder without mounting anything (owners, modes and links kept).
    mkfs.ext4 -q -F -L tarsel-lab -d "$root" "$LAB_ROOT_IMAGE.tmp" "${mib}M" >"$machine/mkfs.log" 2>&1 ||
      { cat "$machine/mkfs.log" >&2; lab_fail "mkfs.ext4 of the root image"; }
    mv "$LAB_ROOT_IMAGE.tmp" "$LAB_ROOT_IMAGE"
    echo "$stamp" >"$machine/root.stamp"
    lab_ok "${mib} MiB image written in $((SECONDS - t0)) s"
  else
    lab_ok "kept"
  fi
  LAB_KERNEL=$(ls "$root"/boot/vmlinuz-* 2>/dev/null | sort -V | tail -n1)
  LAB_INITRD=$(ls "$root"/boot/initrd.img-* 2>/dev/null | sort -V | tail -n1)
  [ -f "$LAB_KERNEL" ] && [ -f "$LAB_INITRD" ] || lab_fail "the guest root has no kernel or initramfs in /boot"
  lab_ok "kernel $(basename "$LAB_KERNEL"), initramfs $(du -m "$LAB_INITRD" | cut -f1) MiB"
}
