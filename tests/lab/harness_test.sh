#!/usr/bin/env bash
# The lab's machine runner and guest helpers, without a machine: a stand-in qemu-system-x86_64 on PATH
# boots to nothing or stops early, and the guest's step helpers run against a folder of the test's
# own. Checked: a run that never boots ends within its time-out with the promised message and the
# console's last lines, and nothing is left running; a guest that stops without its scenario is named
# by the last step it started (or none); a step that names a missing or empty file fails; a step
# spoilt by the stand-in camera dropping off the bus (the kernel's log says so) is repeated once and
# its variables reach the steps after it, while any other failure is the step's own.
#   bash tests/lab/harness_test.sh SOURCE_DIR
set -uo pipefail
SRC=${1:?source folder}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

mkdir -p "$tmp/stubs"
# QEMU's stand-in: writes the console it is given, then does what QEMU_STANDIN says.
cat >"$tmp/stubs/qemu-system-x86_64" <<'STUB'
#!/usr/bin/env bash
console="" share=""
for a in "$@"; do
  case "$a" in
    file:*) console=${a#file:} ;;
    local,path=*) share=${a#local,path=}; share=${share%%,*} ;;
  esac
done
printf 'SeaBIOS\r\nBooting from ROM...\r\nProbing EDD (edd=off to disable)... ok\r\n' >>"$console"
case "$QEMU_STANDIN" in
  hang) exec sleep 300 ;;
  stop) mkdir -p "$share/out"; echo "FAIL guest: the scenario did not finish" >"$share/out/result"; exit 0 ;;
esac
STUB
chmod +x "$tmp/stubs/qemu-system-x86_64"

# The runner, as scripts/lab drives it (errexit and pipefail on).
run_machine() {  # run_machine STANDIN TIMEOUT: prints what the lab prints; the status is the lab's
  (
    set -euo pipefail
    export PATH="$tmp/stubs:$PATH" QEMU_STANDIN=$1
    LAB_REPO=$SRC LAB_USER=camuser LAB_KERNEL=/dev/null LAB_INITRD=/dev/null LAB_ROOT_IMAGE=/dev/null
    LAB_CURRENT_STEP=start
    lab_step() { LAB_CURRENT_STEP=$1; printf '\n== %s\n' "$1"; }
    lab_ok() { printf '   ok%s\n' "${1:+: $1}"; }
    lab_fail() { printf '   FAIL in step "%s": %s\n' "$LAB_CURRENT_STEP" "$*" >&2; exit 1; }
    source "$SRC/scripts/lab.d/harness.sh"
    run=$tmp/run-$1
    rm -rf "$run"
    lab_prepare_share "$run" "$SRC/scripts/lab.d/scenarios/disk.sh"
    trap lab_kill_machine EXIT
    lab_run_machine "$run" "$2"
  ) 2>&1
}

start=$SECONDS
out=$(run_machine hang 3)
rc=$?
[ "$rc" -ne 0 ] || fail "a machine that never booted passed"
grep -q 'did not end within 3 s; last step started in the guest: none (the machine did not boot to its scenario)' <<<"$out" ||
  fail "the time-out path did not say what happened: $out"
grep -q '| Probing EDD' <<<"$out" || fail "the time-out path did not print the console's last lines: $out"
[ $((SECONDS - start)) -lt 30 ] || fail "the time-out path took $((SECONDS - start)) s for a 3 s time-out"
if pgrep -f "$tmp/stubs/qemu" >/dev/null; then fail "the machine was left running"; fi

out=$(run_machine stop 30)
rc=$?
[ "$rc" -ne 0 ] || fail "a guest that stopped without its scenario passed"
grep -q 'the scenario did not finish (QEMU status 0; last step started: none)' <<<"$out" ||
  fail "a guest that stopped early was not named by its last step: $out"

# --- the guest's step helpers ---------------------------------------------------------------------
guest() {  # guest NAME SCRIPT: runs SCRIPT with the helpers, the kernel's log from $tmp/dmesg
  local out=$tmp/guest-$1
  rm -rf "$out"
  mkdir -p "$out"
  cat >"$tmp/stubs/dmesg" <<STUB
#!/usr/bin/env bash
cat "$tmp/dmesg-$1" 2>/dev/null
STUB
  chmod +x "$tmp/stubs/dmesg"
  # The helpers power the lab machine off on a failure. Here they must never reach this machine's
  # power: the helpers only power off inside the lab machine, the test replaces that function too,
  # and as root it also hides the kernel's power switch (where there is one) behind an empty file in
  # a mount namespace.
  local body='export PATH="$1:$PATH" LAB_OUT=$2; source "$3/scripts/lab.d/guest/lib.sh"; lab_power_off() { :; }; eval "$4"'
  if [ "$(id -u)" -eq 0 ]; then
    unshare --mount --propagation private bash -c '[ ! -e /proc/sysrq-trigger ] || mount --bind /dev/null /proc/sysrq-trigger || exit 99; bash -c "$0" "$@"' \
      "$body" x "$tmp/stubs" "$out" "$SRC" "$2" >"$out/console" 2>&1
  else
    bash -c "$body" x "$tmp/stubs" "$out" "$SRC" "$2" >"$out/console" 2>&1
  fi
  echo $? >"$out/status"
  [ "$(cat "$out/status")" != 99 ] || { echo "FAIL: cannot hide the power switch from the helpers" >&2; exit 1; }
}
# A kernel log line of a moment ago (uptime), as dmesg prints it. Its time ends in a last digit that
# six significant digits drop, so a helper that keeps the time shortened sees the line as new again.
kernel_says() { awk -v m="$1" '{ printf "[%12.6f] %s\n", int(($1 - 0.1) * 10) / 10 + 0.000001, m }' /proc/uptime; }
verdict() { cat "$tmp/guest-$1/result" 2>/dev/null; }

echo "frames" >"$tmp/full"
: >"$tmp/empty"
for c in "full:0" "empty:1" "missing:1" "none:1"; do
  name=${c%%:*} want=${c#*:}
  file=$tmp/$name
  [ "$name" = none ] && file=""
  guest "file-$name" "lab_step 'a step that names a file'; lab_check_file '$file' 'the recording'; lab_ok"
  [ "$(cat "$tmp/guest-file-$name/status")" = "$want" ] || fail "lab_check_file on the $name file: status $(cat "$tmp/guest-file-$name/status")"
  if [ "$want" = 1 ]; then
    grep -q '^FAIL a step that names a file: the recording' <<<"$(verdict "file-$name")" ||
      fail "the $name file did not fail the step: $(verdict "file-$name")"
    ! grep -q '^OK ' "$tmp/guest-file-$name/steps" || fail "the step reported OK on the $name file"
  fi
done

# A step that fails once because the camera dropped: repeated after the recovery, passes, hands on
# its variable.
kernel_says "vhci_hcd: cannot find a urb of seqnum 4242 max seqnum 4250" >"$tmp/dmesg-dropped"
guest dropped '
  tries=$LAB_OUT/tries
  lab_step_recover() { echo recovered >>"$LAB_OUT/recovered"; }
  flaky() {
    echo x >>"$tries"
    [ "$(wc -l <"$tries")" -ge 2 ] || lab_fail "no recording within 30 s"
    CLIP=VIDEO02.AVI; lab_keep CLIP; lab_ok
  }
  lab_retried_step "a recording" flaky
  [ "$CLIP" = VIDEO02.AVI ] || lab_fail "the kept variable did not come back: $CLIP"
  echo PASS >"$LAB_OUT/result"'
[ "$(verdict dropped)" = PASS ] || fail "a step spoilt by a dropped camera was not repeated to a pass: $(verdict dropped); $(cat "$tmp/guest-dropped/console")"
[ "$(cat "$tmp/guest-dropped/recovered" 2>/dev/null)" = recovered ] || fail "the camera was not brought back before the repeat"
grep -q '^DROPPED .*a recording: .*cannot find a urb' "$tmp/guest-dropped/steps" || fail "the step log does not say the camera dropped"
grep -q 'START .* a recording (again)' "$tmp/guest-dropped/steps" || fail "the repeat is not announced"

# The same failure without a word from the kernel is the step's: no repeat. Twice dropped: a failure.
: >"$tmp/dmesg-own"
guest own 'lab_step_recover() { echo recovered >>"$LAB_OUT/recovered"; }
  broken() { lab_fail "no recording within 30 s"; }
  lab_retried_step "a recording" broken; echo PASS >"$LAB_OUT/result"'
[ "$(verdict own)" = "FAIL a recording: no recording within 30 s" ] || fail "a step's own failure: $(verdict own)"
[ ! -e "$tmp/guest-own/recovered" ] || fail "a step's own failure was taken for a dropped camera"
guest twice 'lab_step_recover() { :; }
  broken() {
    awk "{ printf \"[%12.6f] vhci_hcd: cannot find a urb of seqnum 9\\n\", \$1 }" /proc/uptime >>"'"$tmp"'/dmesg-twice"
    sleep 0.1
    lab_fail "no recording within 30 s"
  }
  lab_retried_step "a recording" broken; echo PASS >"$LAB_OUT/result"'
grep -q '^FAIL a recording (again): no recording within 30 s; the stand-in camera dropped off the guest' <<<"$(verdict twice)" ||
  fail "a step spoilt twice: $(verdict twice)"

# A device leaving on purpose (pulled) is no sign of starvation, whatever the kernel logs after.
guest purpose 'lab_step_recover() { echo recovered >>"$LAB_OUT/recovered"; }
  pull() { lab_camera_leaves_on_purpose; sleep 1; echo "$(awk "{ printf \"[%12.6f]\", \$1 }" /proc/uptime) vhci_hcd: cannot find a urb of seqnum 1" >"'"$tmp"'/dmesg-purpose"; lab_fail "no message box"; }
  lab_retried_step "a pull" pull; echo PASS >"$LAB_OUT/result"'
[ "$(verdict purpose)" = "FAIL a pull: no message box" ] || fail "a step that pulled the camera itself: $(verdict purpose)"

[ "$status" = 0 ] && echo "lab harness: time-outs and early stops explained, files checked, dropped-camera steps repeated once"
exit $status
