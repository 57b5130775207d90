# Boots the lab machine headless, runs one scenario inside it, brings back what it left, and makes
# sure the machine is gone (sourced by scripts/lab).
#
# The host shares one folder with the guest over 9p: guest/ holds the guest's start script, its
# helpers, the run's settings and the scenario; out/ receives the step log, the verdict, screenshots
# and files. The serial console is written to console.log beside it.
#
# Needs from the caller: LAB_REPO, LAB_KERNEL, LAB_INITRD, LAB_ROOT_IMAGE, lab_step, lab_ok, lab_fail.

LAB_QEMU_PID=""
LAB_MEMORY_MIB=${LAB_MEMORY_MIB:-1536}
LAB_CPUS=${LAB_CPUS:-2}
# The emulated machine stands in for a computer whose USB controller and camera are hardware, which
# a busy host does not hold up: QEMU runs before the host's other work (a build beside the lab),
# so the verdicts do not depend on the host's load. It takes at most its processors' worth.
LAB_QEMU_NICE=${LAB_QEMU_NICE:--10}

# Ends the machine's whole process group: QEMU and anything it started.
lab_kill_machine() {
  [ -n "$LAB_QEMU_PID" ] || return 0
  if kill -0 "$LAB_QEMU_PID" 2>/dev/null; then
    kill -TERM -- "-$LAB_QEMU_PID" 2>/dev/null || true
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$LAB_QEMU_PID" 2>/dev/null || break; sleep 0.5; done
    kill -KILL -- "-$LAB_QEMU_PID" 2>/dev/null || true
  fi
  wait "$LAB_QEMU_PID" 2>/dev/null || true
  LAB_QEMU_PID=""
}

# The last step the guest started, from its step log; "none" while it has started none (or has no
# step log yet: the machine did not boot to its scenario).
lab_last_started() {
  local last
  last=$({ grep '^START' "$1" 2>/dev/null || true; } | tail -n1 | cut -d' ' -f3-)
  echo "${last:-none}"
}

lab_console_tail() {
  echo "   last lines of the guest's console ($1):" >&2
  tail -n "${2:-40}" "$1" 2>/dev/null | tr -d '\r' | sed 's/^/   | /' >&2
}

# lab_prepare_share RUN SCENARIO_FILE: lays out the shared folder; settings are added by the caller
# to RUN/share/guest/settings.sh.
lab_prepare_share() {
  local run=$1 scenario=$2
  mkdir -p "$run/share/guest" "$run/share/out"
  cp "$LAB_REPO/scripts/lab.d/guest/boot.sh" "$LAB_REPO/scripts/lab.d/guest/lib.sh" "$run/share/guest/"
  cp "$scenario" "$run/share/guest/scenario.sh"
  echo "LAB_USER=$LAB_USER" >"$run/share/guest/settings.sh"
}

# lab_run_machine RUN TIMEOUT [EXTRA QEMU ARGUMENTS...]: boots, waits for the power-off at most TIMEOUT
# seconds, then judges the run by the verdict the guest left. Fails naming the step.
lab_run_machine() {
  local run=$1 timeout=$2; shift 2
  local console=$run/console.log out=$run/share/out
  lab_step "boot and run (at most $timeout s)"
  : >"$console"
  # Its own session and process group, so that the group can be ended as a whole.
  setsid nice -n "$LAB_QEMU_NICE" qemu-system-x86_64 \
    -name tarsel-lab -machine pc -accel tcg,thread=multi -cpu max -smp "$LAB_CPUS" -m "$LAB_MEMORY_MIB" \
    -nodefaults -no-user-config -display none -vga none -monitor none -nic none -no-reboot \
    -serial "file:$console" \
    -kernel "$LAB_KERNEL" -initrd "$LAB_INITRD" \
    -append "console=ttyS0,115200 root=/dev/vda rootfstype=ext4 rw init=/sbin/tarsel-lab-init panic=-1 loglevel=4 net.ifnames=0 systemd.show_status=0" \
    -drive "file=$LAB_ROOT_IMAGE,format=raw,if=virtio,snapshot=on" \
    -virtfs "local,path=$run/share,mount_tag=lab,security_model=none,id=lab" \
    "$@" </dev/null >"$run/qemu.log" 2>&1 &
  LAB_QEMU_PID=$!
  local start=$SECONDS shown=0 n line
  while kill -0 "$LAB_QEMU_PID" 2>/dev/null; do
    # Follow the guest's steps as they happen.
    n=$({ wc -l <"$out/steps"; } 2>/dev/null || echo 0)
    if [ "$n" -gt "$shown" ]; then
      sed -n "$((shown + 1)),${n}p" "$out/steps" | while IFS= read -r line; do echo "   guest: $line"; done
      shown=$n
    fi
    if [ $((SECONDS - start)) -ge "$timeout" ]; then
      local last
      last=$(lab_last_started "$out/steps")
      [ "$last" != none ] || last="none (the machine did not boot to its scenario)"
      lab_kill_machine
      lab_console_tail "$console"
      lab_fail "the run did not end within $timeout s; last step started in the guest: $last"
    fi
    sleep 1
  done
  local qemu_rc=0
  wait "$LAB_QEMU_PID" 2>/dev/null || qemu_rc=$?
  LAB_QEMU_PID=""
  n=$({ wc -l <"$out/steps"; } 2>/dev/null || echo 0)
  [ "$n" -le "$shown" ] || sed -n "$((shown + 1)),${n}p" "$out/steps" | sed 's/^/   guest: /'
  # Steps repeated because the host starved the machine and the stand-in camera left the guest's bus.
  if grep -q '^DROPPED ' "$out/steps" 2>/dev/null; then
    echo "   the stand-in camera dropped off the guest's bus $(grep -c '^DROPPED ' "$out/steps") time(s); each such step was repeated"
  fi
  LAB_RUN_SECONDS=$((SECONDS - start))
  # Screenshots are the X server's own pictures (xwd), taken in the guest; the host makes PNGs of them.
  for shot in "$out"/*.xwd; do
    [ -f "$shot" ] || continue
    python3 "$LAB_REPO/scripts/lab.d/xwd2png.py" "$shot" "${shot%.xwd}.png" && rm -f "$shot"
  done
  local verdict
  verdict=$(cat "$out/result" 2>/dev/null || true)
  if [ -z "$verdict" ]; then
    lab_console_tail "$console"
    lab_fail "the machine stopped (QEMU status $qemu_rc, $(tail -n1 "$run/qemu.log" 2>/dev/null)) before its scenario began"
  fi
  if [ "$verdict" != PASS ]; then
    lab_console_tail "$console"
    # A guest that stopped without judging (a kernel panic, a power-off from inside) is named by the
    # last step it started.
    if ! grep -q '^FAIL ' "$out/steps" 2>/dev/null; then
      verdict="$verdict (QEMU status $qemu_rc; last step started: $(lab_last_started "$out/steps"))"
    fi
    lab_fail "${verdict#FAIL }"
  fi
  lab_ok "powered off after $LAB_RUN_SECONDS s"
}
