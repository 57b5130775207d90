#!/usr/bin/env bash
# The guides' pictures and the screenshot script agree: every picture README.md and docs/*.md show is one that
# tools/screenshots/take writes, the script writes no picture the README does not show, and
# docs/screenshots/ holds exactly those files.
#   bash tests/docs/screenshots_test.sh SOURCE_DIR
set -euo pipefail
SRC=${1:?source folder}
cd "$SRC"
shown=$(cat README.md docs/*.md | grep -oE '(docs/)?screenshots/[A-Za-z0-9_.-]*\.png' | sed 's|.*screenshots/||' | sort -u)
# Pictures the script writes (itself, or through take-german, which it runs): grab NAME, or a tool
# writing "$OUT/NAME".
scripts=(tools/screenshots/take)
grep -q 'tools/screenshots/take-german' tools/screenshots/take && scripts+=(tools/screenshots/take-german)
taken=$( (grep -ohE '^[[:space:]]*grab [A-Za-z0-9_.-]+\.png' "${scripts[@]}" | awk '{print $2}'
          grep -ohE '"\$OUT/[A-Za-z0-9_.-]+\.png"' "${scripts[@]}" | sed 's|"\$OUT/||; s|"$||') | sort -u)
stored=$(cd docs/screenshots && ls -1 ./*.png | sed 's|^\./||' | sort -u)
status=0
if [ "$shown" != "$taken" ]; then
  echo "README shows and tools/screenshots/take writes different pictures:"
  diff <(echo "$shown") <(echo "$taken") | sed 's/^</  README only:/; s/^>/  script only:/' | grep only || true
  status=1
fi
if [ "$shown" != "$stored" ]; then
  echo "README shows and docs/screenshots/ holds different pictures:"
  diff <(echo "$shown") <(echo "$stored") | sed 's/^</  README only:/; s/^>/  folder only:/' | grep only || true
  status=1
fi
[ -z "$shown" ] && { echo "README shows no pictures"; status=1; }
[ "$status" = 0 ] && echo "README, tools/screenshots/take and docs/screenshots/ agree: $(echo $shown)"
exit $status
