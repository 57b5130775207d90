#!/usr/bin/env bash
# A newcomer's first `bash scripts/demo`: on a machine that still lacks packages, scripts/install-deps
# runs apt, which prints its whole log, while scripts/demo reads the program folder from what
# scripts/build prints. The repository's scripts run here in a copy of the repository with stand-ins
# on PATH: dpkg-query reports every package missing, apt-get (and sudo) print as apt does, cmake
# prints as a build does and lays out a program folder whose Tarsel and camera tool record that they
# ran, and xvfb-run runs its command. Checked for the default build folder and an absolute one.
#   bash tests/scripts/first_run_test.sh SOURCE_DIR
set -euo pipefail
SRC=${1:?source folder}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

repo=$tmp/repo
mkdir -p "$repo/scripts" "$tmp/stubs" "$tmp/ran"
cp "$SRC/scripts/build" "$SRC/scripts/demo" "$SRC/scripts/install-deps" "$repo/scripts/"

stub() { printf '#!/usr/bin/env bash\n%s\n' "$2" >"$tmp/stubs/$1"; chmod +x "$tmp/stubs/$1"; }
# Nothing is installed yet.
stub dpkg-query 'echo "dpkg-query: no packages found matching ${!#}" >&2; exit 1'
# apt prints its progress and every package it sets up on its standard output.
stub apt-get 'echo "Reading package lists... Done"
echo "Building dependency tree... Done"
for p in "$@"; do case "$p" in -*|install|update) ;; *) echo "Setting up $p (1.0-1) ..." ;; esac; done
echo "Processing triggers for man-db (2.11.2-2) ..."'
stub sudo '"$@"'
# cmake -B DIR configures (a build prints a screenful), cmake --build DIR makes the program folder.
stub cmake 'dir=""; build=0
while [ $# -gt 0 ]; do case "$1" in -B) dir=$2; shift ;; --build) build=1; dir=$2; shift ;; esac; shift; done
echo "-- Configuring done"; echo "-- Build files have been written to: $dir"
if [ "$build" = 1 ]; then
  echo "[1/2] Building CXX object app/main.cpp.o"; echo "[2/2] Linking CXX executable bin/Tarsel"
  mkdir -p "$dir/bin" "$dir/toolbin"
  echo "[WINNT]" >"$dir/bin/Tarsel.INI"
  printf "#!/usr/bin/env bash\necho \"\$0\" >>%q\n" "$RAN/tarsel" >"$dir/bin/Tarsel"
  printf "#!/usr/bin/env bash\necho \"\$*\" >>%q\nfor a in \"\$@\"; do case \"\$a\" in --*) ;; *) mkdir -p \"\$a/card\"; break ;; esac; done\n" "$RAN/cardgen" >"$dir/toolbin/cardgen"
  chmod +x "$dir/bin/Tarsel" "$dir/toolbin/cardgen"
fi'
stub xvfb-run 'while [ $# -gt 0 ]; do case "$1" in -a) shift ;; -s) shift 2 ;; *) break ;; esac; done; exec "$@"'
stub nproc 'echo 2'

run() {  # run LOG COMMAND...: in the copy, with the stand-ins first on PATH and no display
  (cd "$repo" && env -u DISPLAY -u TARSEL_BUILD_DIR PATH="$tmp/stubs:$PATH" RAN="$tmp/ran" "${@:2}") >"$1.out" 2>"$1.err"
}

for case in default absolute; do
  rm -rf "$tmp/ran"/* "$repo/build"
  if [ "$case" = default ]; then
    build_dir=$repo/build/release
    envs=()
  else
    build_dir=$tmp/elsewhere/release
    envs=(TARSEL_BUILD_DIR="$build_dir")
  fi

  # scripts/build prints the program folder alone, as an absolute path.
  run "$tmp/build-$case" env "${envs[@]}" bash scripts/build || { cat "$tmp/build-$case.err" >&2; fail "$case: scripts/build failed"; }
  [ "$(cat "$tmp/build-$case.out")" = "$build_dir/bin" ] ||
    fail "$case: scripts/build printed more or other than the program folder $build_dir/bin: $(head -c 300 "$tmp/build-$case.out")"
  grep -q "Setting up" "$tmp/build-$case.err" || fail "$case: apt's log did not show on the error output (were the stand-ins used?)"

  # The demo finds the camera tool and starts Tarsel from that folder.
  run "$tmp/demo-$case" env "${envs[@]}" bash scripts/demo || {
    cat "$tmp/demo-$case.out" "$tmp/demo-$case.err" >&2; fail "$case: scripts/demo failed"; }
  grep -qxF "$repo/build/demo $build_dir/bin/Tarsel.INI" "$tmp/ran/cardgen" ||
    fail "$case: the demo did not run the camera tool of $build_dir on its card: $(cat "$tmp/ran/cardgen" 2>/dev/null)"
  grep -qxF "$build_dir/bin/Tarsel" "$tmp/ran/tarsel" || fail "$case: the demo did not start $build_dir/bin/Tarsel"

  # A camera command while the demo runs reaches the same tool.
  run "$tmp/webcam-$case" env "${envs[@]}" bash scripts/demo webcam || {
    cat "$tmp/webcam-$case.err" >&2; fail "$case: bash scripts/demo webcam failed"; }
  grep -qxF -- "--camera webcam $repo/build/demo $build_dir/bin/Tarsel.INI" "$tmp/ran/cardgen" ||
    fail "$case: bash scripts/demo webcam did not reach the camera tool: $(cat "$tmp/ran/cardgen")"
done
echo "first run: scripts/build prints only the program folder; the demo finds its camera tool (default and absolute build folders)"
