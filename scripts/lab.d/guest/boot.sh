#!/bin/bash
# Runs inside the lab machine as its first process's child: brings up what a desktop session relies
# on (udev, the system bus, polkit, UDisks2), then the run's scenario, and leaves its verdict in
# /lab/out/result. The first process powers the machine off when this returns.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
source /lab/guest/lib.sh
source /lab/guest/settings.sh
mkdir -p /lab/out
: >/lab/out/steps
echo "FAIL guest: the scenario did not finish" >/lab/out/result

mount -t tmpfs -o mode=0755 tmpfs /run
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm

hostname tarsel-lab
echo "LAB: up $(cut -d' ' -f1 /proc/uptime) s after the kernel started; kernel $(uname -r)"

lab_step "services: udev"
/lib/systemd/systemd-udevd --daemon || lab_fail "systemd-udevd did not start"
udevadm trigger --type=subsystems --action=add
udevadm trigger --type=devices --action=add
udevadm settle --timeout=120 || lab_fail "udev did not settle within 120 s"
lab_ok

lab_step "services: system bus, polkit, UDisks2"
[ -s /etc/machine-id ] || dbus-uuidgen >/etc/machine-id
mkdir -p /run/dbus /run/user/1000
chown "$LAB_USER:$LAB_USER" /run/user/1000
chmod 700 /run/user/1000
dbus-daemon --system --fork || lab_fail "dbus-daemon --system did not start"
runuser -u polkitd -- /usr/lib/polkit-1/polkitd --no-debug >/tmp/polkitd.log 2>&1 &
/usr/libexec/udisks2/udisksd --no-debug >/tmp/udisksd.log 2>&1 &
on_bus() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
lab_wait 120 on_bus org.freedesktop.PolicyKit1 || { cat /tmp/polkitd.log; lab_fail "polkitd did not take its bus name"; }
lab_wait 120 on_bus org.freedesktop.UDisks2 || { cat /tmp/udisksd.log; lab_fail "udisksd did not take its bus name"; }
lab_ok "after $(cut -d' ' -f1 /proc/uptime) s"

source /lab/guest/scenario.sh
lab_scenario_cleanup 2>/dev/null || true
lab_keep_service_logs
[ -n "$LAB_FAILED" ] || echo PASS >/lab/out/result
sync
