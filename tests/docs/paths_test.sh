#!/usr/bin/env bash
# The guides name only what exists: every repository path the README and docs/*.md name (in `code`,
# in code blocks and in links) is there, every program they name under a build folder is one the
# build makes, and the README starts with the two set-up commands. A placeholder is written in angle
# brackets (`tarsel_<version>_amd64.deb`) and is not looked up.
#   bash tests/docs/paths_test.sh SOURCE_DIR
set -euo pipefail
SRC=${1:?source folder}
cd "$SRC"
status=0
bad() { echo "$1: names $2, $3"; status=1; }

docs=(README.md)
for f in docs/*.md; do [ -f "$f" ] && docs+=("$f"); done
[ ${#docs[@]} -gt 1 ] || { echo "no guides in docs/"; status=1; }

# The folders a path may start with: every folder of the repository.
tops=$(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name build -printf '%f\n' | sort | paste -sd'|')
# The programs and libraries the build makes.
targets=$(grep -rhoE --include=CMakeLists.txt --include='*.cmake' 'add_(executable|library)\(\s*[A-Za-z0-9_.-]+' . |
  sed -E 's/.*\(\s*//' | sort -u)

for doc in "${docs[@]}"; do
  # What the guide shows as code or links to: `spans`, fenced blocks, (link targets).
  code=$(awk '/^```/ { fence = !fence; next } fence { print; next } { print }' "$doc" |
    { grep -oE '`[^`]+`' || true; } | tr -d '`')
  blocks=$(awk '/^```/ { fence = !fence; next } fence' "$doc")
  links=$({ grep -oE '\]\([^)#]+' "$doc" || true; } | sed 's/^](//' | { grep -vE '^[a-z]+:' || true; })

  while IFS= read -r link; do
    [ -n "$link" ] || continue
    [ -e "$(dirname "$doc")/$link" ] || bad "$doc" "the link $link" "which does not exist"
  done <<<"$links"

  while IFS= read -r path; do
    [ -n "$path" ] || continue
    path=${path%%[.,;:)]}
    path=${path%%[.,;:)]}
    case "$path" in *'<'*|*'$'*|*'*'*|*'{'*) continue ;; esac
    if [[ "$path" == build/* ]]; then
      # A program in a build folder's program folders: one the build makes (names with an extension
      # are files it writes, and build folders themselves are the scripts' to make).
      name=$(basename "$path")
      [[ "$path" =~ ^build/[^/]+/(.+/)?(bin|toolbin|bench|tests|fuzz)/[^/.]+$ ]] || continue
      grep -qxF "$name" <<<"$targets" || bad "$doc" "$path" "but the build makes no $name"
    elif [ ! -e "$path" ]; then
      bad "$doc" "$path" "which does not exist"
    fi
  done < <(printf '%s\n%s\n' "$code" "$blocks" |
    { grep -oE "(^|[[:space:]\"'=(])((${tops})/[A-Za-z0-9_.@/+<>*-]*|build/[A-Za-z0-9_.@/+<>*-]+)" || true; } |
    sed -E "s/^[[:space:]\"'=(]//" | sort -u)
done

# The set-up commands come first.
for cmd in "bash scripts/demo" "bash scripts/test"; do
  head -n 40 README.md | grep -qF "$cmd" || { echo "README.md: \"$cmd\" is not in its first 40 lines"; status=1; }
done
[ "$status" = 0 ] && echo "the guides (${docs[*]}) name only paths and programs that exist"
exit $status
